/*
 * Builds a Unix socket address from the name and sends one datagram to it from a socket that lives
 * only for the call.
 */
#include "ready.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int ready_notify(const char *name)
{
  if (name == nullptr || name[0] == '\0') return 1;
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  size_t len = strlen(name);
  // With a sun_path of 108 bytes, a path may have 107, leaving room for its NUL, while an abstract
  // name may fill all 108.
  if (len > sizeof sa.sun_path ||
      (name[0] != '@' && len == sizeof sa.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(sa.sun_path, name, len);
  // An abstract name is as long as it is, with no NUL at its end.
  socklen_t sa_len =
      static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
  if (name[0] == '@')
    sa.sun_path[0] = '\0';
  else
    sa_len++;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  static const char kReady[] = "READY=1";
  ssize_t n = sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL,
                     reinterpret_cast<struct sockaddr *>(&sa), sa_len);
  // close may change errno, so the value from sendto is kept.
  int saved = errno;
  close(fd);
  errno = saved;
  return n == static_cast<ssize_t>(sizeof kReady - 1) ? 0 : -1;
}
