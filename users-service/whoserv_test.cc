#include "whoserv.h"

#include <arpa/inet.h>
#include <errno.h>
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

#include "rusers_testutil.h"
#include "scratch.h"
#include "session_world.h"
#include "utmp_file.h"

namespace {

// ---- start-up, against a host that records its calls ----

std::vector<std::string> calls;

// How the fake platform behaves in one start.
struct world {
  bool socket_on_0 = false;      // started by the super-server
  const char *notify = nullptr;  // NOTIFY_SOCKET
  int word_fd = 7;               // what detaching gives the child
  // The fakes compare this with the whole of their own key: "udp", "udp6", "register 3",
  // "register6 2", "notify" or "notify unsent". An empty string matches none of them, so every
  // step succeeds.
  std::string failing;           // the step that fails, if any
};
// Global because the fakes are plain function pointers and cannot capture anything. start()
// overwrites it before each run.
world w;
SVCXPRT fake_transport, fake_transport6;

// Declared separately from the definition because GCC does not accept a trailing attribute on a
// function definition. The attribute makes the compiler check the arguments against the format.
void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record(const char *format, ...)
{
  // Text beyond 511 characters is cut off, so an expected line has to be shorter than that to
  // compare equal.
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  calls.push_back(buf);
}

void fake_syslog(int priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Expands the message first and hands it to record() as a "%s" argument, so a percent sign in the
// finished text is not read as another conversion. The number recorded is the syslog priority: 3
// is an error, 4 a warning, 6 information.
void fake_syslog(int priority, const char *format, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  record("syslog %d %s", priority, buf);
}

// Turns a transport pointer into a fixed name, because addresses differ between runs and could not
// appear in an expected list. The fake transports are compared by address and never used as
// transports; any other pointer, null included, gives "?".
const char *xprt_name(SVCXPRT *x)
{
  return x == &fake_transport ? "xprt" : x == &fake_transport6 ? "xprt6" : "?";
}

// Each entry records its call before choosing a result, so a step that fails still appears in the
// list. The entries are captureless lambdas, which convert to the function pointers the table
// holds, and they must stay in the order in which whoserv_host declares its members.
const whoserv_host fake_host = {
    .getsockname =
        [](int fd, struct sockaddr *, socklen_t *len) {
          // Records the length as the caller passed it in, which lets kSockLen check that the
          // caller set it to the size of a sockaddr_in. The address itself is not filled in.
          record("getsockname %d %u", fd, static_cast<unsigned>(*len));
          return w.socket_on_0 ? 0 : -1;
        },
    .getenv = [](const char *name) -> const char * {
      record("getenv %s", name);
      // Every other variable reads as unset, whatever the environment of the test run holds.
      return strcmp(name, "NOTIFY_SOCKET") == 0 ? w.notify : nullptr;
    },
    .detach =
        [](const char *name, int wait_ms) {
          record("detach %s %d", name, wait_ms);
          return w.word_fd;
        },
    .pmap_unset = [](u_long prog, u_long vers) -> bool_t {
      record("pmap_unset %lu %lu", prog, vers);
      return 1;
    },
    .unset_udp6 = [](u_long prog, u_long vers) -> bool_t {
      record("unset_udp6 %lu %lu", prog, vers);
      return 1;
    },
    .signal = [](int signo, sighandler_t handler) -> sighandler_t {
      // The handler is compared by address and recorded by name, so installing a different
      // function shows up as "other".
      record("signal %d %s", signo,
             handler == unregister_and_exit ? "unregister_and_exit" : "other");
      return SIG_DFL;
    },
    .openlog =
        [](const char *ident, int option, int facility) {
          record("openlog %s %d %d", ident, option, facility);
        },
    .syslog = fake_syslog,
    .svcudp_create = [](int sock) -> SVCXPRT * {
      record("svcudp_create %d", sock);
      return w.failing == "udp" ? nullptr : &fake_transport;
    },
    .svc_register = [](SVCXPRT *xprt, u_long prog, u_long vers,
                       whoserv_dispatch_fn dispatch, int protocol) -> bool_t {
      record("svc_register %s %lu %lu %s %d", xprt_name(xprt), prog, vers,
             dispatch == dispatch_request ? "dispatch_request" : "?", protocol);
      // With failing set to "register 3", the call for version 3 returns 0 and the one for version
      // 2 returns 1.
      return w.failing != "register " + std::to_string(vers);
    },
    .svcudp6_create = []() -> SVCXPRT * {
      record("svcudp6_create");
      return w.failing == "udp6" ? nullptr : &fake_transport6;
    },
    .register_udp6 = [](SVCXPRT *xprt, u_long prog, u_long vers,
                        whoserv_dispatch_fn dispatch) -> bool_t {
      record("register_udp6 %s %lu %lu %s", xprt_name(xprt), prog, vers,
             dispatch == dispatch_request ? "dispatch_request" : "?");
      return w.failing != "register6 " + std::to_string(vers);
    },
    .tell =
        [](int fd, const char *line) {
          // A null line is recorded as "ready"; a failure message is recorded as its own text.
          // That keeps the two outcomes apart in the list.
          record("tell %d %s", fd, line ? line : "ready");
          return 0;
        },
    .notify =
        [](int unset_environment, const char *state) {
          record("notify %d %s", unset_environment, state);
          // Follows the sd_notify convention: a negative errno for an error, 0 when nothing was
          // sent, and a positive number when the message went out. The failure test expects
          // start-up to treat both of the first two as errors.
          if (w.failing == "notify") return -ECONNREFUSED;
          return w.failing == "notify unsent" ? 0 : 1;
        },
    .complain = [](const char *line) { record("complain %s", line); },
    .svc_run = [] { record("svc_run"); },
    .serve_one = [](int fd,
                    int wait_ms) { record("serve_one %d %d", fd, wait_ms); },
};

std::vector<std::string> start(const world &how)
{
  calls.clear();
  w = how;
  rusers_env env = rusers_system_env;
  env.onepass_path = "/nonexistent/utmp";
  env.sessions = &rt_fake_sessions;  // a logind that does not run
  ts_world_reset();
  ts_world.running = false;
  int status = whoserv_start(&fake_host, &env);
  record("return %d", status);
  std::vector<std::string> got = calls;
  whoserv_init(&whoserv_system_host, &rusers_system_env, false);
  return got;
}

const std::string kSockLen =
    "getsockname 0 " + std::to_string(sizeof(sockaddr_in));
// Expected twice in a standalone start that fails: once before registering, and again when the
// failure is cleaned up. Version 3 comes before version 2 in both places.
const std::vector<std::string> kUnsetAll = {
    "pmap_unset 100002 3", "pmap_unset 100002 2", "unset_udp6 100002 3",
    "unset_udp6 100002 2"};
// On Linux 2 is SIGINT, 15 is SIGTERM and 1 is SIGHUP.
const std::vector<std::string> kSignals = {"signal 2 unregister_and_exit",
                                           "signal 15 unregister_and_exit",
                                           "signal 1 unregister_and_exit"};
// The standalone service's first log line, with the sources start() sets.
const std::vector<std::string> kOpenlog = {
    "openlog rpc.whoserv 3 24", "syslog 6 sessions from /nonexistent/utmp"};
// The -1 asks the library to open a socket of its own, and 17 is the protocol number of UDP, which
// makes svc_register announce the service to the portmapper. Under the super-server the expected
// values are socket 0 and protocol 0, and protocol 0 leaves the portmapper alone.
const std::vector<std::string> kRegisterAll = {
    "svcudp_create -1",
    "svc_register xprt 100002 3 dispatch_request 17",
    "svc_register xprt 100002 2 dispatch_request 17",
    "svcudp6_create",
    "register_udp6 xprt6 100002 3 dispatch_request",
    "register_udp6 xprt6 100002 2 dispatch_request"};
// The fake svc_run returns at once, so every successful standalone start also runs the code after
// it and ends with status 1.
const std::vector<std::string> kRunToTheEnd = {
    "svc_run", "syslog 3 svc_run returned", "return 1"};

// Puts the shared pieces end to end in the order given, so each expected list reads as a sequence
// of phases.
std::vector<std::string> join(
    std::initializer_list<std::vector<std::string>> parts)
{
  std::vector<std::string> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Every mode from its first call to its last: from a shell (detached, the
// shell told once registered), under a service manager (in the
// foreground, READY=1 once registered), and under the super-server (no
// portmapper, one datagram).
TEST(WhoservStart, EachModeInOrder)
{
  world shell, manager, super;
  manager.notify = "@/org/example/notify";
  super.socket_on_0 = true;
  world manager_empty = shell;
  manager_empty.notify = "";  // an empty NOTIFY_SOCKET is none
  world no_fork = shell;
  no_fork.word_fd = -1;  // could not detach: goes on attached
  world no_ipv6 = shell;
  no_ipv6.failing = "udp6";
  // Shared by two cases, because an empty NOTIFY_SOCKET must produce exactly the calls of a start
  // from a shell.
  const auto shell_calls =
      join({{kSockLen, "getenv NOTIFY_SOCKET", "detach rpc.whoserv 60000"},
            kUnsetAll,
            kSignals,
            kOpenlog,
            kRegisterAll,
            {"tell 7 ready"},
            kRunToTheEnd});
  // In the "no fork" case nothing is told at the end, as there is no descriptor to write to.
  // Without IPv6 the start logs a warning, skips both udp6 registrations and still reports ready.
  struct {
    const char *name;
    world how;
    std::vector<std::string> want;
  } cases[] = {
      {"shell", shell, shell_calls},
      {"empty NOTIFY_SOCKET", manager_empty, shell_calls},
      {"service manager", manager,
       join({{kSockLen, "getenv NOTIFY_SOCKET"},
             kUnsetAll,
             kSignals,
             kOpenlog,
             kRegisterAll,
             {"notify 0 READY=1"},
             kRunToTheEnd})},
      {"no fork", no_fork,
       join({{kSockLen, "getenv NOTIFY_SOCKET", "detach rpc.whoserv 60000"},
             kUnsetAll,
             kSignals,
             kOpenlog,
             kRegisterAll,
             kRunToTheEnd})},
      {"no IPv6", no_ipv6,
       join(
           {{kSockLen, "getenv NOTIFY_SOCKET", "detach rpc.whoserv 60000"},
            kUnsetAll,
            kSignals,
            kOpenlog,
            {"svcudp_create -1",
             "svc_register xprt 100002 3 dispatch_request 17",
             "svc_register xprt 100002 2 dispatch_request 17", "svcudp6_create",
             "syslog 4 no udp6 service: serving udp only.", "tell 7 ready"},
            kRunToTheEnd})},
      {"super-server",
       super,
       {kSockLen, "openlog rpc.whoserv 3 24", "svcudp_create 0",
        "svc_register xprt 100002 3 dispatch_request 0",
        "svc_register xprt 100002 2 dispatch_request 0", "serve_one 0 3000",
        "return 0"}},
  };
  // Whole lists are compared, so an extra, missing or reordered call fails the case.
  for (const auto &c : cases) EXPECT_EQ(c.want, start(c.how)) << c.name;
}

// Each failure is logged, ends start-up with status 1, and in standalone
// mode removes whatever was registered and reaches the one who started
// it: the waiting shell through the word, a service manager (or a shell
// when detaching failed) on standard error.
TEST(WhoservStart, FailuresAreReportedAndEndWithStatus1)
{
  struct {
    const char *mode;  // "shell", "manager", "no fork" or "super"
    std::string failing;
    std::vector<std::string> tail;  // the calls after the last successful step
  } cases[] = {
      {"super",
       "udp",
       {"svcudp_create 0", "syslog 3 cannot create udp service."}},
      {"shell",
       "udp",
       {"svcudp_create -1", "syslog 3 cannot create udp service."}},
      // Version 2 is not attempted once version 3 fails.
      {"super",
       "register 3",
       {"svc_register xprt 100002 3 dispatch_request 0",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_3, (inetd))."}},
      {"shell",
       "register 3",
       {"svc_register xprt 100002 3 dispatch_request 17",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_3, udp)."}},
      {"super",
       "register 2",
       {"svc_register xprt 100002 2 dispatch_request 0",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_IDLE, (inetd))."}},
      {"shell",
       "register 2",
       {"svc_register xprt 100002 2 dispatch_request 17",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_IDLE, udp)."}},
      {"manager",
       "register 2",
       {"svc_register xprt 100002 2 dispatch_request 17",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_IDLE, udp)."}},
      {"no fork",
       "register 3",
       {"svc_register xprt 100002 3 dispatch_request 17",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_3, udp)."}},
      {"shell",
       "register6 3",
       {"register_udp6 xprt6 100002 3 dispatch_request",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_3, udp6)."}},
      {"manager",
       "register6 2",
       {"register_udp6 xprt6 100002 2 dispatch_request",
        "syslog 3 unable to register (RUSERSPROG, RUSERSVERS_IDLE, udp6)."}},
      {"manager",
       "notify",
       {"notify 0 READY=1",
        "syslog 3 cannot notify @nsock: Connection refused"}},
      {"manager",
       "notify unsent",
       {"notify 0 READY=1",
        "syslog 3 cannot notify @nsock: Transport endpoint is not connected"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", failing " + c.failing);
    // The defaults already describe a start from a shell, so "shell" needs no branch below.
    world how;
    std::string mode = c.mode;
    how.socket_on_0 = mode == "super";
    if (mode == "manager") how.notify = "@nsock";
    if (mode == "no fork") how.word_fd = -1;
    how.failing = c.failing;
    std::vector<std::string> want = c.tail;
    if (mode != "super") {
      // Cuts the "syslog 3 " prefix to recover the bare message. For example "syslog 3 cannot
      // create udp service." becomes "cannot create udp service.", which a waiting shell must
      // receive as "tell 7 rpc.whoserv: cannot create udp service." with a newline.
      std::string text = c.tail.back().substr(std::string("syslog 3 ").size());
      want.insert(want.end(), kUnsetAll.begin(), kUnsetAll.end());
      want.push_back(mode == "shell" ? "tell 7 rpc.whoserv: " + text + "\n"
                                     : "complain rpc.whoserv: " + text + "\n");
    }
    want.push_back("return 1");
    std::vector<std::string> got = start(how);
    // Has to stop the test when the list is too short, since the subtraction below would otherwise
    // give an iterator before its beginning.
    ASSERT_GE(got.size(), want.size());
    // Compares just the end of the list. The calls leading up to the failing step are covered by
    // EachModeInOrder.
    EXPECT_EQ(want, std::vector<std::string>(
                        got.end() - static_cast<long>(want.size()), got.end()));
    // Nothing is served, and the shell hears nothing else.
    EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), "svc_run"));
    EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), "tell 7 ready"));
  }
}

// ---- dispatch, through real libtirpc transports on loopback ----

struct Dispatch : ::testing::Test {
  static inline std::string dir, utmp;
  static inline int ours_fd = -1, small_fd = -1, ours_port, small_port;
  static inline SVCXPRT *ours, *small;
  static inline rusers_env env = rusers_system_env;

  static void SetUpTestSuite()
  {
    dir = ts_scratch_make("whoserv_dispatch_");
    ASSERT_NE("", dir);
    utmp = dir + "/utmp";
    ours_fd = rt_udp_socket(&ours_port);
    small_fd = rt_udp_socket(&small_port);
    ours = whoserv_system_host.svcudp_create(ours_fd);
    small = svcudp_create(small_fd);  // the library's default buffers
    ASSERT_TRUE(ours && small);
    ASSERT_TRUE(
        svc_register(ours, RUSERSPROG, RUSERSVERS_3, dispatch_request, 0));
    ASSERT_TRUE(
        svc_register(ours, RUSERSPROG, RUSERSVERS_IDLE, dispatch_request, 0));
  }
  static void TearDownTestSuite()
  {
    // No svc_unregister: it would also remove the program from the
    // portmapper, under a service that other tests run there.
    svc_destroy(ours);
    svc_destroy(small);
    EXPECT_EQ(0, ts_scratch_remove(dir));
  }
  void SetUp() override
  {
    env.onepass_path = utmp.c_str();
    env.sessions = &rt_fake_sessions;  // this host's logind hidden
    ts_world_reset();
    ts_world.running = false;
    whoserv_init(&whoserv_system_host, &env, false);
    ASSERT_EQ(ts_utmp_write(utmp, {}), 0);
  }

  // Sends one call to the transport on fd, lets the library take it, and
  // returns the reply.
  rt_reply call(int fd, int port, uint32_t vers, uint32_t proc)
  {
    // Incremented before use, so the first call carries 78 and no two calls share a number. The
    // same number is handed to rt_parse_reply with the reply.
    static uint32_t xid = 77;
    rt_reply r;
    int unused;
    int c = rt_udp_socket(&unused);
    EXPECT_GE(c, 0);
    std::string msg = rt_call_message(++xid, RUSERSPROG, vers, proc);
    struct sockaddr_in to = rt_loopback(port);
    EXPECT_EQ(sendto(c, msg.data(), msg.size(), 0,
                     reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(msg.size()));
    // Waits until the request has arrived, because the next step handles what is already on the
    // socket.
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    // Reads the request, runs the dispatch routine and sends the reply before it returns, so no
    // server thread or loop is needed.
    svc_getreq_common(fd);
    p = {c, POLLIN, 0};
    if (poll(&p, 1, 2000) == 1) {
      // Larger than any UDP payload, so a reply is never cut short. This w hides the global world
      // of the same name.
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
  // Version 2 carries fixed-width fields padded with null bytes: 8 for the user, 8 for the line
  // and 16 for the host. "alice" therefore gets three nulls. The explicit lengths are needed
  // because a string built from a plain literal would stop at the first null.
  std::string list2 =
      rt_wire_v2({{string("alice\0\0\0", 8), string("nosuch\0\0", 8),
                   string("h") + string(15, '\0'), 5, 4294967295u},
                  {string("bob\0\0\0\0\0", 8), string("nosuch2\0", 8),
                   string(16, '\0'), 6, 4294967295u}});
  // Goes one version past the registered range of 2 to 3 on either side, and one procedure past
  // the last that is answered.
  for (uint32_t vers = 1; vers <= 4; vers++) {
    for (uint32_t proc = 0; proc <= 4; proc++) {
      SCOPED_TRACE("version " + std::to_string(vers) + " procedure " +
                   std::to_string(proc));
      rt_reply r = call(ours_fd, ours_port, vers, proc);
      // Zero means the call was accepted as a message; accept_stat then tells how it went.
      ASSERT_EQ(0u, r.reply_stat);
      if (vers != 2 && vers != 3) {
        // Versions that are not registered never reach the routine: the
        // library answers with the same version range.
        EXPECT_EQ(2u, r.accept_stat);
        EXPECT_EQ(2u, r.low);
        EXPECT_EQ(3u, r.high);
        continue;
      }
      // Indexed by procedure: 0 returns nothing, 1 the number of sessions, and 2 and 3 the same
      // list. There are four entries, so the index is used only after proc has been checked.
      std::string want[] = {"", count, vers == 3 ? list3 : list2,
                            vers == 3 ? list3 : list2};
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
      // Gives every pair its own number, for example 942 for version 4 and procedure 2. Both
      // replies carry it, as the transport still holds the number of the first request.
      std::string msg =
          rt_call_message(900 + vers * 10 + proc, RUSERSPROG, 3, 0);
      struct sockaddr_in to = rt_loopback(ours_port);
      sendto(c, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to),
             sizeof to);
      struct pollfd p = {ours_fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 2000), 1);
      svc_getreq_common(ours_fd);
      // Built by hand and passed straight to the routine, which bypasses the library's own version
      // check.
      struct svc_req req = {};
      req.rq_prog = RUSERSPROG;
      req.rq_vers = vers;
      req.rq_proc = proc;
      req.rq_xprt = ours;
      dispatch_request(&req, ours);
      std::string w(70000, '\0');
      rt_reply first, second;
      // The genuine request was answered before the direct call was made, so its reply is the
      // first to be read.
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
    // Each string fills its utmp field to the last byte, leaving no terminating null. The letter
    // cycles through a to z, so i = 27 gives 'b', and neighbouring records differ in both user and
    // time.
    std::string user(32, static_cast<char>('a' + i % 26)), host(256, 'h');
    std::string line(32, 'l');
    recs.push_back(rt_user(user, line, host, i));
    want.push_back({user, line, host, i, 4294967295u});
  }
  ASSERT_EQ(ts_utmp_write(utmp, recs), 0);
  // Ties the constant to the test data: these hundred sessions must encode to exactly the maximum,
  // or the checks below would not exercise the limit.
  ASSERT_EQ(RUSERS_V3_REPLY_MAX, rt_wire_v3(want).size());

  rt_reply r = call(ours_fd, ours_port, 3, 2);
  EXPECT_EQ(0u, r.accept_stat);
  EXPECT_EQ(rt_wire_v3(want), r.body);

  // Sends the same call with the same records to the transport with default buffers, so the
  // different outcome comes from the transport alone.
  r = call(small_fd, small_port, 3, 2);
  EXPECT_EQ(5u, r.accept_stat);  // system error
  EXPECT_EQ("", r.body);
}

}  // namespace
