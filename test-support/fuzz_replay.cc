// Replays a fuzz target's corpus: every file named on the command line, or
// every file in a directory named there, goes once through
// LLVMFuzzerTestOneInput.  This is how ordinary and sanitizer builds run the
// corpus as a test; real fuzzing links libFuzzer instead.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int replay_file(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    perror(path.c_str());
    return -1;
  }
  std::vector<uint8_t> data;
  int c;
  while ((c = getc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
  fclose(f);
  LLVMFuzzerTestOneInput(data.data(), data.size());
  return 0;
}

int main(int argc, char **argv)
{
  int files = 0;
  for (int i = 1; i < argc; i++) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      perror(argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (replay_file(argv[i]) != 0) return 1;
      files++;
      continue;
    }
    DIR *d = opendir(argv[i]);
    if (d == nullptr) {
      perror(argv[i]);
      return 1;
    }
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (replay_file(std::string(argv[i]) + "/" + e->d_name) != 0) return 1;
      files++;
    }
    closedir(d);
  }
  printf("replayed %d inputs\n", files);
  return files > 0 ? 0 : 1;
}
