/*
 * Sends one datagram through a socket opened and closed within the call, so nothing stays open
 * between messages.
 */
#include "notify.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int notify_address(const char *path, struct sockaddr_un *addr,
                   unsigned *addr_len)
{
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  size_t len = strlen(path);
  // On Linux sun_path has 108 bytes, so at most 107 characters pass and the NUL still fits.
  if ((path[0] != '/' && path[0] != '@') || len < 2 ||
      len >= sizeof addr->sun_path) {
    errno = EINVAL;
    return -1;
  }
  memcpy(addr->sun_path, path, len);
  *addr_len =
      static_cast<unsigned>(offsetof(struct sockaddr_un, sun_path) + len);
  // The kernel takes an abstract name by length: "@ab" gives 2 + 3 bytes, and a counted NUL would
  // make another name.
  if (path[0] == '@')
    addr->sun_path[0] = '\0';  // abstract: the name is the bytes after it
  else
    *addr_len += 1;  // with the terminating NUL
  return 0;
}

int notify_send(const char *path, const char *state)
{
  struct sockaddr_un addr;
  unsigned addr_len;
  if (notify_address(path, &addr, &addr_len) != 0) return -1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  size_t n = strlen(state);
  ssize_t sent = sendto(fd, state, n, MSG_NOSIGNAL,
                        reinterpret_cast<struct sockaddr *>(&addr), addr_len);
  // close may change errno, which the caller reads.
  int saved = errno;
  close(fd);
  errno = saved;
  return sent == static_cast<ssize_t>(n) ? 0 : -1;
}
