#include "sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

#include "watchdog.h"

namespace {

struct sockaddr_in loopback(uint16_t port)
{
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(port);
  return sin;
}

// A TCP socket on an ephemeral port of 127.0.0.1, listening with the
// backlog given (or not listening at all for -1); its address in *at.
int bound(int backlog, struct sockaddr_in *at)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *at = loopback(0);
  socklen_t len = sizeof *at;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(at), sizeof *at) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(at), &len) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0)) {
    ADD_FAILURE() << strerror(errno);
    return -1;
  }
  return fd;
}

const sockaddr *sa(const struct sockaddr_in *a)
{
  return reinterpret_cast<const sockaddr *>(a);
}

TEST(ExportqSock, ConnectsToAListener)
{
  struct sockaddr_in at;
  int l = bound(4, &at);
  ASSERT_GE(l, 0);
  int fd = sock_tcp(sa(&at), sizeof at, watchdog_now_ms() + 5000);
  ASSERT_GE(fd, 0) << strerror(errno);
  struct sockaddr_in peer;
  socklen_t len = sizeof peer;
  ASSERT_EQ(0, getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len));
  EXPECT_EQ(at.sin_port, peer.sin_port);
  // Blocking again, as the RPC library wants its sockets.
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);
  close(l);
}

// Refused at once; a handshake that never completes costs the limit and
// no more; a deadline already past costs nothing.
TEST(ExportqSock, FailuresAndTheirTimes)
{
  struct sockaddr_in closed, stuck;
  int c = bound(-1, &closed);
  int s = bound(0, &stuck);
  ASSERT_GE(c, 0);
  ASSERT_GE(s, 0);
  // The one place in stuck's queue is taken: later handshakes get no answer.
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, connect(filler, sa(&stuck), sizeof stuck));
  struct {
    const char *name;
    const struct sockaddr_in *at;
    long limit_ms;
    int error;
    long least_ms, most_ms;
  } cases[] = {
      {"refused", &closed, 5000, ECONNREFUSED, 0, 1000},
      {"no answer", &stuck, 300, ETIMEDOUT, 250, 2000},
      {"no time left", &stuck, -5, ETIMEDOUT, 0, 200},
  };
  for (const auto &k : cases) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    long t0 = watchdog_now_ms();
    errno = 0;
    EXPECT_EQ(-1, sock_connect_within(fd, sa(k.at), sizeof *k.at, k.limit_ms))
        << k.name;
    long took = watchdog_now_ms() - t0;
    EXPECT_EQ(k.error, errno) << k.name;
    EXPECT_GE(took, k.least_ms) << k.name;
    EXPECT_LE(took, k.most_ms) << k.name;
    close(fd);
  }
  // sock_tcp says the same, and leaves no descriptor behind.
  int lowest = dup(0);  // the descriptor a leak would take
  close(lowest);
  errno = 0;
  EXPECT_EQ(-1, sock_tcp(sa(&closed), sizeof closed, watchdog_now_ms() + 5000));
  EXPECT_EQ(ECONNREFUSED, errno);
  int next = dup(0);
  EXPECT_EQ(lowest, next);
  close(next);
  close(filler);
  close(s);
  close(c);
}

}  // namespace
