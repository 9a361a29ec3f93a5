/*
 * Connects TCP sockets within a time limit: sock_connect_within starts a non-blocking connect and
 * polls for its end, and sock_tcp makes the socket and works out the limit.
 */
#include "sock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <algorithm>

#include "watchdog.h"

int sock_connect_within(int fd, const struct sockaddr *addr, socklen_t len,
                        long limit_ms)
{
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int r = connect(fd, addr, len);
  if (r != 0 && errno == EINPROGRESS) {
    struct pollfd p = {fd, POLLOUT, 0};
    long until = watchdog_now_ms() + limit_ms;
    r = -1;
    errno = ETIMEDOUT;
    for (;;) {
      // Worked out anew each round, so a signal does not restart the wait: 300 ms interrupted
      // after 100 leaves 200.
      long left = until - watchdog_now_ms();
      if (left <= 0) break;
      int n = poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      int e = 0;
      socklen_t el = sizeof e;
      // Writable means the attempt is over, not that it succeeded; SO_ERROR tells which.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &el) == 0 && e == 0)
        r = 0;
      else
        errno = e;
      break;
    }
  }
  if (r != 0 || fcntl(fd, F_SETFL, flags) != 0) return -1;
  return 0;
}

int sock_tcp(const struct sockaddr *addr, socklen_t len, long deadline_ms)
{
  int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A failure here is ignored: the socket stays unbound and connect picks a port.
  bindresvport_sa(fd, nullptr);
  long left = deadline_ms - watchdog_now_ms();
  // With 4000 ms left the limit is 4000, with 25000 it is 10000.
  if (sock_connect_within(fd, addr, len,
                          std::min(left, sock_tcp_connect_most_ms)) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}
