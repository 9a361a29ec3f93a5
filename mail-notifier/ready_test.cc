/*
 * Runs ready_notify against real datagram sockets, then against names that must give 1 or fail
 * with a given errno. listen_at works out the address on its own, so a datagram arrives only if
 * both sides read the name alike.
 */
#include "ready.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "notice_testutil.h"

namespace {

// A datagram socket bound to name as ready_notify reads it ('@': abstract).
int listen_at(const std::string &name)
{
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, name.data(), name.size());
  // Linux accepts a path without its NUL here; for an abstract name the length is part of the name
  // and must match the sender's.
  socklen_t len = static_cast<socklen_t>(
      offsetof(struct sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') a.sun_path[0] = '\0';
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), len) != 0) return -1;
  return s;
}

std::string heard(int s)
{
  struct pollfd p = {s, POLLIN, 0};
  // The limit turns a lost datagram into a failed comparison instead of a hang.
  if (poll(&p, 1, 2000) != 1) return "<nothing within 2 s>";
  char buf[64];
  ssize_t n = recv(s, buf, sizeof buf, 0);
  return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
}

TEST(Ready, TellsTheSocketNamed)
{
  std::string dir = nt_tempdir();
  ASSERT_FALSE(dir.empty());
  // Abstract names lie outside the temporary folder, so the process id keeps parallel runs apart.
  std::string abstract = "@mailpingd-ready-test-" + std::to_string(getpid());
  for (const std::string &name : {dir + "/notify", abstract}) {
    SCOPED_TRACE(name);
    int s = listen_at(name);
    ASSERT_GE(s, 0);
    EXPECT_EQ(0, ready_notify(name.c_str()));
    EXPECT_EQ("READY=1", heard(s));
    close(s);
  }
  nt_rmtree(dir);
}

TEST(Ready, NoManagerOrNoListener)
{
  struct {
    const char *name;
    int status;
    int err;
  } cases[] = {
      {nullptr, 1, 0},
      {"", 1, 0},
      {"/nonexistent/notify", -1, ENOENT},
      {"@mailpingd-ready-test-nobody-listens", -1, ECONNREFUSED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // An errno left by the case before must not satisfy the check below.
    errno = 0;
    EXPECT_EQ(c.status, ready_notify(c.name));
    if (c.status < 0) {
      EXPECT_EQ(c.err, errno);
    }
  }
  // One byte past what a socket address holds: refused, not cut short.
  std::string path = "/" + std::string(sizeof(sockaddr_un::sun_path) - 1, 'p');
  // With 108 bytes in sun_path, path has 108 characters and at has 109.
  std::string at = "@" + std::string(sizeof(sockaddr_un::sun_path), 'a');
  for (const std::string &name : {path, at}) {
    errno = 0;
    EXPECT_EQ(-1, ready_notify(name.c_str()));
    EXPECT_EQ(ENAMETOOLONG, errno);
  }
}

}  // namespace
