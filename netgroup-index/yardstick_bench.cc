// tripleidx's yardstick in make bench: the same file, mapped the same
// way, and every member of every group parsed once: each triple's key
// (item, '.', domain, as -u or -h takes them) and each nested group's name
// looked up in a table of the texts seen so far, and added when new.
// tripleidx does at least that much for each member; what it spends above
// it is its own: the nesting followed, the group lists built, the output.
// Prints the number of distinct texts, so that no work can be left out.
//   tripleidx_yardstick -u|-h FILE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

bool blank(char c)
{
  return c == ' ' || c == '\t' || c == '\\' || c == '\r';
}

std::string_view trim(std::string_view s)
{
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The texts seen: open addressing, at most half full, each text kept once
// in one growing store.
struct text_table {
  std::vector<unsigned> slot;  // 1 + the text's number; 0: free
  std::vector<size_t> start;   // by number, where each text starts
  std::string store;
  size_t size = 0;

  text_table() : slot(1u << 16), start(1, 0) {}

  std::string_view text(unsigned n) const
  {
    return std::string_view(store).substr(start[n], start[n + 1] - start[n]);
  }
  static size_t hash(std::string_view t)
  {
    size_t h = 14695981039346656037ull;
    for (char c : t) h = (h ^ (unsigned char)c) * 1099511628211ull;
    return h;
  }
  void place(unsigned n)
  {
    size_t mask = slot.size() - 1, at = hash(text(n)) & mask;
    while (slot[at] != 0) at = (at + 1) & mask;
    slot[at] = n + 1;
  }
  void insert(std::string_view t)
  {
    size_t mask = slot.size() - 1, at = hash(t) & mask;
    for (; slot[at] != 0; at = (at + 1) & mask)
      if (text(slot[at] - 1) == t) return;
    store += t;
    start.push_back(store.size());
    slot[at] = (unsigned)++size;
    if (2 * size > slot.size()) {
      slot.assign(2 * slot.size(), 0);
      for (unsigned n = 0; n < size; n++) place(n);
    }
  }
};

struct index_run {
  int field;  // 0 host, 1 user
  text_table seen;
  std::string key;

  void triple(std::string_view t)
  {
    std::string_view part[3];
    for (int i = 0; i < 2; i++) {
      size_t comma = t.find(',');
      if (comma == std::string_view::npos) return;
      part[i] = trim(t.substr(0, comma));
      t.remove_prefix(comma + 1);
    }
    part[2] = trim(t);
    std::string_view item = part[field];
    if (item == "-") return;
    key.assign(item.empty() ? "*" : item);
    key += '.';
    key += part[2].empty() ? "*" : part[2];
    seen.insert(key);
  }

  // One line: the group's name, then its members.
  void line(std::string_view l)
  {
    size_t at = l.find_first_of(" \t");
    if (at == std::string_view::npos) return;
    while (at < l.size()) {
      while (at < l.size() && (blank(l[at]) || l[at] == '\n')) at++;
      if (at >= l.size()) break;
      if (l[at] == '(') {
        size_t end = l.find(')', at);
        if (end == std::string_view::npos) return;
        triple(l.substr(at + 1, end - at - 1));
        at = end + 1;
      } else {
        size_t end = l.find_first_of(" \t\\\n", at);
        if (end == std::string_view::npos) end = l.size();
        key.assign(l.substr(at, end - at));
        seen.insert(key);
        at = end;
      }
    }
  }
};

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 3 || (strcmp(argv[1], "-u") != 0 && strcmp(argv[1], "-h") != 0)) {
    fprintf(stderr, "usage: tripleidx_yardstick -u|-h FILE\n");
    return 1;
  }
  int fd = open(argv[2], O_RDONLY);
  struct stat st;
  if (fd == -1 || fstat(fd, &st) != 0 || st.st_size == 0) {
    perror(argv[2]);
    return 1;
  }
  size_t len = (size_t)st.st_size;
  void *map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) {
    perror(argv[2]);
    return 1;
  }
  std::string_view text(static_cast<const char *>(map), len);
  index_run run;
  run.field = argv[1][1] == 'u' ? 1 : 0;
  size_t at = 0;
  while (at < text.size()) {
    // A line ends at a newline not preceded by a backslash.
    size_t end = at;
    for (;;) {
      end = text.find('\n', end);
      if (end == std::string_view::npos || end == 0 || text[end - 1] != '\\')
        break;
      end++;
    }
    if (end == std::string_view::npos) end = text.size();
    if (text[at] != '#') run.line(text.substr(at, end - at));
    at = end + 1;
  }
  printf("%zu\n", run.seen.size);
  return 0;
}
