/*
 * Opens both ends of a pseudo-terminal, gathers what the program under test writes, and closes the
 * pair; a failed open leaves the caller's record unchanged.
 */
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

int ts_pty_open(ts_pty *pty)
{
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return -1;
  if (grantpt(m) != 0 || unlockpt(m) != 0) {
    close(m);
    return -1;
  }
  const char *name = ptsname(m);
  int s = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (s < 0) {
    close(m);
    return -1;
  }
  pty->master = m;
  pty->slave = s;
  // ptsname's result is in static storage that a later call may overwrite, so it is copied here.
  pty->slave_name = name;
  return 0;
}

std::string ts_pty_read(const ts_pty &pty, int timeout_ms)
{
  std::string got;
  for (;;) {
    struct pollfd p = {pty.master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) break;
    char buf[4096];
    ssize_t n = read(pty.master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void ts_pty_close(ts_pty *pty)
{
  if (pty->slave >= 0) close(pty->slave);
  if (pty->master >= 0) close(pty->master);
  // With both set to -1, a second close does nothing.
  pty->slave = pty->master = -1;
}
