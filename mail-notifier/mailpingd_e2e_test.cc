// The real binary as the super-server starts it: a UDP socket on
// descriptor 0, in a private world (world_testutil.h) of login records, spool,
// users, /dev/log and pseudo-terminals.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ci.h"
#include "file_text.h"
#include "notice.h"
#include "proc.h"
#include "rows.h"
#include "utmp_file.h"
#include "world_testutil.h"

namespace {

const char kBin[] = MAILPINGD_BIN;

std::string host_name()
{
  char name[65] = {};
  gethostname(name, 64);
  return name;
}

std::string notice(const std::string &user, const char *eol)
{
  return std::string(eol) + "\aNew mail for " + user + "@" + host_name() +
         "\a has arrived:" + eol + "----" + eol;
}

bool has(const std::vector<std::string> &v, const std::string &s)
{
  return std::find(v.begin(), v.end(), s) != v.end();
}

const char kMailbox[] =
    "From zed Mon Dec 21 08:00:00 2026\nFrom: zed\nSubject: old\n\nold body\n\n"
    "From ann@far.example Mon Dec 21 09:00:00 2026\n"
    "Received: from far.example\nFrom: Ann <ann@far.example>\n"
    "To: alice\nSubject: lunch \x1b[2J\n\nAt noon?\n\xe9t\xe9\n";

class MailpingdE2E : public ::testing::Test {
 protected:
  void SetUp() override
  {
    TS_REQUIRE(geteuid() == 0 && ts_can_unshare(),
               "needs root to make mount namespaces");
    ASSERT_EQ(0, mp_world_make(&w_));
  }
  void TearDown() override
  {
    mp_world_free(&w_);
  }
  // Starts the daemon with argv beside alice's mailbox of one message and
  // sends her notice; returns what a terminal that is told shows.
  std::string tell_alice(const std::vector<std::string> &argv = {"mailpingd"})
  {
    EXPECT_EQ(
        0, mp_world_mailbox(&w_, "alice", "From: x\n\nfor alice\n", MP_ALICE));
    EXPECT_EQ(0, mp_world_spawn(&w_, kBin, argv, true));
    EXPECT_EQ(0, mp_send(w_.port, "alice@0"));
    return notice("alice", "\r\n") + "From: x\r\nfor alice\r\n----\r\n";
  }
  struct shown {
    std::string line;
    std::string text;  // what the terminal shows; "" when it is not told
  };
  void expect_shown(std::initializer_list<shown> cases)
  {
    for (const shown &c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(c.text, mp_world_read(&w_, c.line, 300));
    }
  }
  mp_world w_;
};

TEST(MailpingdRows, DescriptorZeroMustBeASocket)
{
  ts_check_row(kBin, "mailpingd",
               {"stdin is a pipe",
                {},
                "",
                1,
                "",
                "mailpingd: getsockname: Socket operation on non-socket.\n"
                "mailpingd: it is started by the super-server (inetd) or by "
                "mailpingd.socket, with its UDP socket as standard input\n"});
}

TEST_F(MailpingdE2E, MissingSpoolIsFatal)
{
  ASSERT_EQ(0, mkdir((w_.dir + "/nospool").c_str(), 0755));
  ts_command command = mp_world_command(&w_);
  command.path = kBin;
  command.argv = {"mailpingd"};
  command.stdin_fd = w_.sock;
  command.binds.push_back({w_.dir + "/nospool", "/var/spool"});
  ts_result r = ts_run(command);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(std::vector<std::string>{"chdir: /var/spool/mail: No such file or "
                                     "directory"},
            mp_world_log(&w_, 200));
}

TEST_F(MailpingdE2E, NoticesOnEveryPermittedTerminalOfTheUser)
{
  std::string nl = mp_world_pty(&w_, MP_ALICE, 0720, OPOST | ONLCR, 0);
  std::string crnl = mp_world_pty(&w_, MP_ALICE, 0720, OPOST, ONLCR);
  std::string raw = mp_world_pty(&w_, MP_ALICE, 0720, ONLCR, OPOST);
  std::string denied = mp_world_pty(&w_, MP_ALICE, 0620, OPOST | ONLCR, 0);
  std::string bobs = mp_world_pty(&w_, MP_BOB, 0720, OPOST | ONLCR, 0);
  std::string ended = mp_world_pty(&w_, MP_ALICE, 0720, OPOST | ONLCR, 0);
  ASSERT_FALSE(ended.empty());
  // A regular file in the world's /dev, with the owner-execute bit.
  std::string notatty = w_.dir + "/dev/notatty";
  int fd = open(notatty.c_str(), O_WRONLY | O_CREAT, 0700);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(5, write(fd, "keep\n", 5));
  close(fd);
  ASSERT_EQ(
      0, mp_world_utmp(
             &w_, {
                      ts_utmp_record(USER_PROCESS, "alice", nl, "", 100),
                      ts_utmp_record(USER_PROCESS, "alice", crnl, "", 100),
                      ts_utmp_record(USER_PROCESS, "alice", raw, "", 100),
                      ts_utmp_record(USER_PROCESS, "alice", denied, "", 100),
                      ts_utmp_record(USER_PROCESS, "bob", bobs, "", 100),
                      ts_utmp_record(DEAD_PROCESS, "alice", ended, "", 100),
                      ts_utmp_record(USER_PROCESS, "alice", "../etc/shadow", "",
                                     100),
                      ts_utmp_record(USER_PROCESS, "alice", "notatty", "", 100),
                  }));
  ASSERT_EQ(0, mp_world_mailbox(&w_, "alice", kMailbox, MP_ALICE));
  long offset = strstr(kMailbox, "From ann") - kMailbox;
  // The records alone decide here: the ended session's terminal is still
  // alice's, and as a window of hers it would be told.
  ASSERT_EQ(0,
            mp_world_spawn(&w_, kBin, {"mailpingd", "--sessions-only"}, true));
  ASSERT_EQ(0, mp_send(w_.port, ""));  // ignored, no pause
  ASSERT_EQ(0, mp_send(w_.port, "no at sign"));
  ASSERT_EQ(0, mp_send(w_.port, "alice@" + std::to_string(offset)));

  // Every terminal shows "\r\n" line ends: where the terminal adds the
  // carriage return itself the daemon writes "\n" alone.
  const std::string want =
      notice("alice", "\r\n") +
      "From: Ann <ann@far.example>\r\nSubject: lunch [[2J\r\n"
      "At noon?\r\niti\r\n----\r\n";
  for (const std::string &line : {nl, crnl, raw}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(want, mp_world_read(&w_, line, 300));
  }
  for (const std::string &line : {denied, bobs, ended}) {
    SCOPED_TRACE(line);
    EXPECT_EQ("", mp_world_read(&w_, line, 50));
  }
  std::vector<std::string> log = mp_world_log(&w_, 100);
  EXPECT_TRUE(has(log, "'.' in \"/dev/../etc/shadow\""))
      << ::testing::PrintToString(log);
  FILE *f = fopen(notatty.c_str(), "r");
  char buf[16] = {};
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(5u, fread(buf, 1, sizeof buf, f));
  fclose(f);
  EXPECT_STREQ("keep\n", buf);

  ts_result r = mp_world_stop(&w_);
  EXPECT_EQ(SIGTERM, r.signal);
  EXPECT_EQ("", r.err);
}

TEST_F(MailpingdE2E, NoticeAloneWhenTheExcerptCannotBeRead)
{
  std::string a = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string c = mp_world_pty(&w_, 0, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(0, mp_world_utmp(
                   &w_, {ts_utmp_record(USER_PROCESS, "alice", a, "", 100),
                         ts_utmp_record(USER_PROCESS, "carol", c, "", 100)}));
  // Root's file under alice's name: alice may not read it.
  ASSERT_EQ(0, mp_world_mailbox(&w_, "alice", kMailbox, 0));
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));
  ASSERT_EQ(0, mp_send(w_.port, "alice@0"));
  ASSERT_EQ(0, mp_send(w_.port, "carol@0"));
  EXPECT_EQ(notice("alice", "\r\n"), mp_world_read(&w_, a, 300));
  // A user the password file does not know owns no terminal: nothing.
  EXPECT_EQ("", mp_world_read(&w_, c, 100));
  EXPECT_TRUE(has(mp_world_log(&w_, 100), "carol not in passwd file"));
  ts_result r = mp_world_stop(&w_);
  EXPECT_EQ("", r.err);
}

// A record of alice whose line is bob's terminal, directly or through a
// link in /dev, never shows alice's mail there; a link to a terminal of
// her own is fine.
TEST_F(MailpingdE2E, OnlyTerminalsTheUserOwns)
{
  std::string hers = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string linked = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string bobs = mp_world_pty(&w_, MP_BOB, 0700, OPOST | ONLCR, 0);
  std::string bobs2 = mp_world_pty(&w_, MP_BOB, 0700, OPOST | ONLCR, 0);
  ASSERT_FALSE(bobs2.empty());
  for (const auto &l :
       {std::make_pair("to-hers", linked), std::make_pair("to-bob", bobs2)})
    ASSERT_EQ(0, symlink(("/dev/" + l.second).c_str(),
                         (w_.dir + "/dev/" + l.first).c_str()));
  ASSERT_EQ(
      0, mp_world_utmp(
             &w_, {ts_utmp_record(USER_PROCESS, "alice", hers, "", 100),
                   ts_utmp_record(USER_PROCESS, "alice", bobs, "", 100),
                   ts_utmp_record(USER_PROCESS, "alice", "to-bob", "", 100),
                   ts_utmp_record(USER_PROCESS, "alice", "to-hers", "", 100)}));
  const std::string want = tell_alice();
  expect_shown({{hers, want}, {linked, want}, {bobs, ""}, {bobs2, ""}});
  EXPECT_EQ("", mp_world_stop(&w_).err);
}

// The real sd-login over a logind folder of the world's, as on a host whose
// logind alone knows the sessions (no login-records file): only the user's
// sessions on terminals of hers are told.
TEST_F(MailpingdE2E, SessionsFromLogindAlone)
{
  std::string a = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string b = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string closing = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string greeter = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string bobs = mp_world_pty(&w_, MP_BOB, 0700, OPOST | ONLCR, 0);
  ASSERT_FALSE(bobs.empty());
  const mp_session sessions[] = {
      {"1", MP_ALICE, "alice", "user", "active", a},
      {"2", MP_ALICE, "alice", "user", "online", "/dev/" + b},
      {"3", MP_ALICE, "alice", "user", "closing", closing},
      {"4", MP_ALICE, "alice", "greeter", "active", greeter},
      {"5", MP_ALICE, "alice", "user", "active", ""},
      {"6", MP_ALICE, "alice", "user", "active", bobs},
      {"7", MP_ALICE, "alice", "user", "active", "../etc/shadow"},
  };
  for (const mp_session &session : sessions)
    ASSERT_EQ(0, mp_world_session(&w_, session));
  // The sessions alone decide: as windows of alice's, the terminals of the
  // sessions left out would be told.
  const std::string want = tell_alice({"mailpingd", "--sessions-only"});
  expect_shown(
      {{a, want}, {b, want}, {closing, ""}, {greeter, ""}, {bobs, ""}});
  std::vector<std::string> log = mp_world_log(&w_, 100);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("sessions from logind", log.front());
  EXPECT_TRUE(has(log, "'.' in \"/dev/../etc/shadow\""))
      << ::testing::PrintToString(log);
  EXPECT_EQ("", mp_world_stop(&w_).err);
}

// Terminal windows: alice's pseudo-terminals that no session names are
// told when she opted in, the notice with owner-execute, two bells with
// group-execute alone; a terminal that a session names too is told once.
// --sessions-only turns the windows off.
TEST_F(MailpingdE2E, TerminalWindowsOfTheUserAreTold)
{
  std::string session = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string window = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string bell = mp_world_pty(&w_, MP_ALICE, 0610, OPOST | ONLCR, 0);
  std::string quiet = mp_world_pty(&w_, MP_ALICE, 0600, OPOST | ONLCR, 0);
  std::string bobs = mp_world_pty(&w_, MP_BOB, 0700, OPOST | ONLCR, 0);
  ASSERT_FALSE(bobs.empty());
  ASSERT_EQ(0, mp_world_utmp(&w_, {ts_utmp_record(USER_PROCESS, "alice",
                                                  session, "", 100)}));
  struct {
    std::vector<std::string> argv;
    bool windows;
  } cases[] = {{{"mailpingd"}, true},
               {{"mailpingd", "--sessions-only"}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.windows);
    const std::string want = tell_alice(c.argv);
    expect_shown({{session, want},
                  {window, c.windows ? want : ""},
                  {bell, c.windows ? "\a\a" : ""},
                  {quiet, ""},
                  {bobs, ""}});
    EXPECT_EQ("", mp_world_stop(&w_).err);
  }
}

// A session file that would block sd-login, a FIFO itself or a link to
// one, is skipped: the daemon goes on telling the other sessions.  Each
// case starts a daemon of its own; a blocked one would show nothing.
TEST_F(MailpingdE2E, ASessionFileThatWouldBlockIsSkipped)
{
  std::string t = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(
      0, mp_world_session(&w_, {"1", MP_ALICE, "alice", "user", "active", t}));
  const std::string sessions = w_.dir + "/run/systemd/sessions/";
  const std::string fifo = w_.dir + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct {
    const char *name;
    std::function<int()> make;
  } cases[] = {
      {"a FIFO in the folder",
       [&] { return mkfifo((sessions + "c9").c_str(), 0600); }},
      {"a link to a FIFO",
       [&] { return symlink(fifo.c_str(), (sessions + "c9").c_str()); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink((sessions + "c9").c_str());
    ASSERT_EQ(0, c.make());
    ASSERT_EQ(0, mp_world_mailbox(&w_, "alice", "From: x\n\nhi\n", MP_ALICE));
    ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));
    ASSERT_EQ(0, mp_send(w_.port, "alice@0"));
    EXPECT_EQ(notice("alice", "\r\n") + "From: x\r\nhi\r\n----\r\n",
              mp_world_read(&w_, t, 300));
    mp_world_log(&w_, 100);
    EXPECT_EQ("", mp_world_stop(&w_).err);
  }
}

// Both sources, as on a host whose terminal windows register only in the
// file: what either names is told, and a terminal both name once.
TEST_F(MailpingdE2E, SessionsFromLogindAndTheFile)
{
  std::string both = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string file = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string logind = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  ASSERT_FALSE(logind.empty());
  ASSERT_EQ(
      0, mp_world_utmp(&w_,
                       {ts_utmp_record(USER_PROCESS, "alice", both, "", 100),
                        ts_utmp_record(USER_PROCESS, "alice", file, "", 100)}));
  ASSERT_EQ(0, mp_world_session(
                   &w_, {"1", MP_ALICE, "alice", "user", "active", both}));
  ASSERT_EQ(0, mp_world_session(
                   &w_, {"2", MP_ALICE, "alice", "user", "active", logind}));
  const std::string want = tell_alice();
  expect_shown({{both, want}, {file, want}, {logind, want}});
  std::vector<std::string> log = mp_world_log(&w_, 100);
  EXPECT_EQ(std::vector<std::string>{"sessions from logind and /var/run/utmp"},
            log);
  EXPECT_EQ("", mp_world_stop(&w_).err);
}

// Sends count datagrams, the texts in turn, and samples the daemon's live
// children all along; returns the most seen at once.
size_t flood(mp_world *w, int count, const std::vector<std::string> &texts)
{
  size_t most = 0;
  for (int i = 0; i < count; i++) {
    mp_send(w->port, texts[static_cast<size_t>(i) % texts.size()]);
    if (i % 50 == 0) most = std::max(most, mp_world_live_children(w).size());
  }
  usleep(200000);
  return std::max(most, mp_world_live_children(w).size());
}

// Ends the daemon's children by their ids (the stuck ones would wait for
// their alarms), then the daemon.
void stop_all(mp_world *w)
{
  for (pid_t kid : mp_world_live_children(w)) kill(kid, SIGKILL);
  mp_world_stop(w);
}

// A terminal that takes no output and a flood of datagrams for its user:
// one child waits on it, and the daemon goes on serving a free terminal.
TEST_F(MailpingdE2E, AFloodForAStuckTerminalHoldsOneChild)
{
  std::string stuck = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string free_tty = mp_world_pty(&w_, MP_BOB, 0700, OPOST | ONLCR, 0);
  ASSERT_FALSE(free_tty.empty());
  ASSERT_EQ(0, tcflow(mp_world_find_pty(&w_, stuck)->slave, TCOOFF));
  ASSERT_EQ(0,
            mp_world_utmp(
                &w_, {ts_utmp_record(USER_PROCESS, "alice", stuck, "", 100),
                      ts_utmp_record(USER_PROCESS, "bob", free_tty, "", 100)}));
  ASSERT_EQ(0, mp_world_mailbox(&w_, "bob", "From: x\n\nhello bob\n", MP_BOB));
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));
  usleep(100000);
  EXPECT_EQ(1u, flood(&w_, 3000, {"alice@0"}));
  ASSERT_EQ(0, mp_send(w_.port, "bob@0"));
  EXPECT_EQ(notice("bob", "\r\n") + "From: x\r\nhello bob\r\n----\r\n",
            mp_world_read(&w_, free_tty, 300));
  EXPECT_EQ(1u, mp_world_live_children(&w_).size());
  stop_all(&w_);
}

// More stuck terminals than the daemon forks children for, a line with a
// full stop and a user the password file does not know: the children stop
// at the cap, and each kind of line comes a burst of five times.
TEST_F(MailpingdE2E, ChildrenStopAtTheCapAndLinesAreRateLimited)
{
  const int cap = NOTICE_CHILDREN;
  std::vector<struct utmp> recs;
  for (int i = 0; i < cap + 4; i++) {
    std::string line = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(0, tcflow(mp_world_find_pty(&w_, line)->slave, TCOOFF));
    recs.push_back(ts_utmp_record(USER_PROCESS, "alice", line, "", 100));
  }
  std::string c = mp_world_pty(&w_, 0, 0700, OPOST | ONLCR, 0);
  recs.push_back(
      ts_utmp_record(USER_PROCESS, "alice", "../etc/shadow", "", 100));
  recs.push_back(ts_utmp_record(USER_PROCESS, "carol", c, "", 100));
  ASSERT_EQ(0, mp_world_utmp(&w_, recs));
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));
  usleep(100000);
  EXPECT_EQ(static_cast<size_t>(cap), flood(&w_, 400, {"alice@0", "carol@0"}));

  std::vector<std::string> log = mp_world_log(&w_, 300);
  auto count = [&](const std::string &text) {
    return std::count(log.begin(), log.end(), text);
  };
  EXPECT_EQ(5, count("'.' in \"/dev/../etc/shadow\""))
      << ::testing::PrintToString(log);
  EXPECT_EQ(5, count("carol not in passwd file"));
  long cap_lines =
      std::count_if(log.begin(), log.end(), [&](const std::string &l) {
        return l.rfind(std::to_string(cap) +
                           " notices under way: alice on /dev/pts/",
                       0) == 0;
      });
  EXPECT_EQ(5, cap_lines);
  // The start-up's line of the sources, then the fifteen above.
  EXPECT_EQ("sessions from /var/run/utmp", log.front());
  EXPECT_EQ(16u, log.size()) << ::testing::PrintToString(log);
  stop_all(&w_);
}

// Started by the service manager, the daemon says when it serves.
TEST_F(MailpingdE2E, TellsTheServiceManagerWhenReady)
{
  std::string name = "@mailpingd-e2e-" + std::to_string(getpid());
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path + 1, name.data() + 1, name.size() - 1);
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&a),
                    static_cast<socklen_t>(
                        offsetof(struct sockaddr_un, sun_path) + name.size())));
  ASSERT_EQ(0, mp_world_utmp(&w_, {}));
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true,
                              {{"NOTIFY_SOCKET", name}}));
  struct pollfd p = {s, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000)) << "no word from the daemon within 5 s";
  char buf[64] = {};
  EXPECT_EQ(7, recv(s, buf, sizeof buf - 1, 0));
  EXPECT_STREQ("READY=1", buf);
  close(s);
  EXPECT_EQ("", mp_world_stop(&w_).err);
}

// The real procmail, run as alice with its notices aimed at the daemon
// (COMSAT in her recipe), sends the path form of the file it delivered
// into: a folder file, a Maildir message at offset 0, the spool mailbox.
// Each of two messages is shown from its own start.  Procmail is a peer
// that no host needs: without it the test skips, under CI too.
TEST_F(MailpingdE2E, MailDeliveredByProcmailIsAnnounced)
{
  if (access("/usr/bin/procmail", X_OK) != 0)
    GTEST_SKIP() << "procmail is not installed here (Debian package procmail)";
  std::string t = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(0, mp_world_utmp(
                   &w_, {ts_utmp_record(USER_PROCESS, "alice", t, "", 100)}));
  ASSERT_EQ(0, mp_world_mailbox(&w_, "alice", kMailbox, MP_ALICE));
  const std::string home = mp_world_home(&w_, MP_ALICE);
  ASSERT_EQ(0, mkdir((home + "/Mail").c_str(), 0700));
  ASSERT_EQ(0, chown((home + "/Mail").c_str(), MP_ALICE, MP_ALICE));
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));
  struct {
    const char *name;
    const char *recipe;
    const char *end;  // what procmail puts after the message
  } cases[] = {
      {"a folder file", ":0:\n$HOME/Mail/inbox\n", "\r\n"},
      {"a Maildir", ":0\n$HOME/Maildir/\n", ""},
      {"the spool", ":0\n/var/spool/mail/alice\n", "\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string rc = home + "/procmailrc";
    ASSERT_EQ(0, ts_write_file(rc, "COMSAT=" + std::to_string(w_.port) +
                                       "@127.0.0.1\n" + c.recipe));
    for (const char *subject : {"the report", "the answer"}) {
      ts_command command = mp_world_command(&w_);
      command.path = "/usr/bin/setpriv";
      command.argv = {"setpriv",
                      "--reuid=" + std::to_string(MP_ALICE),
                      "--regid=" + std::to_string(MP_ALICE),
                      "--clear-groups",
                      "/usr/bin/procmail",
                      "-m",
                      rc};
      command.input = std::string(
                          "From bob@near.example Mon Dec 21 10:00:00 "
                          "2026\nFrom: Bob <bob@near.example>\n"
                          "Subject: ") +
                      subject + "\nTo: alice\n\nHere it is.\n";
      ts_result r = ts_run(command);
      ASSERT_EQ(0, r.status) << r.err;
      EXPECT_EQ(notice("alice", "\r\n") +
                    "From: Bob <bob@near.example>\r\nSubject: " + subject +
                    "\r\nHere it is.\r\n" + c.end + "----\r\n",
                mp_world_read(&w_, t, 300))
          << subject;
    }
  }
  for (const std::string &line : mp_world_log(&w_, 100))
    EXPECT_EQ(std::string::npos, line.find("refused")) << line;
}

// The recipe the package ships, as a user copies it, with its biff
// service moved to the test's port: a list's mail is filed into the
// folder file, the rest into the Maildir, and each is told.
TEST_F(MailpingdE2E, TheShippedRecipeFilesAndTells)
{
  if (access("/usr/bin/procmail", X_OK) != 0)
    GTEST_SKIP() << "procmail is not installed here (Debian package procmail)";
  std::string t = mp_world_pty(&w_, MP_ALICE, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(0, mp_world_utmp(
                   &w_, {ts_utmp_record(USER_PROCESS, "alice", t, "", 100)}));
  const std::string home = mp_world_home(&w_, MP_ALICE);
  ASSERT_EQ(0, mkdir((home + "/Mail").c_str(), 0700));
  ASSERT_EQ(0, chown((home + "/Mail").c_str(), MP_ALICE, MP_ALICE));
  FILE *f = fopen(MAILPINGD_PROCMAILRC, "r");
  ASSERT_NE(nullptr, f);
  std::string rc;
  char buf[4096];
  while (fgets(buf, sizeof buf, f) != nullptr)
    rc += strncmp(buf, "COMSAT=512@", 11) == 0
              ? "COMSAT=" + std::to_string(w_.port) + "@127.0.0.1\n"
              : std::string(buf);
  fclose(f);
  ASSERT_NE(std::string::npos, rc.find("COMSAT=" + std::to_string(w_.port)));
  ASSERT_EQ(0, ts_write_file(home + "/.procmailrc", rc));
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));
  struct {
    const char *header;
    const char *file;  // where the message must be filed
  } cases[] = {
      {"List-Id: <announce.example.org>\n", "/Mail/announce"},
      {"", "/Maildir/new"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    ts_command command = mp_world_command(&w_);
    command.path = "/usr/bin/setpriv";
    command.argv = {"setpriv", "--reuid=" + std::to_string(MP_ALICE),
                    "--regid=" + std::to_string(MP_ALICE), "--clear-groups",
                    "/usr/bin/procmail"};
    command.env = {{"HOME", home}, {"LOGNAME", "alice"}};
    command.input = std::string("From ann@far Mon Dec 21 10:00:00 2026\n") +
                    c.header + "From: Ann\nSubject: news\n\nHello.\n";
    ts_result r = ts_run(command);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0, access((home + c.file).c_str(), F_OK));
    std::string shown = mp_world_read(&w_, t, 300);
    EXPECT_EQ(0u, shown.find(notice("alice", "\r\n") +
                             "From: Ann\r\nSubject: news\r\nHello.\r\n"))
        << shown;
  }
}

// Ids of the processes whose command is mailpingd among pid's children.
std::vector<pid_t> mailpingd_children(pid_t pid)
{
  std::vector<pid_t> found;
  for (const ts_proc_entry &e : ts_children(pid)) {
    pid_t kid = e.pid;
    FILE *f = fopen(("/proc/" + std::to_string(kid) + "/comm").c_str(), "r");
    if (f == nullptr) continue;
    char buf[64] = {};
    if (fgets(buf, sizeof buf, f) != nullptr && strcmp(buf, "mailpingd\n") == 0)
      found.push_back(kid);
    fclose(f);
  }
  return found;
}

bool port_taken(int port, const char *addr)
{
  struct sockaddr_storage ss;
  socklen_t len = mp_sockaddr(addr, port, &ss);
  int s = socket(ss.ss_family, SOCK_DGRAM, 0);
  bool taken = bind(s, reinterpret_cast<sockaddr *>(&ss), len) != 0 &&
               errno == EADDRINUSE;
  close(s);
  return taken;
}

// The example lines this build installs, with the test's port for "biff"
// and the built daemon for the installed one.
std::string example_conf(int port)
{
  std::string out;
  FILE *f = fopen(MAILPINGD_INETD_EXAMPLE, "r");
  if (f == nullptr) return "";
  char line[1024];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#' || line[0] == '\n') continue;
    std::vector<std::string> fields;
    for (char *tok = strtok(line, " \t\n"); tok; tok = strtok(nullptr, " \t\n"))
      fields.push_back(tok);
    if (fields.size() != 7) return "";
    size_t colon = fields[0].rfind(':');
    if (colon == std::string::npos || fields[0].substr(colon) != ":biff")
      return "";
    fields[0] = fields[0].substr(0, colon + 1) + std::to_string(port);
    fields[5] = kBin;
    for (const std::string &field : fields) out += field + " ";
    out += "\n";
  }
  fclose(f);
  return out;
}

// The super-server, with the example lines this build installs: one
// daemon on 127.0.0.1 and one on ::1, and no other address.
TEST_F(MailpingdE2E, StartedByTheSuperServer)
{
  TS_REQUIRE(access("/usr/sbin/inetd", X_OK) == 0,
             "needs inetd (Debian package openbsd-inetd)");
  std::string t = mp_world_pty(&w_, MP_BOB, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(
      0, mp_world_utmp(&w_, {ts_utmp_record(USER_PROCESS, "bob", t, "", 100)}));
  ASSERT_EQ(0, mp_world_mailbox(&w_, "bob", "From: x\n\nhello bob\n", MP_BOB));
  // The super-server binds the port itself: free the world's.
  int port = w_.port;
  close(w_.sock);
  w_.sock = -1;
  ASSERT_FALSE(port_taken(port, "::1"))
      << "port " << port << " is taken on ::1";
  std::string lines = example_conf(port);
  ASSERT_EQ("127.0.0.1:" + std::to_string(port) + " dgram udp wait root " +
                kBin + " mailpingd \n[::1]:" + std::to_string(port) +
                " dgram udp6 wait root " + kBin + " mailpingd \n",
            lines);
  std::string conf = w_.dir + "/inetd.conf";
  FILE *f = fopen(conf.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs(lines.c_str(), f);
  fclose(f);
  ASSERT_EQ(
      0, mp_world_spawn(&w_, "/usr/sbin/inetd", {"inetd", "-i", conf}, false));
  for (int i = 0;
       i < 200 && !(port_taken(port, "127.0.0.1") && port_taken(port, "::1"));
       i++)
    usleep(10000);
  ASSERT_TRUE(port_taken(port, "127.0.0.1") && port_taken(port, "::1"))
      << "inetd did not bind both addresses within 2 s";

  const std::string want =
      notice("bob", "\r\n") + "From: x\r\nhello bob\r\n----\r\n";
  ASSERT_EQ(0, mp_send(port, "bob@0"));
  EXPECT_EQ(want, mp_world_read(&w_, t, 300));
  // One daemon serves the next datagram too.
  std::vector<pid_t> daemons = mailpingd_children(w_.proc.pid);
  ASSERT_EQ(1u, daemons.size());
  ASSERT_EQ(0, mp_send(port, "bob@0"));
  EXPECT_EQ(want, mp_world_read(&w_, t, 300));
  EXPECT_EQ(daemons, mailpingd_children(w_.proc.pid));
  // The IPv6 line starts a daemon of its own.
  ASSERT_EQ(0, mp_send(port, "bob@0", "::1"));
  EXPECT_EQ(want, mp_world_read(&w_, t, 300));
  std::vector<pid_t> both = mailpingd_children(w_.proc.pid);
  EXPECT_EQ(2u, both.size());
  for (pid_t d : both) kill(d, SIGTERM);
  ts_result r = mp_world_stop(&w_);
  EXPECT_FALSE(r.timed_out);
}

// The one test in real time: the daemon leaves by itself two minutes after
// start when no datagram comes.
TEST(MailpingdSlow, ExitsAfterTwoIdleMinutes)
{
  TS_REQUIRE(geteuid() == 0 && ts_can_unshare(),
             "needs root to make mount namespaces");
  mp_world w;
  ASSERT_EQ(0, mp_world_make(&w));
  ASSERT_EQ(0, mp_world_utmp(&w, {}));
  // Timed by the wall clock, as the daemon counts: a step of that clock
  // (a machine resumed from a snapshot) then moves both alike.
  struct timespec t0, t1;
  clock_gettime(CLOCK_REALTIME, &t0);
  ts_command command = mp_world_command(&w);
  command.path = kBin;
  command.argv = {"mailpingd"};
  command.stdin_fd = w.sock;
  command.timeout_ms = 150000;
  ts_result r = ts_run(command);
  clock_gettime(CLOCK_REALTIME, &t1);
  double s = static_cast<double>(t1.tv_sec - t0.tv_sec) +
             static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
  EXPECT_EQ(0, r.status);
  EXPECT_FALSE(r.timed_out);
  EXPECT_GE(s, 119.5);
  EXPECT_LE(s, 136.0);
  mp_world_free(&w);
}

// Sends "alice@0" once a second until what line shows is (or is not) a
// notice, 20 seconds at most; returns whether it came to be.
bool told_within_20s(mp_world *w, const std::string &line, bool want_notice)
{
  for (int i = 0; i < 20; i++) {
    if (mp_send(w->port, "alice@0") != 0) return false;
    bool shown = !mp_world_read(w, line, 1000).empty();
    if (shown == want_notice) return true;
  }
  return false;
}

// In real time, with logind alone: a session begun after the start is told
// after the next tick, and one ended is no longer told.
TEST(MailpingdSlow, LogindChangesAreSeenAtTheNextTick)
{
  TS_REQUIRE(geteuid() == 0 && ts_can_unshare(),
             "needs root to make mount namespaces");
  mp_world w;
  ASSERT_EQ(0, mp_world_make(&w));
  std::string first = mp_world_pty(&w, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string later = mp_world_pty(&w, MP_ALICE, 0700, OPOST | ONLCR, 0);
  ASSERT_FALSE(later.empty());
  ASSERT_EQ(0, mp_world_session(
                   &w, {"1", MP_ALICE, "alice", "user", "active", first}));
  ASSERT_EQ(0, mp_world_mailbox(&w, "alice", "From: x\n\nhi\n", MP_ALICE));
  // The sessions alone: as windows of alice's, both would be told.
  ASSERT_EQ(0,
            mp_world_spawn(&w, kBin, {"mailpingd", "--sessions-only"}, true));
  EXPECT_TRUE(told_within_20s(&w, first, true));
  ASSERT_EQ(0, mp_world_session(
                   &w, {"2", MP_ALICE, "alice", "user", "active", later}));
  EXPECT_TRUE(told_within_20s(&w, later, true)) << "the new session";
  ASSERT_EQ(0, mp_world_end_session(&w, "1"));
  // Drained of the notices sent so far, the first terminal stays quiet.
  EXPECT_TRUE(told_within_20s(&w, first, false)) << "the ended session";
  mp_world_free(&w);
}

// In real time: a terminal window opened after the start is told after
// the next tick, though no session names it.
TEST(MailpingdSlow, AWindowOpenedLaterIsToldAfterTheNextTick)
{
  TS_REQUIRE(geteuid() == 0 && ts_can_unshare(),
             "needs root to make mount namespaces");
  mp_world w;
  ASSERT_EQ(0, mp_world_make(&w));
  ASSERT_EQ(0, mp_world_mailbox(&w, "alice", "From: x\n\nhi\n", MP_ALICE));
  std::string first = mp_world_pty(&w, MP_ALICE, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(0, mp_world_spawn(&w, kBin, {"mailpingd"}, true));
  // The daemon serves, its windows read, before the next one opens.
  ASSERT_TRUE(told_within_20s(&w, first, true));
  std::string later = mp_world_pty(&w, MP_ALICE, 0700, OPOST | ONLCR, 0);
  ASSERT_FALSE(later.empty());
  EXPECT_TRUE(told_within_20s(&w, later, true));
  mp_world_free(&w);
}

}  // namespace
