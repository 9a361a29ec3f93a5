#include "daemon.h"

#include <fcntl.h>

extern "C" int daemon(int nochdir, int noclose) noexcept
{
  switch (fork()) {
  case -1:
    return -1;
  case 0:
    break;
  default:
    // No stdio flush and no exit handlers: they belong to the child now.
    _exit(0);
  }
  if (setsid() == -1) return -1;
  if (nochdir == 0) (void)!chdir("/");
  if (noclose != 0) return 0;
  int fd = open("/dev/null", O_RDWR);
  if (fd == -1) return 0;
  dup2(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  if (fd > 2) close(fd);
  return 0;
}
