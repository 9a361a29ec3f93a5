#include "whoserv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rusers_testing.h"
#include "utmp_file.h"

namespace {

// ---- start-up, against a host that records its calls ----

std::vector<std::string> calls;
bool socket_on_0;
bool transport_fails;
unsigned long register_fails;  // the version whose registration fails, or 0
SVCXPRT fake_transport;

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record(const char *format, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  calls.push_back(buf);
}

void fake_syslog(int priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void fake_syslog(int priority, const char *format, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  record("syslog %d %s", priority, buf);
}

const whoserv_host fake_host = {
    .getsockname = [](int fd, struct sockaddr *, socklen_t *len) {
      record("getsockname %d %u", fd, static_cast<unsigned>(*len));
      return socket_on_0 ? 0 : -1;
    },
    .daemon = [](int nochdir, int noclose) {
      record("daemon %d %d", nochdir, noclose);
      return 0;
    },
    .pmap_unset = [](u_long prog, u_long vers) -> bool_t {
      record("pmap_unset %lu %lu", prog, vers);
      return 1;
    },
    .signal = [](int signo, sighandler_t handler) -> sighandler_t {
      record("signal %d %s", signo,
             handler == unregister_and_exit ? "unregister_and_exit" : "other");
      return SIG_DFL;
    },
    .openlog = [](const char *ident, int option, int facility) {
      record("openlog %s %d %d", ident, option, facility);
    },
    .syslog = fake_syslog,
    .svcudp_create = [](int sock) -> SVCXPRT * {
      record("svcudp_create %d", sock);
      return transport_fails ? nullptr : &fake_transport;
    },
    .svc_register = [](SVCXPRT *xprt, u_long prog, u_long vers,
                       whoserv_dispatch_fn dispatch, int protocol) -> bool_t {
      record("svc_register %s %lu %lu %s %d", xprt == &fake_transport ? "xprt" : "?",
             prog, vers, dispatch == dispatch_request ? "dispatch_request" : "?",
             protocol);
      return vers != register_fails;
    },
    .svc_run = [] { record("svc_run"); },
};

std::vector<std::string> start(bool socket, bool no_transport, unsigned long failing)
{
  calls.clear();
  inetd_mode = 1;
  socket_on_0 = socket;
  transport_fails = no_transport;
  register_fails = failing;
  int status = whoserv_start(&fake_host);
  record("return %d", status);
  std::vector<std::string> got = calls;
  inetd_mode = 0;
  return got;
}

const std::string kSockLen = "getsockname 0 " + std::to_string(sizeof(sockaddr_in));

TEST(WhoservStart, StandaloneDetachesUnsetsAndRegistersWithThePortmapper)
{
  std::vector<std::string> want = {
      kSockLen,
      "daemon 0 0",
      "pmap_unset 100002 3",
      "pmap_unset 100002 2",
      "signal 2 unregister_and_exit",
      "signal 15 unregister_and_exit",
      "signal 1 unregister_and_exit",
      "openlog rpc.whoserv 3 24",
      "svcudp_create -1",
      "svc_register xprt 100002 3 dispatch_request 17",
      "svc_register xprt 100002 2 dispatch_request 17",
      "svc_run",
      "syslog 3 svc_run returned",
      "return 1",
  };
  EXPECT_EQ(want, start(false, false, 0));
}

TEST(WhoservStart, SuperServerUsesDescriptor0WithoutThePortmapper)
{
  std::vector<std::string> want = {
      kSockLen,
      "openlog rpc.whoserv 3 24",
      "svcudp_create 0",
      "svc_register xprt 100002 3 dispatch_request 0",
      "svc_register xprt 100002 2 dispatch_request 0",
      "svc_run",
      "syslog 3 svc_run returned",
      "return 1",
  };
  EXPECT_EQ(want, start(true, false, 0));
}

TEST(WhoservStart, FailuresAreLoggedAndEndWithStatus1)
{
  struct {
    bool socket, no_transport;
    unsigned long failing;
    std::vector<std::string> tail;  // the calls after openlog
  } cases[] = {
      {true, true, 0, {"svcudp_create 0", "syslog 3 cannot create udp service.", "return 1"}},
      {false, true, 0, {"svcudp_create -1", "syslog 3 cannot create udp service.", "return 1"}},
      // Version 2 is not attempted once version 3 fails.
      {true, false, 3,
       {"svcudp_create 0", "svc_register xprt 100002 3 dispatch_request 0",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_3, (inetd)).", "return 1"}},
      {false, false, 3,
       {"svcudp_create -1", "svc_register xprt 100002 3 dispatch_request 17",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_3, udp).", "return 1"}},
      {true, false, 2,
       {"svcudp_create 0", "svc_register xprt 100002 3 dispatch_request 0",
        "svc_register xprt 100002 2 dispatch_request 0",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_IDLE, (inetd)).", "return 1"}},
      {false, false, 2,
       {"svcudp_create -1", "svc_register xprt 100002 3 dispatch_request 17",
        "svc_register xprt 100002 2 dispatch_request 17",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_IDLE, udp).", "return 1"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> got = start(c.socket, c.no_transport, c.failing);
    auto at = std::find(got.begin(), got.end(), "openlog rpc.whoserv 3 24");
    ASSERT_NE(at, got.end());
    EXPECT_EQ(c.tail, std::vector<std::string>(at + 1, got.end()))
        << "socket " << c.socket << " failing " << c.failing;
  }
}

// ---- dispatch, through real libtirpc transports on loopback ----

struct Dispatch : ::testing::Test {
  static inline std::string dir, utmp;
  static inline int ours_fd = -1, small_fd = -1, ours_port, small_port;
  static inline SVCXPRT *ours, *small;
  rusers_env_t saved = rusers_env;

  static void SetUpTestSuite()
  {
    char tmpl[] = "/tmp/whoserv_dispatch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    utmp = dir + "/utmp";
    ours_fd = rt_udp_socket(&ours_port);
    small_fd = rt_udp_socket(&small_port);
    ours = whoserv_system_host.svcudp_create(ours_fd);
    small = svcudp_create(small_fd);  // the library's default buffers
    ASSERT_TRUE(ours && small);
    ASSERT_TRUE(svc_register(ours, RUSERSPROG, RUSERSVERS_3, dispatch_request, 0));
    ASSERT_TRUE(svc_register(ours, RUSERSPROG, RUSERSVERS_IDLE, dispatch_request, 0));
  }
  static void TearDownTestSuite()
  {
    // No svc_unregister: it would also remove the program from the
    // portmapper, under a service that other tests run there.
    svc_destroy(ours);
    svc_destroy(small);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  void SetUp() override
  {
    inetd_mode = 0;
    rusers_env.onepass_path = utmp.c_str();
    ASSERT_EQ(ts_utmp_write(utmp, {}), 0);
  }
  void TearDown() override { rusers_env = saved; }

  // Sends one call to the transport on fd, lets the library take it, and
  // returns the reply.
  rt_reply call(int fd, int port, uint32_t vers, uint32_t proc)
  {
    static uint32_t xid = 77;
    rt_reply r;
    int unused;
    int c = rt_udp_socket(&unused);
    EXPECT_GE(c, 0);
    std::string msg = rt_call_message(++xid, RUSERSPROG, vers, proc);
    struct sockaddr_in to = rt_loopback(port);
    EXPECT_EQ(sendto(c, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof to),
              static_cast<ssize_t>(msg.size()));
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    svc_getreq_common(fd);
    p = {c, POLLIN, 0};
    if (poll(&p, 1, 2000) == 1) {
      std::string w(70000, '\0');
      ssize_t n = recv(c, w.data(), w.size(), 0);
      w.resize(n > 0 ? static_cast<size_t>(n) : 0);
      EXPECT_EQ(rt_parse_reply(w, xid, &r), 0);
    }
    close(c);
    return r;
  }
};

TEST_F(Dispatch, EveryVersionAndProcedure)
{
  ASSERT_EQ(ts_utmp_write(utmp, {rt_user("alice", "nosuch", "h", 5),
                                 rt_user("bob", "nosuch2", "", 6)}),
            0);
  std::string count;
  rt_put_u32(&count, 2);
  std::string list3 = rt_wire_v3({{"alice", "nosuch", "h", 5, 4294967295u},
                                  {"bob", "nosuch2", "", 6, 4294967295u}});
  using std::string;
  std::string list2 = rt_wire_v2(
      {{string("alice\0\0\0", 8), string("nosuch\0\0", 8), string("h") + string(15, '\0'),
        5, 4294967295u},
       {string("bob\0\0\0\0\0", 8), string("nosuch2\0", 8), string(16, '\0'), 6,
        4294967295u}});
  for (uint32_t vers = 1; vers <= 4; vers++) {
    for (uint32_t proc = 0; proc <= 4; proc++) {
      SCOPED_TRACE("version " + std::to_string(vers) + " procedure " + std::to_string(proc));
      rt_reply r = call(ours_fd, ours_port, vers, proc);
      ASSERT_EQ(0u, r.reply_stat);
      if (vers != 2 && vers != 3) {
        // Versions that are not registered never reach the routine: the
        // library answers with the same version range.
        EXPECT_EQ(2u, r.accept_stat);
        EXPECT_EQ(2u, r.low);
        EXPECT_EQ(3u, r.high);
        continue;
      }
      std::string want[] = {"", count, vers == 3 ? list3 : list2, vers == 3 ? list3 : list2};
      if (proc <= 3) {
        EXPECT_EQ(0u, r.accept_stat);
        EXPECT_EQ(want[proc], r.body);
      } else {
        EXPECT_EQ(3u, r.accept_stat);  // procedure unavailable
        EXPECT_EQ("", r.body);
      }
    }
  }
}

// The routine's own version test, for a version the library lets through.
TEST_F(Dispatch, OtherVersionsGetTheVersionRange)
{
  for (rpcvers_t vers : {1, 4}) {
    for (rpcproc_t proc : {1, 2, 3}) {
      // A real request sets the transport's reply address and xid; the
      // routine is then called again for the same request with another
      // version.
      int unused;
      int c = rt_udp_socket(&unused);
      std::string msg = rt_call_message(900 + vers * 10 + proc, RUSERSPROG, 3, 0);
      struct sockaddr_in to = rt_loopback(ours_port);
      sendto(c, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
      struct pollfd p = {ours_fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1);
      svc_getreq_common(ours_fd);
      struct svc_req req = {};
      req.rq_prog = RUSERSPROG;
      req.rq_vers = vers;
      req.rq_proc = proc;
      req.rq_xprt = ours;
      dispatch_request(&req, ours);
      std::string w(70000, '\0');
      rt_reply first, second;
      for (rt_reply *r : {&first, &second}) {
        p = {c, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        ssize_t n = recv(c, w.data(), w.size(), 0);
        ASSERT_EQ(rt_parse_reply(std::string(w.data(), static_cast<size_t>(n)),
                                 900 + vers * 10 + proc, r),
                  0);
      }
      EXPECT_EQ(0u, first.accept_stat);
      EXPECT_EQ(2u, second.accept_stat) << vers << " " << proc;
      EXPECT_EQ(2u, second.low);
      EXPECT_EQ(3u, second.high);
      close(c);
    }
  }
}

// A version 3 list of 100 sessions with 256-character host names is about
// 34,400 bytes: the library's default transport cannot send it and answers
// with a system error; the service's transport sends it whole.
TEST_F(Dispatch, LargestReplyFitsTheTransport)
{
  std::vector<struct utmp> recs;
  std::vector<rt_session> want;
  for (int i = 0; i < 100; i++) {
    std::string user(32, static_cast<char>('a' + i % 26)), host(256, 'h');
    std::string line(32, 'l');
    recs.push_back(rt_user(user, line, host, i));
    want.push_back({user, line, host, i, 4294967295u});
  }
  ASSERT_EQ(ts_utmp_write(utmp, recs), 0);
  ASSERT_EQ(RUSERS_V3_REPLY_MAX, rt_wire_v3(want).size());

  rt_reply r = call(ours_fd, ours_port, 3, 2);
  EXPECT_EQ(0u, r.accept_stat);
  EXPECT_EQ(rt_wire_v3(want), r.body);

  r = call(small_fd, small_port, 3, 2);
  EXPECT_EQ(5u, r.accept_stat);  // system error
  EXPECT_EQ("", r.body);
}

}  // namespace
