// The terminal checks and the idle time, on any line text and clock, in a
// terminal folder of the target's own: a real device, a folder of them, a
// link that stays within the folder and links that lead out of it.  A line
// that is absolute or has a ".." component is never looked up (idle 0).
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scratch.h"
#include "tty_idle.h"

namespace {

std::string dev;
time_t fuzz_now;

time_t fuzz_clock(time_t *t)
{
  if (t != nullptr) *t = fuzz_now;
  return fuzz_now;
}

bool make_dev()
{
  // The target's folder lives as long as the fuzzer; each piece is as a
  // terminal folder can have it.
  static ts_scratch folder("rusers_tty_idle_fuzz_");
  if (folder.path.empty()) return false;
  dev = folder.path + "/";
  return symlink("/dev/null", (dev + "null").c_str()) == 0 &&
         mkdir((dev + "pts").c_str(), 0755) == 0 &&
         close(creat((dev + "pts/0").c_str(), 0600)) == 0 &&
         close(creat((dev + "tty1").c_str(), 0600)) == 0 &&
         symlink("tty1", (dev + "console").c_str()) == 0 &&
         symlink("/etc", (dev + "out").c_str()) == 0 &&
         symlink("pts", (dev + "pts2").c_str()) == 0 &&
         symlink("../..", (dev + "up").c_str()) == 0;
}

bool escapes_by_its_letters(const char *line)
{
  if (line[0] == '/') return true;
  for (const char *p = line; *p != '\0';) {
    const char *end = strchrnul(p, '/');
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end == '/' ? end + 1 : end;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (dev.empty() && !make_dev()) abort();
  if (size < sizeof(int64_t)) return 0;
  int64_t now;
  memcpy(&now, data, sizeof now);
  fuzz_now = static_cast<time_t>(now);
  // The line as a login record holds it: at most its field's width.
  char line[RUSERS_MAXLINELEN + 1];
  size_t n = size - sizeof now;
  if (n > RUSERS_MAXLINELEN) n = RUSERS_MAXLINELEN;
  memcpy(line, data + sizeof now, n);
  line[n] = '\0';
  unsigned idle = terminal_idle_minutes(dev.c_str(), fuzz_clock, line);
  if (escapes_by_its_letters(line) && idle != 0) abort();
  return 0;
}
