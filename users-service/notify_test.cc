#include "notify.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

// A listener at name ('@': abstract); -1 on failure.
int listen_at(const std::string &name)
{
  struct sockaddr_un a;
  unsigned len;
  if (notify_address(name.c_str(), &a, &len) != 0) return -1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

std::string receive(int fd)
{
  struct pollfd p = {fd, POLLIN, 0};
  char buf[256];
  if (poll(&p, 1, 2000) != 1) return "(nothing)";
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n < 0 ? "(error)" : std::string(buf, static_cast<size_t>(n));
}

// The state arrives whole at a socket of either kind; an abstract name is
// not confused with the file of the same letters.
TEST(Notify, SendsToAFileOrAnAbstractSocket)
{
  char tmpl[] = "/tmp/notify_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string file = std::string(tmpl) + "/sock";
  std::string abstract = "@" + file;  // the same letters, another namespace
  int f = listen_at(file), a = listen_at(abstract);
  ASSERT_GE(f, 0);
  ASSERT_GE(a, 0);
  EXPECT_EQ(0, notify_send(file.c_str(), "READY=1"));
  EXPECT_EQ(0, notify_send(abstract.c_str(), "READY=1\nSTATUS=serving"));
  EXPECT_EQ("READY=1", receive(f));
  EXPECT_EQ("READY=1\nSTATUS=serving", receive(a));
  close(f);
  close(a);
  unlink(file.c_str());
  rmdir(tmpl);
}

TEST(Notify, RefusesWhatNamesNoSocket)
{
  struct {
    std::string path;
    int error;
  } cases[] = {
      {"relative/sock", EINVAL},
      {"", EINVAL},
      {"@", EINVAL},
      {"/" + std::string(200, 'x'), EINVAL},  // longer than a socket address
      {"/nonexistent-dir/sock", ENOENT},
      {"@no-one-listens-here-" + std::to_string(getpid()), ECONNREFUSED},
  };
  for (const auto &c : cases) {
    errno = 0;
    EXPECT_EQ(-1, notify_send(c.path.c_str(), "READY=1")) << c.path;
    EXPECT_EQ(c.error, errno) << c.path;
  }
}

}  // namespace
