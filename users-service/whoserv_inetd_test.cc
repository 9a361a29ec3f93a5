// rpc.whoserv as the super-server starts it: the service's UDP socket on
// descriptor 0, real login records bind-mounted over the system's login
// database in a private mount namespace, real pseudo-terminals, and real
// ONC RPC clients (hand-made datagrams and libtirpc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ci.h"
#include "pty.h"
#include "run.h"
#include "rusers_proc.h"
#include "rusers_testutil.h"
#include "scratch.h"
#include "utmp_file.h"

namespace {

const unsigned kMissing = 4294967295u;

struct SuperServer : ::testing::Test {
  std::string dir, utmp, no_logind;
  std::string run_systemd;  // what the service sees as /run/systemd
  std::vector<ts_pty> ptys;

  void SetUp() override
  {
    TS_REQUIRE(
        geteuid() == 0 && ts_can_unshare(),
        "needs root: the login database is replaced in a private mount namespace");
    dir = ts_scratch_make("whoserv_inetd_");
    ASSERT_NE("", dir);
    utmp = dir + "/utmp";
    ASSERT_EQ(ts_utmp_write(utmp, {}), 0);
    no_logind = dir + "/no-logind";
    ASSERT_EQ(mkdir(no_logind.c_str(), 0755), 0);
    run_systemd = no_logind;
  }
  void TearDown() override
  {
    for (ts_pty &p : ptys) ts_pty_close(&p);
    EXPECT_EQ(0, ts_scratch_remove(dir));
  }

  // A new pseudo-terminal last used idle seconds ago; its line name.
  std::string terminal(long idle)
  {
    ts_pty p;
    EXPECT_EQ(ts_pty_open(&p), 0);
    ptys.push_back(p);
    struct timespec times[2] = {{time(nullptr) - idle, 0}, {0, UTIME_OMIT}};
    EXPECT_EQ(utimensat(AT_FDCWD, p.slave_name.c_str(), times, 0), 0);
    return p.slave_name.substr(5);  // under "/dev/"
  }

  // Starts the service on a fresh socket as the super-server would, lets
  // client talk to it, and returns its exit status (-1: killed).
  int serve(const std::function<void(int port)> &client,
            const std::vector<std::string> &args = {}, int wait_ms = 5000)
  {
    int port;
    int sock = rt_udp_socket(&port);
    EXPECT_GE(sock, 0);
    ts_command command;
    command.path = rt_whoserv_binary;
    command.argv = {"rpc.whoserv"};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.stdin_fd = sock;
    command.binds = {{utmp, rt_utmp_target()}};
    ts_hide_logind(&command, run_systemd);
    ts_proc proc;
    EXPECT_EQ(ts_spawn(command, &proc), 0);
    close(sock);
    client(port);
    ts_result r = ts_finish(&proc, wait_ms);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ("", r.err);
    return r.status;
  }

  // Whether a logind state of the test's own can be laid over
  // /run/systemd (ts_hide_logind binds it only where that exists).
  static bool can_own_logind()
  {
    struct stat st;
    return stat("/run/systemd", &st) == 0 && S_ISDIR(st.st_mode);
  }

  // Returns the sessions folder (with its '/') of a logind state of the
  // test's own, which the service sees from now on: a seats folder, so
  // that logind runs, and no session yet.
  std::string own_logind()
  {
    run_systemd = dir + "/systemd";
    std::string sessions = run_systemd + "/sessions/";
    EXPECT_EQ(0, mkdir(run_systemd.c_str(), 0755));
    EXPECT_EQ(0, mkdir((run_systemd + "/seats").c_str(), 0755));
    EXPECT_EQ(0, mkdir(sessions.c_str(), 0755));
    return sessions;
  }

  rt_reply call_one(uint32_t vers, uint32_t proc)
  {
    rt_reply r;
    EXPECT_EQ(0, serve([&](int port) {
                EXPECT_EQ(0, rt_call_raw(port, 100002, vers, proc, &r));
              }));
    return r;
  }
};

struct SuperServerSlow : SuperServer {};

// One answer and exit status 0 for every request that reaches the service,
// each reply byte for byte.
TEST_F(SuperServer, OneAnswerAndExitForEveryRequest)
{
  std::string busy = terminal(300), future = terminal(-600);
  std::string user32(32, 'U'), host256(256, 'H');
  ASSERT_EQ(
      ts_utmp_write(utmp,
                    {
                        rt_user("alice", busy, "far.example.org", 1600000000),
                        rt_user("sleeper", busy, "", 1),
                        rt_user("sleepers", future, "near", 2),
                        ts_utmp_record(DEAD_PROCESS, "carol", busy, "", 3),
                        rt_user("bob", "nosuchtty9", "twenty.chars.host.xy", 4),
                        rt_user(user32, future, host256, -1),
                    }),
      0);
  std::vector<rt_session> sessions = {
      {"alice", busy, "far.example.org", 1600000000, 5},
      {"sleepers", future, "near", 2, 0},
      {"bob", "nosuchtty9", "twenty.chars.host.xy", 4, kMissing},
      {user32, future, host256, -1, 0},
  };
  std::string count;
  rt_put_u32(&count, 4);
  struct {
    uint32_t vers, proc, accept_stat;
    std::string body;
  } cases[] = {
      {2, 0, 0, ""},
      {3, 0, 0, ""},
      {2, 1, 0, count},
      {3, 1, 0, count},
      {2, 2, 0, rt_wire_v2(rt_as_v2(sessions))},
      {2, 3, 0, rt_wire_v2(rt_as_v2(sessions))},
      {3, 2, 0, rt_wire_v3(sessions)},
      {3, 3, 0, rt_wire_v3(sessions)},
      {2, 4, 3, ""},  // procedure unavailable
      {3, 4, 3, ""},
      {3, 1000, 3, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.vers) + " procedure " +
                 std::to_string(c.proc));
    rt_reply r = call_one(c.vers, c.proc);
    EXPECT_EQ(0u, r.reply_stat);
    EXPECT_EQ(c.accept_stat, r.accept_stat);
    EXPECT_EQ(c.body, r.body);
  }
}

// Arguments are not read, but for --help or --version as argv[1]: the
// service answers as ever.
TEST_F(SuperServer, ArgumentsAreIgnored)
{
  ASSERT_EQ(ts_utmp_write(utmp, {rt_user("alice", "tty9", "", 1)}), 0);
  std::string one;
  rt_put_u32(&one, 1);
  EXPECT_EQ(0, serve(
                   [&](int port) {
                     rt_reply r;
                     ASSERT_EQ(0, rt_call_raw(port, 100002, 3, 1, &r));
                     EXPECT_EQ(one, r.body);
                   },
                   {"-d", "--help", "extra"}));
  // Only argv[1] exactly --help or --version is read; a word like them is
  // not.
  EXPECT_EQ(0, serve(
                   [&](int port) {
                     rt_reply r;
                     ASSERT_EQ(0, rt_call_raw(port, 100002, 3, 1, &r));
                     EXPECT_EQ(one, r.body);
                   },
                   {"--helpx", "--version"}));
}

// Sends datagram to 127.0.0.1:port from a fresh socket; returns that
// socket, for the reply.
int send_datagram(int port, const std::string &datagram)
{
  int unused;
  int fd = rt_udp_socket(&unused);
  EXPECT_GE(fd, 0);
  struct sockaddr_in to = rt_loopback(port);
  EXPECT_EQ(static_cast<ssize_t>(datagram.size()),
            sendto(fd, datagram.data(), datagram.size(), 0,
                   reinterpret_cast<sockaddr *>(&to), sizeof to));
  return fd;
}

// The reply on fd within ms, or "" when none came.
std::string reply_on(int fd, int ms)
{
  struct pollfd p = {fd, POLLIN, 0};
  std::string w(70000, '\0');
  ssize_t n = poll(&p, 1, ms) == 1 ? recv(fd, w.data(), w.size(), 0) : -1;
  w.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return w;
}

// A datagram that never reaches the service routine (the library answers
// it, or drops it as no call) ends the process as a request does: a valid
// call right behind it finds no one, and the super-server gets its slot
// back.
TEST_F(SuperServer, DatagramsTheLibraryTakesEndTheService)
{
  const uint32_t xid = 0x600d;
  std::string reply_not_call;
  for (uint32_t v : {xid, 1u, 0u, 0u, 0u, 0u}) rt_put_u32(&reply_not_call, v);
  std::string rpc_version_3 = rt_call_message(xid, 100002, 3, 1);
  rpc_version_3.replace(8, 4, std::string("\0\0\0\3", 4));
  struct {
    const char *name;
    std::string datagram;
    bool answered;
    uint32_t reply_stat, accept_stat;  // when answered
  } cases[] = {
      {"version 1", rt_call_message(xid, 100002, 1, 1), true, 0, 2},
      {"version 4", rt_call_message(xid, 100002, 4, 2), true, 0, 2},
      {"another program", rt_call_message(xid, 100003, 3, 0), true, 0, 1},
      {"RPC version 3", rpc_version_3, false, 0, 0},  // the library drops it
      {"a reply, not a call", reply_not_call, false, 0, 0},
      {"garbage", "\x01\x02\x03", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, serve([&](int port) {
                int fd = send_datagram(port, c.datagram);
                int next =
                    send_datagram(port, rt_call_message(xid + 1, 100002, 3, 0));
                std::string got = reply_on(fd, c.answered ? 3000 : 200);
                if (c.answered) {
                  rt_reply r;
                  ASSERT_EQ(0, rt_parse_reply(got, xid, &r));
                  EXPECT_EQ(c.reply_stat, r.reply_stat);
                  EXPECT_EQ(c.accept_stat, r.accept_stat);
                  if (c.accept_stat == 2) {
                    EXPECT_EQ(2u, r.low);
                    EXPECT_EQ(3u, r.high);
                  }
                } else {
                  EXPECT_EQ("", got);
                }
                EXPECT_EQ("", reply_on(next, 500))
                    << "the valid call behind it was answered";
                close(fd);
                close(next);
              }));
  }
}

// 150 sessions through the libtirpc client: count 150, lists of the first
// 100; the client's own error reports for a wrong version or procedure.
TEST_F(SuperServer, LibtirpcClient)
{
  std::string tty = terminal(90);
  std::vector<struct utmp> recs;
  std::vector<rt_session> first100;
  for (int i = 0; i < 150; i++) {
    std::string user = "user" + std::to_string(i);
    std::string line = i % 3 ? tty : "gone" + std::to_string(i);
    std::string host(static_cast<size_t>(i), 'a' + static_cast<char>(i % 26));
    recs.push_back(rt_user(user, line, host, 1000 * i));
    if (i < 100)
      first100.push_back({user, line, host, 1000 * i, i % 3 ? 2u : kMissing});
  }
  ASSERT_EQ(ts_utmp_write(utmp, recs), 0);
  struct timeval total = {5, 0};

  auto with_client = [&](unsigned long vers,
                         const std::function<void(CLIENT *)> &f) {
    EXPECT_EQ(0, serve([&](int port) {
                CLIENT *c = rt_client(port, vers);
                ASSERT_NE(c, nullptr);
                f(c);
                clnt_destroy(c);
              }));
  };
  for (unsigned long vers : {2ul, 3ul}) {
    with_client(vers, [&](CLIENT *c) {
      int n = -1;
      EXPECT_EQ(RPC_SUCCESS, clnt_call(c, 1, rusers_xdrproc(xdr_void), nullptr,
                                       rusers_xdrproc(xdr_int),
                                       reinterpret_cast<char *>(&n), total));
      EXPECT_EQ(150, n);
    });
    with_client(vers, [&](CLIENT *c) {
      EXPECT_EQ(RPC_SUCCESS,
                clnt_call(c, 0, rusers_xdrproc(xdr_void), nullptr,
                          rusers_xdrproc(xdr_void), nullptr, total));
    });
  }
  with_client(3, [&](CLIENT *c) {
    session_list_v3 l = {};
    ASSERT_EQ(RPC_SUCCESS, clnt_call(c, 2, rusers_xdrproc(xdr_void), nullptr,
                                     rusers_xdrproc(xdr_session_list_v3),
                                     reinterpret_cast<char *>(&l), total));
    ASSERT_EQ(100u, l.count);
    for (unsigned i = 0; i < l.count; i++) {
      EXPECT_EQ(first100[i].user, l.entries[i].user);
      EXPECT_EQ(first100[i].host, l.entries[i].host);
      EXPECT_EQ(first100[i].idle_minutes, l.entries[i].idle_minutes);
    }
    clnt_freeres(c, rusers_xdrproc(xdr_session_list_v3),
                 reinterpret_cast<char *>(&l));
  });
  with_client(2, [&](CLIENT *c) {
    idle_list l = {};
    ASSERT_EQ(RPC_SUCCESS, clnt_call(c, 3, rusers_xdrproc(xdr_void), nullptr,
                                     rusers_xdrproc(xdr_idle_list),
                                     reinterpret_cast<char *>(&l), total));
    ASSERT_EQ(100u, l.count);
    for (unsigned i = 0; i < l.count; i++) {
      rt_session want = rt_as_v2({first100[i]})[0];
      EXPECT_EQ(want.user, std::string(l.entries[i]->login.name, 8));
      EXPECT_EQ(want.line, std::string(l.entries[i]->login.line, 8));
      EXPECT_EQ(want.host, std::string(l.entries[i]->login.host, 16));
      EXPECT_EQ(want.idle_minutes, l.entries[i]->idle_minutes);
    }
    clnt_freeres(c, rusers_xdrproc(xdr_idle_list),
                 reinterpret_cast<char *>(&l));
  });
  // The same lists byte for byte.
  rt_reply r = call_one(3, 3);
  EXPECT_EQ(rt_wire_v3(first100), r.body);
  r = call_one(2, 2);
  EXPECT_EQ(rt_wire_v2(rt_as_v2(first100)), r.body);

  // The client's own error reports for a wrong version or procedure.
  struct {
    unsigned long vers, proc;
    enum clnt_stat want;
  } errors[] = {
      {1, 1, RPC_PROGVERSMISMATCH},
      {4, 2, RPC_PROGVERSMISMATCH},
      {3, 4, RPC_PROCUNAVAIL},
      {2, 1000, RPC_PROCUNAVAIL},
  };
  for (const auto &e : errors) {
    SCOPED_TRACE("version " + std::to_string(e.vers) + " procedure " +
                 std::to_string(e.proc));
    with_client(e.vers, [&](CLIENT *c) {
      int n;
      EXPECT_EQ(e.want, clnt_call(c, e.proc, rusers_xdrproc(xdr_void), nullptr,
                                  rusers_xdrproc(xdr_int),
                                  reinterpret_cast<char *>(&n), total));
      if (e.want == RPC_PROGVERSMISMATCH) {
        struct rpc_err err;
        clnt_geterr(c, &err);
        EXPECT_EQ(2u, err.re_vers.low);
        EXPECT_EQ(3u, err.re_vers.high);
      }
    });
  }
}

// A uid without a password entry here.
uid_t unnamed_uid()
{
  uid_t uid = 4000000;
  while (getpwuid(uid) != nullptr && uid < 4001000) uid++;
  return uid;
}

// The real sd-login, given a logind state of the test's own: a seats
// folder, and session files as logind writes them.  Sessions of class user
// that are not closing are counted and listed after the file's records,
// by start time, one that the file names too only once; a session without
// a terminal has an empty line and idle 4294967295; a uid without an entry
// is shown as its number; a start past 2038 goes out as its low 32 bits.
TEST_F(SuperServer, SessionsFromLogind)
{
  TS_REQUIRE(can_own_logind(),
             "needs a /run/systemd to lay the test's logind state over");
  std::string sessions = own_logind();
  std::string busy = terminal(300), both = terminal(90);
  uid_t nobody = unnamed_uid();
  struct {
    const char *id;
    std::string uid, cls, state, tty, host, realtime;
  } files[] = {
      {"1", "0", "user", "active", busy, "far.example", "2200000000000000"},
      {"2", std::to_string(nobody), "user", "online", "", "",
       "1700000000999999"},
      {"3", "0", "greeter", "online", "tty7", "", "1"},
      {"4", "0", "user", "closing", busy, "", "2"},
      {"c5", "0", "user", "active", "/dev/" + both, "", "3000000"},
  };
  for (const auto &f : files) {
    std::string text = "# This is private data. Do not parse.\nUID=" + f.uid +
                       "\nUSER=x\nACTIVE=1\nSTATE=" + f.state +
                       "\nREMOTE=0\nTYPE=tty\nCLASS=" + f.cls + "\n";
    if (!f.tty.empty()) text += "TTY=" + f.tty + "\n";
    if (!f.host.empty()) text += "REMOTE_HOST=" + f.host + "\n";
    text += "LEADER=1\nREALTIME=" + f.realtime + "\nMONOTONIC=5\n";
    FILE *out = fopen((sessions + f.id).c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs(text.c_str(), out);
    ASSERT_EQ(0, fclose(out));
  }
  ASSERT_EQ(ts_utmp_write(utmp, {rt_user("root", both, "h", 100)}), 0);
  std::vector<rt_session> want = {
      {"root", both, "h", 100, 2},
      {std::to_string(nobody), "", "", 1700000000, kMissing},
      {"root", busy, "far.example", 2200000000, 5},
  };
  std::string count;
  rt_put_u32(&count, 3);
  EXPECT_EQ(count, call_one(3, 1).body);
  EXPECT_EQ(count, call_one(2, 1).body);
  EXPECT_EQ(rt_wire_v3(want), call_one(3, 2).body);
  EXPECT_EQ(rt_wire_v2(rt_as_v2(want)), call_one(2, 3).body);
}

// A session file that is no regular file is skipped before sd-login opens
// it, whether it is a FIFO or a link to one (sd-login would follow the link
// and wait for a writer for good): the service still answers at once,
// with the regular session only.
TEST_F(SuperServer, SessionFileThatCouldBlockIsSkipped)
{
  TS_REQUIRE(can_own_logind(),
             "needs a /run/systemd to lay the test's logind state over");
  std::string sessions = own_logind();
  ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0644));
  FILE *out = fopen((sessions + "1").c_str(), "w");
  ASSERT_NE(out, nullptr);
  fputs("UID=0\nSTATE=active\nCLASS=user\nREALTIME=5000000\n", out);
  ASSERT_EQ(0, fclose(out));
  std::vector<rt_session> want = {{"root", "", "", 5, kMissing}};
  struct {
    const char *name;
    std::function<int(const std::string &)> make;
  } cases[] = {
      {"a FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0644); }},
      {"a link to a FIFO",
       [&](const std::string &p) {
         return symlink((dir + "/fifo").c_str(), p.c_str());
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = sessions + "2";
    ASSERT_EQ(0, c.make(bad));
    std::string count;
    rt_put_u32(&count, 1);
    // serve() waits 5 seconds at most and wants the service ended by then.
    EXPECT_EQ(count, call_one(3, 1).body);
    EXPECT_EQ(rt_wire_v3(want), call_one(3, 2).body);
    ASSERT_EQ(0, unlink(bad.c_str()));
  }
}

// With no datagram at all, the service does not hold the super-server's
// slot: it ends after a few seconds, with status 0.
TEST_F(SuperServerSlow, NoDatagramEndsTheServiceAfterAWait)
{
  EXPECT_EQ(0, serve([](int) {}, {}, 10000));
}

}  // namespace
