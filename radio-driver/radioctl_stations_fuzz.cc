// The station list radioctl -s reads is outside input, and so is its
// size.  The first byte sets the bound (0 to 8160 bytes), so that lists
// just within it and just past it both come; the rest is the file.  A
// list is read whole within the bound or refused, and parses or names
// its line.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "radioctl_stations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0) return 0;
  size_t max = static_cast<size_t>(data[0]) * 32;
  std::string file(reinterpret_cast<const char *>(data + 1), size - 1);
  int fd = memfd_create("stations", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, file.data(), file.size()) !=
      static_cast<ssize_t>(file.size())) {
    close(fd);
    return 0;
  }
  std::string text, why;
  lseek(fd, 0, SEEK_SET);
  int r = radioctl_read_stations(fd, max, &text, &why);
  if (r == 0 && (text != file || text.size() > max)) __builtin_trap();
  if (r != 0 && (file.size() <= max ||
                 why != "larger than " + std::to_string(max) + " bytes"))
    __builtin_trap();

  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  std::vector<simcard_station> st;
  r = radioctl_load_stations(path, max, &st, &why);
  if (r != 0 && why.empty()) __builtin_trap();
  for (const simcard_station &s : st)
    if (s.strength < -1 || s.strength > 3 ||
        (s.band != SIMCARD_FM && s.band != SIMCARD_AM))
      __builtin_trap();
  close(fd);
  return 0;
}
