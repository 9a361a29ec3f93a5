/*
 * Reads a station list whole from a descriptor, refuses it past a bound, and passes the text to
 * stations_parse once the read has succeeded.
 */
#include "radioctl_stations.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "stations.h"

int radioctl_read_stations(int fd, size_t max, std::string *text,
                           std::string *why)
{
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = strerror(errno);
      return -1;
    }
    if (n == 0) return 0;
    // Tested before the append, and by subtraction so that no sum can overflow; the first half
    // keeps that subtraction from wrapping when *text is already longer than max.
    if (text->size() > max || static_cast<size_t>(n) > max - text->size()) {
      *why = "larger than " + std::to_string(max) + " bytes";
      return -1;
    }
    text->append(buf, static_cast<size_t>(n));
  }
}

int radioctl_load_stations(const char *path, size_t max,
                           std::vector<simcard_station> *out, std::string *why)
{
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  std::string text;
  int r = radioctl_read_stations(fd, max, &text, why);
  // Closed before the result is looked at, so a refused list leaves no descriptor open.
  close(fd);
  if (r != 0) return -1;
  return stations_parse(text, out, why);
}
