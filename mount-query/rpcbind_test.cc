#include "rpcbind.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rpc_wire_testutil.h"
#include "watchdog.h"

namespace {

using namespace std::string_literals;

// An rpcbind of the test's on a UDP port of ::1: each GETADDR takes the
// next answer (a universal address, or a version mismatch that admits
// version 3 only) and is written down as "VERS:PROG/PROGVERS/NETID ".  It
// serves at most 5 s.
struct fake_rpcbind {
  int fd = -1;
  struct sockaddr_in6 at;
  std::vector<std::string> answers;  // "mismatch", or the address
  std::string asked;
  pthread_t thread;
};

const std::string mismatch = "mismatch";

void *serve(void *arg)
{
  fake_rpcbind *f = static_cast<fake_rpcbind *>(arg);
  long until = watchdog_now_ms() + 5000;
  for (size_t next = 0; next < f->answers.size();) {
    long left = until - watchdog_now_ms();
    struct pollfd p = {f->fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[9000];
    struct sockaddr_in6 from;
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(f->fd, buf, sizeof buf, 0,
                         reinterpret_cast<sockaddr *>(&from), &fl);
    if (n <= 0) continue;
    std::string b(buf, static_cast<size_t>(n));
    wire_call c = wire_parse_call(b);
    if (!c.ok || c.prog != 100000 || c.proc != 3) continue;
    size_t at = c.args + 8;
    std::string netid = wire_get_string(b, &at);
    f->asked += std::to_string(c.vers) + ":" +
                std::to_string(wire_get32(b, c.args)) + "/" +
                std::to_string(wire_get32(b, c.args + 4)) + "/" + netid + " ";
    const std::string &a = f->answers[next++];
    std::string out = a == mismatch
                          ? wire_reply(c.xid, 2, wire_u32(3) + wire_u32(3))
                          : wire_reply(c.xid, 0, wire_string(a));
    sendto(f->fd, out.data(), out.size(), 0,
           reinterpret_cast<sockaddr *>(&from), fl);
  }
  return nullptr;
}

// A UDP socket on an ephemeral port of ::1; *at its address.
int bound6(struct sockaddr_in6 *at)
{
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  memset(at, 0, sizeof *at);
  at->sin6_family = AF_INET6;
  at->sin6_addr = in6addr_loopback;
  socklen_t len = sizeof *at;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(at), sizeof *at) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(at), &len) != 0) {
    ADD_FAILURE() << "no UDP socket on ::1: " << strerror(errno);
    return -1;
  }
  return fd;
}

TEST(ExportqRpcbind, PortOfTheAnswer)
{
  const std::string long_one = "::1." + std::string(296, '1');
  struct {
    const char *name;
    std::vector<std::string> answers;
    int result;
    uint16_t port;
    std::string asked;
    std::string held;  // the address held for the message
    size_t wire_len;
  } cases[] = {
      {"our server", {"::1.8.1"}, 1, 2049, "4:100005/1/udp6 ", "::1.8.1", 7},
      // Another host named: its port is taken, never its address.
      {"another host",
       {"fd00::5.3.4"},
       1,
       772,
       "4:100005/1/udp6 ",
       "fd00::5.3.4",
       11},
      {"not registered", {""}, 0, 0, "4:100005/1/udp6 ", "", 0},
      {"version 4 refused, 3 asked",
       {mismatch, "::1.0.111"},
       1,
       111,
       "4:100005/1/udp6 3:100005/1/udp6 ",
       "::1.0.111",
       9},
      {"a port byte out of range",
       {"::1.264.1"},
       -1,
       0,
       "4:100005/1/udp6 ",
       "::1.264.1",
       9},
      {"junk after the digits",
       {"::1.8.1;rm"},
       -1,
       0,
       "4:100005/1/udp6 ",
       "::1.8.1;rm",
       10},
      {"a NUL inside",
       {"::1\0.8.1"s},
       -1,
       0,
       "4:100005/1/udp6 ",
       "::1\0.8.1"s,
       8},
      {"too long, held in part",
       {long_one},
       -1,
       0,
       "4:100005/1/udp6 ",
       long_one.substr(0, rpcbind_uaddr_cap),
       300},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fake_rpcbind f;
    f.fd = bound6(&f.at);
    ASSERT_GE(f.fd, 0);
    f.answers = c.answers;
    ASSERT_EQ(0, pthread_create(&f.thread, nullptr, serve, &f));
    uint16_t port = 0;
    rpcbind_answer a;
    rpc_createerr.cf_stat = RPC_SUCCESS;
    int r = rpcbind_port_of(&f.at, 100005, 1, "udp6", &port, &a);
    pthread_join(f.thread, nullptr);
    close(f.fd);
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(c.asked, f.asked);
    EXPECT_EQ(c.result == 0, rpc_createerr.cf_stat == RPC_PROGNOTREGISTERED);
    EXPECT_EQ(c.held, std::string(a.uaddr, a.len));
    EXPECT_EQ(c.wire_len, a.wire_len);
  }
}

// Nothing on the port: refused at once over UDP and over TCP, said as the
// library's lookups say it.
TEST(ExportqRpcbind, NothingThere)
{
  struct sockaddr_in6 at;
  int fd = bound6(&at);
  ASSERT_GE(fd, 0);
  close(fd);  // the port is free again, and nothing answers there
  for (const char *netid : {"udp6", "tcp6"}) {
    SCOPED_TRACE(netid);
    long t0 = watchdog_now_ms();
    uint16_t port = 0;
    rpcbind_answer a;
    EXPECT_EQ(0, rpcbind_port_of(&at, 100005, 1, netid, &port, &a));
    EXPECT_LT(watchdog_now_ms() - t0, 3000);
    EXPECT_EQ(RPC_PMAPFAILURE, rpc_createerr.cf_stat);
    EXPECT_EQ(std::string(netid) == "udp6" ? RPC_CANTRECV : RPC_SYSTEMERROR,
              rpc_createerr.cf_error.re_status);
    EXPECT_EQ(ECONNREFUSED, rpc_createerr.cf_error.re_errno);
  }
}

}  // namespace
