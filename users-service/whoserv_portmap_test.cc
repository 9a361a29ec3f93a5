// rpc.whoserv with the real portmapper: started standalone from a shell,
// and started by a real super-server (openbsd-inetd) that registers it.
// Each case runs in a network namespace of its own with a portmapper of its
// own (test-support/private-net, which ctest runs it under), so the host's
// portmapper and its program 100002, if any, are never touched.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netconfig.h>
#include <paths.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpcb_clnt.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ci.h"
#include "devlog.h"
#include "proc.h"
#include "pty.h"
#include "rows.h"
#include "run.h"
#include "rusers_proc.h"
#include "rusers_testutil.h"
#include "scratch.h"
#include "utmp_file.h"
#include "whoserv.h"

namespace {

long now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void sleep_ms(long ms)
{
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// The program found on PATH (and in the system folders), or the name.
std::string find_program(const std::string &name)
{
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  std::istringstream dirs(path);
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0)
      return d + "/" + name;
  return name;
}

ts_result run(const std::vector<std::string> &argv)
{
  ts_command command;
  command.path = find_program(argv[0]);
  command.argv = argv;
  return ts_run(command);
}

// Version to port of program 100002's UDP entries in `rpcinfo -p`.
std::map<int, int> registered()
{
  std::map<int, int> ports;
  ts_result r = run({"rpcinfo", "-p", "127.0.0.1"});
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long prog;
    int vers, port;
    std::string proto;
    if (f >> prog >> vers >> proto >> port && prog == 100002 && proto == "udp")
      ports[vers] = port;
  }
  return ports;
}

// Waits up to 5 seconds for the registrations to become want.
std::map<int, int> wait_registered(bool (*want)(const std::map<int, int> &))
{
  std::map<int, int> got;
  for (long end = now_ms() + 5000; now_ms() < end; sleep_ms(20))
    if (want(got = registered())) break;
  return got;
}

bool both(const std::map<int, int> &m)
{
  return m.size() == 2 && m.count(2) && m.count(3) && m.at(2) == m.at(3);
}
bool none(const std::map<int, int> &m)
{
  return m.empty();
}

// Children of this process (a subreaper: the detached service becomes its
// child) running the service's binary, other than those in known.  The
// binary is known by its identity: its path reads differently under a
// chroot.
std::vector<pid_t> service_children(const std::vector<pid_t> &known)
{
  std::vector<pid_t> found;
  for (const ts_proc_entry &e : ts_children(getpid()))
    if (e.state != 'Z' && ts_runs_file(e, rt_whoserv_binary) &&
        std::find(known.begin(), known.end(), e.pid) == known.end())
      found.push_back(e.pid);
  return found;
}

// (version, netid) to universal address of program 100002's entries, as
// rpcinfo reads them with the portmapper's newer protocol.
std::map<std::pair<int, std::string>, std::string> entries()
{
  std::map<std::pair<int, std::string>, std::string> all;
  ts_result r = run({"rpcinfo", "127.0.0.1"});
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long prog;
    int vers;
    std::string netid, addr;
    if (f >> prog >> vers >> netid >> addr && prog == 100002)
      all[{vers, netid}] = addr;
  }
  return all;
}

// The netids each version is registered on, e.g. "2 udp,udp6 3 udp,udp6".
std::string netids()
{
  std::map<int, std::string> by_version;
  for (const auto &[key, addr] : entries()) {
    std::string &s = by_version[key.first];
    s += (s.empty() ? "" : ",") + key.second;
  }
  std::string out;
  for (const auto &[vers, list] : by_version)
    out += (out.empty() ? "" : " ") + std::to_string(vers) + " " + list;
  return out;
}

// Exit status of a child, waiting up to 5 seconds; -1 when it did not end
// that way (then it is killed).
int reap(pid_t pid)
{
  for (long end = now_ms() + 5000; now_ms() < end; sleep_ms(10)) {
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid)
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

struct Portmap : ::testing::Test {
  std::string dir, utmp, no_logind;
  std::vector<pid_t> started;
  ts_pty pty;

  void SetUp() override
  {
    TS_REQUIRE(
        geteuid() == 0 && ts_can_unshare(),
        "needs root: the login database is replaced in a private mount namespace");
    TS_REQUIRE(ts_in_private_net(),
               "runs only under test-support/private-net --rpcbind, never "
               "with the host's portmapper");
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ("", netids()) << "a fresh portmapper";
    dir = ts_scratch_make("whoserv_portmap_");
    ASSERT_NE("", dir);
    utmp = dir + "/utmp";
    no_logind = dir + "/no-logind";
    ASSERT_EQ(mkdir(no_logind.c_str(), 0755), 0);
    ASSERT_EQ(ts_pty_open(&pty), 0);
    struct timespec times[2] = {{time(nullptr) - 600, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, pty.slave_name.c_str(), times, 0), 0);
    ASSERT_EQ(ts_utmp_write(utmp, {rt_user("alice", pty.slave_name.substr(5),
                                           "a.example", 11),
                                   rt_user("bob", "nosuchtty", "", 12)}),
              0);
  }
  void TearDown() override
  {
    // Every child of this subreaper was started by this test, detached
    // services included: none outlives it, even when the test failed
    // before it knew their ids.
    for (pid_t pid : started) {
      kill(pid, SIGTERM);  // lets it remove its entries
      reap(pid);
    }
    for (const ts_proc_entry &e : ts_children(getpid())) {
      if (e.state != 'Z') kill(e.pid, SIGTERM);
      reap(e.pid);
    }
    ts_pty_close(&pty);
    EXPECT_EQ(0, ts_scratch_remove(dir));
  }

  // Returns a command that runs path with argv in the test's world: binds
  // first, then its login records where the system keeps them, the host's
  // logind hidden, and NOTIFY_SOCKET set to notify (unset when "").
  ts_command in_world(const std::string &path,
                      const std::vector<std::string> &argv,
                      const std::string &notify = "",
                      const std::vector<ts_bind> &binds = {})
  {
    ts_command command;
    command.path = path;
    command.argv = argv;
    command.binds = binds;
    command.binds.push_back({utmp, rt_utmp_target()});
    ts_hide_logind(&command, no_logind);
    if (notify.empty())
      command.unset_env = {"NOTIFY_SOCKET"};
    else
      command.env = {{"NOTIFY_SOCKET", notify}};
    return command;
  }

  // Starts the service from a shell, as a user would; checks that the
  // shell has its status 0 only once the service is registered, for udp
  // and udp6; returns the detached service's pid.
  pid_t start_from_shell()
  {
    ts_result r =
        ts_run(in_world("/bin/sh", {"sh", "-c", "\"$0\"; echo \"returned $?\"",
                                    rt_whoserv_binary}));
    EXPECT_EQ("returned 0\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("2 udp,udp6 3 udp,udp6", netids())
        << "registered when the shell returned";
    std::vector<pid_t> found;
    for (long end = now_ms() + 2000; found.empty() && now_ms() < end;
         sleep_ms(10))
      found = service_children(started);
    EXPECT_EQ(1u, found.size());
    if (found.size() != 1) return -1;
    started.push_back(found[0]);
    return found[0];
  }

  // Ends the service by signal and checks its exit status; forgets it.
  int end(pid_t pid, int signo)
  {
    kill(pid, signo);
    int status = reap(pid);
    started.erase(std::find(started.begin(), started.end(), pid));
    return status;
  }
};

// Procedure 1 through a libtirpc client that finds the service through the
// portmapper of host over netid; -2 when none is found, -3 when the call
// fails, -4 when the client did not use the address family wanted.
// A libtirpc client of program 100002 at host over the transport netid,
// found through the portmapper; null when none is found.
CLIENT *client_over(const char *host, unsigned long vers, const char *netid)
{
  struct netconfig *nc = getnetconfigent(netid);
  if (nc == nullptr) return nullptr;
  CLIENT *c = clnt_tp_create(host, 100002, vers, nc);
  freenetconfigent(nc);
  return c;
}

int count_via_portmapper(unsigned long vers, const char *host = "127.0.0.1",
                         const char *netid = "udp", int family = AF_INET)
{
  CLIENT *c = client_over(host, vers, netid);
  if (c == nullptr) return -2;
  int fd = -1;
  struct sockaddr_storage local;
  socklen_t len = sizeof local;
  if (!clnt_control(c, CLGET_FD, reinterpret_cast<char *>(&fd)) ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0 ||
      local.ss_family != family) {
    clnt_destroy(c);
    return -4;
  }
  int n = -1;
  struct timeval total = {5, 0};
  if (clnt_call(c, 1, rusers_xdrproc(xdr_void), nullptr,
                rusers_xdrproc(xdr_int), reinterpret_cast<char *>(&n),
                total) != RPC_SUCCESS)
    n = -3;
  clnt_destroy(c);
  return n;
}

// --help and --version, exactly as argv[1], print their text and exit 0
// before anything starts: no process stays behind and nothing is
// registered, though a portmapper runs for a service that did start.
TEST_F(Portmap, HelpAndVersionStartNothing)
{
  const ts_row rows[] = {
      {"help", {"--help"}, "", 0, WHOSERV_USAGE, ""},
      {"version", {"--version"}, "", 0, WHOSERV_VERSION_TEXT, ""},
      {"help, then more", {"--help", "-d", "x"}, "", 0, WHOSERV_USAGE, ""},
      {"version, then help",
       {"--version", "--help"},
       "",
       0,
       WHOSERV_VERSION_TEXT,
       ""},
  };
  for (const ts_row &row : rows) {
    ts_check_row(rt_whoserv_binary, "rpc.whoserv", row);
    EXPECT_EQ(std::vector<pid_t>{}, service_children(started)) << row.name;
    EXPECT_EQ("", netids()) << row.name;
  }
  EXPECT_EQ(0u, std::string(WHOSERV_USAGE).find("usage: rpc.whoserv\n"));
  EXPECT_EQ("rpc.whoserv (quellar-tools) " WHOSERV_VERSION "\n",
            std::string(WHOSERV_VERSION_TEXT));
}

TEST_F(Portmap, StandaloneDetachesRegistersAndServes)
{
  pid_t pid = start_from_shell();
  ASSERT_GT(pid, 0);
  std::map<int, int> ports = wait_registered(both);
  ASSERT_TRUE(both(ports)) << ports.size();

  // Detached: a session leader in "/" with descriptors 0 to 2 on /dev/null.
  std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_EQ(pid, getsid(pid));
  char buf[PATH_MAX];
  ssize_t n = readlink((proc + "/cwd").c_str(), buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ("/", std::string(buf, static_cast<size_t>(n)));
  for (int fd = 0; fd < 3; fd++) {
    n = readlink((proc + "/fd/" + std::to_string(fd)).c_str(), buf,
                 sizeof buf - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ("/dev/null", std::string(buf, static_cast<size_t>(n))) << fd;
  }

  for (const char *vers : {"2", "3"}) {
    ts_result r = run({"rpcinfo", "-u", "127.0.0.1", "100002", vers});
    EXPECT_EQ(
        std::string("program 100002 version ") + vers + " ready and waiting\n",
        r.out);
    EXPECT_EQ(0, r.status);
  }
  // It stays and serves: several requests to the same process, over IPv4
  // and IPv6.
  for (unsigned long vers : {3ul, 2ul}) {
    EXPECT_EQ(2, count_via_portmapper(vers));
    EXPECT_EQ(2, count_via_portmapper(vers, "::1", "udp6", AF_INET6));
  }
  rt_reply r;
  ASSERT_EQ(0, rt_call_raw(ports[3], 100002, 3, 2, &r));
  EXPECT_EQ(
      rt_wire_v3({{"alice", pty.slave_name.substr(5), "a.example", 11, 10},
                  {"bob", "nosuchtty", "", 12, 4294967295u}}),
      r.body);
  // The full list over udp6, decoded by the library.
  CLIENT *c6 = client_over("::1", 3, "udp6");
  ASSERT_NE(nullptr, c6) << clnt_spcreateerror("::1 udp6");
  session_list_v3 l = {};
  struct timeval total = {5, 0};
  ASSERT_EQ(RPC_SUCCESS, clnt_call(c6, 3, rusers_xdrproc(xdr_void), nullptr,
                                   rusers_xdrproc(xdr_session_list_v3),
                                   reinterpret_cast<char *>(&l), total));
  ASSERT_EQ(2u, l.count);
  EXPECT_STREQ("alice", l.entries[0].user);
  EXPECT_STREQ("a.example", l.entries[0].host);
  EXPECT_EQ(10u, l.entries[0].idle_minutes);
  EXPECT_STREQ("nosuchtty", l.entries[1].line);
  clnt_freeres(c6, rusers_xdrproc(xdr_session_list_v3),
               reinterpret_cast<char *>(&l));
  clnt_destroy(c6);
  for (const char *vers : {"2", "3"}) {
    ts_result t = run({"rpcinfo", "-T", "udp6", "::1", "100002", vers});
    EXPECT_EQ(
        std::string("program 100002 version ") + vers + " ready and waiting\n",
        t.out);
  }

  EXPECT_EQ(0, end(pid, SIGTERM));
  EXPECT_EQ("", netids());
}

// A second start takes over the entries; the first goes on running,
// reachable only at its own port, and ending it leaves the second's entries
// alone, whichever of the two ends first.
TEST_F(Portmap, SecondStartReplacesTheFirstsEntries)
{
  for (bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "the first ends first"
                                  : "the second ends first");
    pid_t first = start_from_shell();
    ASSERT_GT(first, 0);
    std::map<int, int> one = registered();
    ASSERT_TRUE(both(one));
    auto first_entries = entries();
    pid_t second = start_from_shell();
    ASSERT_GT(second, 0);
    std::map<int, int> two = registered();
    ASSERT_TRUE(both(two));
    EXPECT_NE(one.at(3), two.at(3));
    auto second_entries = entries();
    EXPECT_EQ(4u, second_entries.size());
    for (const auto &[key, addr] : second_entries)
      EXPECT_NE(first_entries[key], addr) << key.first << " " << key.second;
    rt_reply r;
    EXPECT_EQ(0, rt_call_raw(two.at(3), 100002, 3, 0, &r));
    EXPECT_EQ(0, rt_call_raw(one.at(3), 100002, 3, 1, &r));
    if (first_ends_first) {
      EXPECT_EQ(0, end(first, SIGTERM));
      EXPECT_EQ(second_entries, entries());
      EXPECT_EQ(0, end(second, SIGTERM));
    } else {
      EXPECT_EQ(0, end(second, SIGTERM));
      EXPECT_EQ("", netids());
      EXPECT_EQ(0, end(first, SIGTERM));
    }
    EXPECT_EQ("", netids());
  }
}

TEST_F(Portmap, EachTerminationSignalUnregistersAndExits0)
{
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    pid_t pid = start_from_shell();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(both(wait_registered(both)));
    EXPECT_EQ(0, end(pid, signo));
    EXPECT_EQ("", netids());
  }
}

// Without a portmapper to reach (a network namespace of its own, and the
// portmapper's local socket covered in a mount namespace of its own), the
// service logs its failure under its own identity, and the shell that
// started it gets status 1 and the message; version 2 is never tried.
TEST_F(Portmap, RegistrationFailureReachesTheShell)
{
  std::string unshare = find_program("unshare");
  TS_REQUIRE(access(unshare.c_str(), X_OK) == 0, "needs unshare (util-linux)");
  // The service sees a /dev of the test's own, holding the log listener and
  // the null device it detaches onto, so the host's /dev stays untouched.
  std::string dev = dir + "/dev", log = dev + "/log";
  std::string blocker = dir + "/no-portmapper";
  ASSERT_EQ(0, mkdir(dev.c_str(), 0755));
  int logfd = ts_devlog_open(log);
  ASSERT_GE(logfd, 0);
  ASSERT_EQ(ts_utmp_write(blocker, {}), 0);
  char sock[PATH_MAX];
  ASSERT_NE(realpath("/var/run", sock), nullptr);
  ts_result r =
      ts_run(in_world(unshare, {"unshare", "-n", rt_whoserv_binary}, "",
                      {{"/dev/null", dev + "/null"},
                       {dev, "/dev"},
                       {blocker, std::string(sock) + "/rpcbind.sock"}}));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "rpc.whoserv: unable to register (RUSERSPROG, RUSERSVERS_3, udp).\n",
      r.err);
  // The detached service is this process's only child now; it has ended,
  // or is about to.
  pid_t pid = 0;
  int st = 0;
  for (long end = now_ms() + 3000; pid == 0 && now_ms() < end; sleep_ms(10))
    pid = waitpid(-1, &st, WNOHANG);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
  std::vector<std::string> lines = ts_devlog_read(logfd, 300);
  close(logfd);
  ASSERT_EQ(2u, lines.size());
  // The sources first, at LOG_INFO; then the failure at LOG_ERR; both at
  // LOG_DAEMON, the identity with the process id.
  std::string ident = "rpc.whoserv[" + std::to_string(pid) + "]: ";
  EXPECT_EQ(0u, lines[0].find("<30>"));
  EXPECT_EQ("sessions from " _PATH_UTMP, ts_devlog_text(lines[0]));
  EXPECT_EQ(0u, lines[1].find("<27>"));
  EXPECT_NE(std::string::npos, lines[1].find(ident)) << lines[1];
  EXPECT_EQ("unable to register (RUSERSPROG, RUSERSVERS_3, udp).",
            ts_devlog_text(lines[1]));
}

// The datagrams that arrive within ms.
std::vector<std::string> notify_read(int fd, int ms)
{
  std::vector<std::string> got;
  struct pollfd p = {fd, POLLIN, 0};
  char buf[4096];
  while (poll(&p, 1, ms) == 1) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;
    got.emplace_back(buf, static_cast<size_t>(n));
    ms = 100;
  }
  return got;
}

// Under a service manager (NOTIFY_SOCKET set, no socket on descriptor 0),
// the service stays in the foreground: it registers udp and udp6, says
// READY=1 once registered, serves, and on SIGTERM unregisters and ends
// with status 0.  The socket may be a file or an abstract name.
TEST_F(Portmap, ForegroundUnderAServiceManager)
{
  std::string names[] = {dir + "/notify",
                         "@whoserv-notify-" + std::to_string(getpid())};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    int listener = rt_notify_listen(name);
    ASSERT_GE(listener, 0);
    ts_proc proc;
    ASSERT_EQ(
        0, ts_spawn(in_world(rt_whoserv_binary, {"rpc.whoserv"}, name), &proc));
    started.push_back(proc.pid);
    EXPECT_EQ(std::vector<std::string>{"READY=1"}, notify_read(listener, 5000));
    EXPECT_EQ("2 udp,udp6 3 udp,udp6", netids())
        << "registered when it said READY=1";
    // The process that was started is the one that serves.
    EXPECT_TRUE(service_children(started).empty());
    EXPECT_EQ(2, count_via_portmapper(3));
    EXPECT_EQ(2, count_via_portmapper(2, "::1", "udp6", AF_INET6));
    kill(proc.pid, SIGTERM);
    ts_result r = ts_finish(&proc, 5000);
    started.pop_back();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.status) << r.signal << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("", netids());
    close(listener);
  }
}

// Under a service manager whose socket does not listen, the service says
// why on standard error and ends with status 1, unregistered.
TEST_F(Portmap, ForegroundWithoutAListenerFails)
{
  std::string name = dir + "/nobody-listens";
  ts_result r = ts_run(in_world(rt_whoserv_binary, {"rpc.whoserv"}, name));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "rpc.whoserv: cannot notify " + name + ": No such file or directory\n",
      r.err);
  EXPECT_EQ("", netids());
}

// Under a real super-server: openbsd-inetd, with a configuration of its
// own on loopback, registers the service with the portmapper and starts
// rpc.whoserv for each request.
TEST_F(Portmap, UnderOpenbsdInetd)
{
  std::string inetd = find_program("inetd");
  TS_REQUIRE(access(inetd.c_str(), X_OK) == 0, "needs openbsd-inetd");
  std::string conf = dir + "/inetd.conf";
  FILE *f = fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(
      f, "127.0.0.1:rusersd/2-3\tdgram\trpc/udp\twait\troot\t%s\trpc.whoserv\n",
      rt_whoserv_binary);
  fclose(f);
  ts_proc proc;
  ASSERT_EQ(ts_spawn(in_world(inetd, {"inetd", "-i", conf}), &proc), 0);
  started.push_back(proc.pid);
  std::map<int, int> ports = wait_registered(both);
  EXPECT_TRUE(both(ports));

  for (const char *vers : {"2", "3"}) {
    ts_result r = run({"rpcinfo", "-u", "127.0.0.1", "100002", vers});
    EXPECT_EQ(
        std::string("program 100002 version ") + vers + " ready and waiting\n",
        r.out);
  }
  EXPECT_EQ(2, count_via_portmapper(3));
  EXPECT_EQ(2, count_via_portmapper(2));
  rt_reply r;
  ASSERT_EQ(0, rt_call_raw(ports[2], 100002, 2, 3, &r));
  using std::string;
  std::string line = pty.slave_name.substr(5);
  line.resize(8, '\0');
  EXPECT_EQ(rt_wire_v2({{string("alice\0\0\0", 8), line,
                         string("a.example") + string(7, '\0'), 11, 10},
                        {string("bob\0\0\0\0\0", 8), string("nosuchtt", 8),
                         string(16, '\0'), 12, 4294967295u}}),
            r.body);

  // Under the super-server nothing is registered beyond what it does
  // itself (udp only).
  EXPECT_EQ("2 udp 3 udp", netids());

  std::string children = "/proc/" + std::to_string(proc.pid) + "/task/" +
                         std::to_string(proc.pid) + "/children";
  auto drained = [&](long ms) {
    for (long end = now_ms() + ms; now_ms() < end; sleep_ms(10)) {
      FILE *c = fopen(children.c_str(), "r");
      int got = c ? fgetc(c) : EOF;
      if (c) fclose(c);
      if (got == EOF) return true;
    }
    return false;
  };
  // A datagram of a version that is not served is answered by the library,
  // and the process ends with it (well before its wait for a valid call
  // would run out): the super-server gets its slot back and starts a new
  // process for the next request.
  ASSERT_TRUE(drained(3000));
  ASSERT_EQ(0, rt_call_raw(ports[3], 100002, 4, 1, &r));
  EXPECT_EQ(2u, r.accept_stat);
  EXPECT_TRUE(drained(WHOSERV_INETD_WAIT_MS / 2))
      << "the service held the slot";
  EXPECT_EQ(2, count_via_portmapper(3));

  // inetd removes its entries on SIGTERM only for services it is not
  // waiting on: let the last request's process end and be reaped first.
  drained(3000);
  sleep_ms(100);
  kill(proc.pid, SIGTERM);
  ts_result done = ts_finish(&proc, 5000);
  started.pop_back();
  EXPECT_FALSE(done.timed_out);
  EXPECT_EQ(0, done.status) << done.signal << done.err;
  EXPECT_TRUE(none(wait_registered(none)));
}

}  // namespace
