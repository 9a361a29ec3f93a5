#include "mailpingd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ci.h"
#include "mailpingd_testutil.h"
#include "pty.h"
#include "utmp_file.h"

namespace {

class MailpingdTest : public mp_fixture {
 protected:
  void TearDown() override
  {
    if (sock_ >= 0) close(sock_);
    if (sender_ >= 0) close(sender_);
    mp_fixture::TearDown();
  }

  // Rewrites utmp with n user sessions and sets its modification time.
  void write_utmp(int n, time_t mtime)
  {
    std::vector<struct utmp> recs;
    for (int i = 0; i < n; i++)
      recs.push_back(ts_utmp_record(USER_PROCESS, "u" + std::to_string(i),
                                    "pts/" + std::to_string(i), "", 100));
    ASSERT_EQ(0, ts_utmp_write(host_.utmp_path, recs));
    set_mtime(mtime);
  }
  void set_mtime(time_t mtime)
  {
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, host_.utmp_path, ts, 0));
  }

  // A UDP socket on loopback as the daemon's, and a sender aimed at it.
  void open_sockets()
  {
    sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(sock_, reinterpret_cast<sockaddr *>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(sock_, reinterpret_cast<sockaddr *>(&a), &len);
    sender_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(sender_, reinterpret_cast<sockaddr *>(&a), sizeof a));
    host_.sock_fd = sock_;
  }
  void send_text(const std::string &s)
  {
    ASSERT_EQ(static_cast<ssize_t>(s.size()),
              send(sender_, s.data(), s.size(), 0));
  }
  // One pass of the loop, once the datagram sent has arrived; a lost one
  // fails instead of blocking.
  mailpingd_pass receive()
  {
    if (!mp_readable(sock_, 2000)) {
      ADD_FAILURE() << "no datagram arrived within 2 s";
      return MAILPINGD_RECV_ERROR;
    }
    return mailpingd_receive_once();
  }

  int sock_ = -1, sender_ = -1;
};

TEST_F(MailpingdTest, IdleExitAfter120SecondsAtTheTick)
{
  const time_t t0 = nt_f.now;
  struct {
    time_t idle;
    int status;
  } cases[] = {{0, -1}, {119, -1}, {120, 0}, {135, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.idle);
    mp_f.alarms.clear();
    nt_f.now = t0 + c.idle;
    EXPECT_EQ(c.status, mailpingd_tick(SIGALRM));
    // Going on means the next alarm is armed; exiting arms nothing.
    EXPECT_EQ(
        c.status < 0 ? std::vector<unsigned>{15} : std::vector<unsigned>{},
        mp_f.alarms);
  }
}

TEST_F(MailpingdTest, ADatagramEvery100SecondsKeepsItRunning)
{
  write_utmp(1, 5000);
  mailpingd_tick(SIGALRM);
  open_sockets();
  const time_t t0 = nt_f.now;
  time_t exit_at = 0;
  for (time_t t = 5; t <= 600 && exit_at == 0; t += 5) {
    nt_f.now = t0 + t;
    if (t % 100 == 0 && t <= 300) {
      send_text("nobody@0");
      EXPECT_EQ(MAILPINGD_HANDLED, receive());
    }
    if (t % 15 == 0 && mailpingd_tick(SIGALRM) == 0) exit_at = t;
  }
  // The last datagram at 300: idle from 420 on, seen at that tick.
  EXPECT_EQ(420, exit_at);
}

TEST_F(MailpingdTest, ReloadsOnlyWhenTheModificationTimeAdvances)
{
  write_utmp(2, 5000);
  EXPECT_EQ(-1, mailpingd_tick(SIGALRM));
  EXPECT_EQ(2, mailpingd_g.session_count);
  EXPECT_EQ(5000, mailpingd_g.utmp_mtime);
  EXPECT_STREQ("u1", mailpingd_g.session_cache[1].ut_user);

  // Changed within the same second: not seen.
  write_utmp(3, 5000);
  mailpingd_tick(SIGALRM);
  EXPECT_EQ(2, mailpingd_g.session_count);
  // Nor when the time goes back.
  set_mtime(4999);
  mailpingd_tick(SIGALRM);
  EXPECT_EQ(2, mailpingd_g.session_count);
  set_mtime(5001);
  mailpingd_tick(SIGALRM);
  EXPECT_EQ(3, mailpingd_g.session_count);
}

TEST_F(MailpingdTest, CacheGrowsWithTenSpareRecordsAndNeverShrinks)
{
  struct {
    int records;
    int32_t bytes;
    int reallocs;
  } steps[] = {
      {4, 14 * 384, 1},   // first load: the size plus ten records
      {14, 14 * 384, 1},  // ten more fit in the spare room
      {15, 25 * 384, 2},  // one past: grows again
      {1, 25 * 384, 2},   // shrinking keeps the block, recounts
  };
  time_t mtime = 6000;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.records);
    write_utmp(s.records, ++mtime);
    mailpingd_tick(SIGALRM);
    EXPECT_EQ(s.records, mailpingd_g.session_count);
    EXPECT_EQ(s.bytes, mailpingd_g.cache_bytes);
    EXPECT_EQ(s.reallocs, mp_f.reallocs);
  }
}

TEST_F(MailpingdTest, EmptyUtmpAllocatesNothingAndDatagramsAreDropped)
{
  write_utmp(0, 7000);
  mailpingd_tick(SIGALRM);
  EXPECT_EQ(0, mailpingd_g.session_count);
  EXPECT_EQ(nullptr, mailpingd_g.session_cache);
  EXPECT_EQ(0, mp_f.reallocs);

  open_sockets();
  nt_f.now += 50;
  for (const char *text : {"u0@0", ""}) {
    send_text(text);
    EXPECT_EQ(MAILPINGD_NO_CACHE, receive());
  }
  // A dropped datagram is no activity: the idle exit is not put off.
  nt_f.now = mailpingd_g.last_activity + 120;
  EXPECT_EQ(0, mailpingd_tick(SIGALRM));
}

TEST_F(MailpingdTest, FailuresOfTheTick)
{
  // No utmp: the cache stays; the debug build says why.
  mailpingd_g.notice.debug_mode = 1;
  EXPECT_EQ(-1, mailpingd_tick(SIGALRM));
  EXPECT_EQ(std::vector<std::string>{"7 fstat of utmp failed: No such file or "
                                     "directory\n"},
            nt_f.log);
  nt_f.log.clear();
  EXPECT_EQ(-1, mailpingd_tick(SIGUSR1));
  EXPECT_EQ(std::vector<std::string>{"7 wild signal 10\n"}, nt_f.log);

  mailpingd_g.notice.debug_mode = 0;
  nt_f.log.clear();
  mailpingd_tick(SIGUSR1);
  EXPECT_TRUE(nt_f.log.empty());

  write_utmp(3, 8000);
  mp_f.fail_realloc = true;
  EXPECT_EQ(1, mailpingd_tick(SIGALRM));
  EXPECT_EQ(std::vector<std::string>{"3 malloc failed: Cannot allocate memory"},
            nt_f.log);
}

TEST_F(MailpingdTest, DatagramIsCutAt99BytesAndHandledWithAlarmBlocked)
{
  write_utmp(0, 1);
  std::vector<struct utmp> recs = {
      ts_utmp_record(USER_PROCESS, std::string(32, 'x'), "pts/1", "", 1)};
  ASSERT_EQ(0, ts_utmp_write(host_.utmp_path, recs));
  set_mtime(9000);
  mailpingd_tick(SIGALRM);
  open_sockets();

  // The at sign is byte 100: cut off, so no at sign is left.
  send_text(std::string(99, 'x') + "@5");
  EXPECT_EQ(MAILPINGD_HANDLED, receive());
  EXPECT_TRUE(nt_f.notices.empty());
  // Byte 99 is the at sign: the offset's digits are cut off.
  send_text(std::string(98, 'x') + "@5" + std::string(50, '7'));
  nt_f.now += 3;
  EXPECT_EQ(MAILPINGD_HANDLED, receive());
  EXPECT_EQ((std::vector<nt_notice>{{"pts/1", std::string(32, 'x'), 0}}),
            nt_f.notices);
  EXPECT_EQ(nt_f.now, mailpingd_g.last_activity);
  EXPECT_FALSE(nt_f.signals_open_in_notify);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGALRM));
}

// The path form is received whole up to 1,100 bytes; one byte more and
// its path is never opened.
TEST_F(MailpingdTest, PathFormIsTakenWholeUpTo1100Bytes)
{
  struct passwd *me = getpwuid(geteuid());
  ASSERT_NE(nullptr, me);
  const std::string user = me->pw_name;
  ASSERT_EQ(
      0, ts_utmp_write(host_.utmp_path,
                       {ts_utmp_record(USER_PROCESS, user, "pts/1", "", 1)}));
  set_mtime(9000);
  mailpingd_tick(SIGALRM);
  open_sockets();
  const std::string spool = dir_ + "/spool";
  ASSERT_EQ(0, mkdir(spool.c_str(), 0755));
  ASSERT_EQ(0, ts_write_file(spool + "/box", "From: a\n\nb\n"));
  // Leading zeros of the offset leave room for a path of 1,023 bytes.
  std::string head = user + "@" + std::string(75 - user.size(), '0') + ":";
  std::string path = spool + "/" +
                     std::string(NOTICE_PATH_MAX - spool.size() - 4, '/') +
                     "box";
  ASSERT_EQ(size_t{NOTICE_DATAGRAM_MAX}, head.size() + path.size());
  send_text(head + path);
  EXPECT_EQ(MAILPINGD_HANDLED, receive());
  send_text(head + path + "/");
  EXPECT_EQ(MAILPINGD_HANDLED, receive());
  EXPECT_EQ((std::vector<nt_notice>{{"pts/1", user, 0, NOTICE_FROM_FILE, path},
                                    {"pts/1", user, 0, NOTICE_FROM_NONE}}),
            nt_f.notices);
  EXPECT_EQ(std::vector<std::string>{"37 mail path of " + user +
                                     " refused: longer than 1023 bytes"},
            nt_f.log);
}

// The windows are read at a tick, and again only when the pseudo-terminals
// have changed: one opened after the start, or given to another user, is
// seen at the next tick.  The terminals' folder is the test's own, with
// character devices made in its "pts/".
TEST_F(MailpingdTest, WindowsAreReadAgainWhenTheyChange)
{
  struct passwd *nobody = getpwnam("nobody");
  TS_REQUIRE(geteuid() == 0 && nobody != nullptr,
             "needs root and the user nobody to make devices");
  const uid_t nobody_uid = nobody->pw_uid;
  const std::string dev = dir_ + "/dev/", pts = dev + "pts/";
  ASSERT_EQ(0, mkdir(dev.c_str(), 0755));
  ASSERT_EQ(0, mkdir(pts.c_str(), 0755));
  host_.notice.dev_dir = dev.c_str();
  host_.windows = true;
  auto make = [&](const char *name, uid_t owner) {
    std::string path = pts + name;
    ASSERT_EQ(0, mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)));
    ASSERT_EQ(0, chown(path.c_str(), owner, 0));
  };
  auto windows = [] {
    std::vector<std::string> got;
    for (int32_t i = 0; i < mailpingd_g.window_count; i++)
      got.push_back(lt_user_on_line(mailpingd_g.windows[i]));
    std::sort(got.begin(), got.end());
    return got;
  };
  make("1", 0);
  make("2", nobody_uid);
  ASSERT_EQ(0, ts_write_file(pts + "3", ""));  // no device
  ASSERT_EQ(0, symlink("1", (pts + "4").c_str()));
  ASSERT_EQ(0, mkfifo((pts + "5").c_str(), 0600));
  make("ptmx", 0);  // not a terminal's number
  mailpingd_tick(SIGALRM);
  EXPECT_EQ((std::vector<std::string>{"nobody on pts/2", "root on pts/1"}),
            windows());
  // Nothing changed: the list is not made again.
  const int32_t kept = mailpingd_g.window_count;
  mailpingd_g.window_count = 0;
  nt_f.now += 15;
  mailpingd_tick(SIGALRM);
  EXPECT_EQ(0, mailpingd_g.window_count);
  mailpingd_g.window_count = kept;

  struct {
    const char *name;
    std::function<void()> change;
    std::vector<std::string> want;
  } steps[] = {
      {"a window opened",
       [&] { make("9", nobody_uid); },
       {"nobody on pts/2", "nobody on pts/9", "root on pts/1"}},
      {"a window given to another user",
       [&] { EXPECT_EQ(0, chown((pts + "1").c_str(), nobody_uid, 0)); },
       {"nobody on pts/1", "nobody on pts/2", "nobody on pts/9"}},
      {"a window closed",
       [&] { EXPECT_EQ(0, unlink((pts + "2").c_str())); },
       {"nobody on pts/1", "nobody on pts/9"}},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    nt_f.now += 15;
    mailpingd_tick(SIGALRM);
    EXPECT_EQ(step.want, windows());
  }

  // A datagram while only windows are known is taken.
  open_sockets();
  send_text("nobody@3");
  EXPECT_EQ(MAILPINGD_HANDLED, receive());
  std::sort(nt_f.notices.begin(), nt_f.notices.end(),
            [](const nt_notice &a, const nt_notice &b) {
              return a.line < b.line;  // in the folder's order
            });
  EXPECT_EQ(
      (std::vector<nt_notice>{{"pts/1", "nobody", 3}, {"pts/9", "nobody", 3}}),
      nt_f.notices);
}

// The option that turns the windows off; every other argument is ignored.
TEST(MailpingdOptions, SessionsOnly)
{
  struct {
    std::vector<const char *> argv;
    bool windows;
  } cases[] = {
      {{"mailpingd"}, true},
      {{"mailpingd", "--sessions-only"}, false},
      {{"mailpingd", "-x", "--sessions-only", "y"}, false},
      {{"mailpingd", "--sessions"}, true},
      {{"mailpingd", "sessions-only"}, true},
  };
  for (const auto &c : cases) {
    mailpingd_host h = mailpingd_system_host();
    EXPECT_TRUE(h.windows);
    mailpingd_options(&h, static_cast<int>(c.argv.size()),
                      const_cast<char *const *>(c.argv.data()));
    EXPECT_EQ(c.windows, h.windows) << c.argv.back();
  }
}

TEST_F(MailpingdTest, EmptyDatagramIsTakenLikeOneWithoutAnAtSign)
{
  write_utmp(1, 9100);
  mailpingd_tick(SIGALRM);
  open_sockets();
  // Like "u0": activity, nothing notified, and no pause.
  for (const char *text : {"u0", ""}) {
    SCOPED_TRACE(text);
    nt_f.now += 10;
    send_text(text);
    EXPECT_EQ(MAILPINGD_HANDLED, receive());
    EXPECT_EQ(0, mp_f.sleeps);
    EXPECT_EQ(nt_f.now, mailpingd_g.last_activity);
    EXPECT_TRUE(nt_f.notices.empty());
  }

  // A real receive error pauses a second.
  int p[2];
  ASSERT_EQ(0, pipe(p));
  host_.sock_fd = p[0];
  close(p[1]);
  EXPECT_EQ(MAILPINGD_RECV_ERROR, mailpingd_receive_once());
  EXPECT_EQ(1, mp_f.sleeps);
  EXPECT_EQ(0, errno);
  close(p[0]);
}

// The cache as "user on line" each, user processes only.
std::vector<std::string> cached()
{
  std::vector<std::string> got;
  for (int32_t i = 0; i < mailpingd_g.session_count; i++) {
    const struct utmp &r = mailpingd_g.session_cache[i];
    if (r.ut_type == USER_PROCESS) got.push_back(lt_user_on_line(r));
  }
  return got;
}

// No login-records file, as on a host where logind alone knows sessions:
// each change of its sessions folder reloads, and only then.
TEST_F(MailpingdTest, LogindAloneKeepsTheCacheFresh)
{
  ts_world.running = true;
  ts_world.sessions = {{"1", 4101, "user", "active", "pts/1"}};
  EXPECT_EQ(-1, mailpingd_tick(SIGALRM));
  EXPECT_EQ(std::vector<std::string>{"alice on pts/1"}, cached());
  EXPECT_EQ(1, ts_world.lists);
  EXPECT_EQ(11 * 384, mailpingd_g.cache_bytes);

  struct {
    const char *name;
    std::function<void()> change;
    int lists;  // listings of the sessions so far
    std::vector<std::string> want;
  } steps[] = {
      {"nothing changed", [] {}, 1, {"alice on pts/1"}},
      {"a session begun within the same second",
       [] {
         ts_world.sessions.push_back({"2", 4102, "user", "active", "pts/2"});
         ts_world.stamp.tv_nsec = 5;
       },
       2,
       {"alice on pts/1", "bob on pts/2"}},
      {"a session ended",
       [] {
         ts_world.sessions.erase(ts_world.sessions.begin());
         ts_world.stamp.tv_sec++;
       },
       3,
       {"bob on pts/2"}},
      {"a session closing",
       [] {
         ts_world.sessions[0].state = "closing";
         ts_world.stamp.tv_sec++;
       },
       4,
       {}},
      {"a session begun",
       [] {
         ts_world.sessions.push_back({"3", 4101, "user", "online", "tty2"});
         ts_world.stamp.tv_sec++;
       },
       5,
       {"alice on tty2"}},
      {"logind gone", [] { ts_world.running = false; }, 5, {}},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(-1, mailpingd_tick(SIGALRM));
    EXPECT_EQ(step.lists, ts_world.lists);
    EXPECT_EQ(step.want, cached());
  }
  EXPECT_EQ(11 * 384, mailpingd_g.cache_bytes);  // never shrinks
  EXPECT_EQ(1, mp_f.reallocs);
}

// Both sources: the file's records as today, then logind's sessions that
// the file does not name.  A terminal both name gets one notice.
TEST_F(MailpingdTest, FileAndLogindTogether)
{
  ts_world.running = true;
  ts_world.sessions = {{"1", 4101, "user", "active", "pts/1"},
                       {"2", 4101, "user", "active", "/dev/pts/3"}};
  std::vector<struct utmp> recs = {
      ts_utmp_record(USER_PROCESS, "alice", "pts/1", "", 1),
      ts_utmp_record(USER_PROCESS, "bob", "pts/2", "", 1)};
  ASSERT_EQ(0, ts_utmp_write(host_.utmp_path, recs));
  set_mtime(5000);
  mailpingd_tick(SIGALRM);
  EXPECT_EQ((std::vector<std::string>{"alice on pts/1", "bob on pts/2",
                                      "alice on pts/3"}),
            cached());
  EXPECT_EQ(2, mailpingd_g.file_count);
  // The file's size and two sessions, with room for ten more records.
  EXPECT_EQ(14 * 384, mailpingd_g.cache_bytes);

  open_sockets();
  send_text("alice@7");
  EXPECT_EQ(MAILPINGD_HANDLED, receive());
  EXPECT_EQ(
      (std::vector<nt_notice>{{"pts/3", "alice", 7}, {"pts/1", "alice", 7}}),
      nt_f.notices);

  // The file changed within the second of its last reload: logind's change
  // does not make its records read again before the file's time advances.
  ASSERT_EQ(0, ts_utmp_write(host_.utmp_path, {recs[0]}));
  set_mtime(5000);
  ts_world.sessions.pop_back();
  ts_world.stamp.tv_sec++;
  mailpingd_tick(SIGALRM);
  EXPECT_EQ((std::vector<std::string>{"alice on pts/1", "bob on pts/2"}),
            cached());
  // The file's time advances; alice's terminal is now logind's alone.
  ASSERT_EQ(0, ts_utmp_write(host_.utmp_path, {recs[1]}));
  set_mtime(5001);
  mailpingd_tick(SIGALRM);
  EXPECT_EQ((std::vector<std::string>{"bob on pts/2", "alice on pts/1"}),
            cached());
  EXPECT_EQ(1, mailpingd_g.file_count);
}

// A session's terminal gets every check a login record's line gets.  The
// session's user is the test's own, who owns the test's terminals.
TEST_F(MailpingdTest, LogindTerminalsGetEveryCheck)
{
  struct passwd *me = getpwuid(geteuid());
  ASSERT_NE(nullptr, me);
  const std::string my_name = me->pw_name;
  struct passwd *nobody = getpwnam("nobody");
  bool other = geteuid() == 0 && nobody != nullptr;
  ts_pty mine, off, theirs;
  ASSERT_EQ(0, ts_pty_open(&mine));
  ASSERT_EQ(0, ts_pty_open(&off));
  ASSERT_EQ(0, ts_pty_open(&theirs));
  ASSERT_EQ(0, chmod(mine.slave_name.c_str(), 0720));
  ASSERT_EQ(0, chmod(off.slave_name.c_str(), 0620));
  ASSERT_EQ(0, chmod(theirs.slave_name.c_str(), 0720));
  if (other) {
    ASSERT_EQ(0, chown(theirs.slave_name.c_str(), nobody->pw_uid, 0));
  }
  host_.notice.notify = notify_terminal;
  mailpingd_g.notice.debug_mode = 1;
  nt_f.fail_fork = true;  // counted, and no child made
  const std::string their_line = theirs.slave_name.substr(5);
  struct {
    const char *name;
    std::string tty;
    bool needs_other_user;
    int forks;
    std::vector<std::string> log;
  } cases[] = {
      {"the user's terminal, named with /dev/",
       mine.slave_name,
       false,
       1,
       {"7 notify " + my_name + " on " + mine.slave_name + "\n"}},
      {"owner-execute clear",
       off.slave_name.substr(5),
       false,
       0,
       {"7 " + my_name + ": wrong mode on " + off.slave_name}},
      {"two full stops", "../pts/0", false, 0, {"37 '.' in \"/dev/../pts/0\""}},
      {"another user's terminal",
       their_line,
       true,
       0,
       {"7 " + my_name + ": /dev/" + their_line + " is not the user's"}},
  };
  time_t stamp = 1;
  ts_world.running = true;
  ts_world.users[geteuid()] = my_name;
  open_sockets();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_other_user && !other) {
      TS_REQUIRE(false, "needs root and the user nobody to own a terminal");
      continue;
    }
    ts_world.sessions = {{"1", geteuid(), "user", "active", c.tty}};
    ts_world.stamp.tv_sec = ++stamp;
    mailpingd_tick(SIGALRM);
    nt_f.log.clear();
    nt_f.forks = 0;
    send_text(my_name + "@0");
    EXPECT_EQ(MAILPINGD_HANDLED, receive());
    EXPECT_EQ(c.forks, nt_f.forks);
    EXPECT_EQ(c.log, nt_f.log);
  }
  ts_pty_close(&mine);
  ts_pty_close(&off);
  ts_pty_close(&theirs);
}

TEST(MailpingdLoopback, SenderAddresses)
{
  struct {
    const char *addr;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"::1", true},
      {"::", false},
      {"fe80::1", false},
      {"::ffff:127.0.0.5", true},
      {"::ffff:10.1.1.1", false},
      {"::127.0.0.1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.addr);
    struct sockaddr_storage ss;
    socklen_t len = mp_sockaddr(c.addr, 0, &ss);
    ASSERT_NE(0u, len);
    EXPECT_EQ(c.local,
              mailpingd_from_loopback(reinterpret_cast<sockaddr *>(&ss), len));
  }
  struct sockaddr_storage unix_ss = {};
  unix_ss.ss_family = AF_UNIX;
  EXPECT_FALSE(mailpingd_from_loopback(reinterpret_cast<sockaddr *>(&unix_ss),
                                       sizeof unix_ss));
}

// In a network namespace of its own, with a second address on its
// loopback device, a datagram really comes from outside 127.0.0.0/8.
TEST_F(MailpingdTest, ForeignSendersAreDroppedWithARateLimitedLine)
{
  TS_REQUIRE(geteuid() == 0, "needs root to make a network namespace");
  int p[2];
  ASSERT_EQ(0, pipe(p));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    std::string out;
    auto fail = [&](const std::string &what) {
      out += "FAIL " + what + ": " + strerror(errno) + "\n";
      (void)!write(p[1], out.data(), out.size());
      _exit(1);
    };
    if (unshare(CLONE_NEWNET) != 0) fail("unshare");
    if (system("ip link set lo up && ip addr add 10.9.9.9/32 dev lo && "
               "ip -6 addr add fd00::9/128 dev lo nodad") != 0)
      fail("ip");
    // A new address is not usable at once (its local route comes a little
    // later under load): each one must carry a datagram to itself first.
    for (const char *addr : {"10.9.9.9", "127.0.0.2", "fd00::9", "::1"}) {
      bool usable = false;
      for (int tries = 0; tries < 100 && !usable; tries++) {
        struct sockaddr_storage a;
        socklen_t alen = mp_sockaddr(addr, 0, &a);
        int s = socket(a.ss_family, SOCK_DGRAM, 0);
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), alen) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr *>(&a), &alen) == 0 &&
            sendto(s, "x", 1, 0, reinterpret_cast<sockaddr *>(&a), alen) == 1)
          usable = mp_readable(s, 50);
        else
          usleep(50000);
        if (s >= 0) close(s);
      }
      if (!usable) fail(std::string("address not usable within 5 s: ") + addr);
    }
    write_utmp(1, 9200);
    mailpingd_tick(SIGALRM);
    int rx = socket(AF_INET6, SOCK_DGRAM, 0);
    int off = 0;
    setsockopt(rx, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    struct sockaddr_in6 any = {};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    if (bind(rx, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
      fail("bind");
    socklen_t len = sizeof any;
    getsockname(rx, reinterpret_cast<sockaddr *>(&any), &len);
    host_.sock_fd = rx;
    auto send_from = [&](const char *src, const char *dst, long at) {
      struct sockaddr_storage a, d;
      socklen_t alen = mp_sockaddr(src, 0, &a);
      mp_sockaddr(dst, ntohs(any.sin6_port), &d);
      int s = socket(a.ss_family, SOCK_DGRAM, 0);
      if (bind(s, reinterpret_cast<sockaddr *>(&a), alen) != 0)
        fail("bind src");
      if (sendto(s, "u0@1", 4, 0, reinterpret_cast<sockaddr *>(&d), alen) != 4)
        fail("sendto");
      close(s);
      if (!mp_readable(rx, 2000))
        fail(std::string("no datagram from ") + src + " within 2 s");
      nt_f.now = 100000 + at;
      out += std::string(src) + " " + std::to_string(mailpingd_receive_once()) +
             "\n";
    };
    send_from("10.9.9.9", "10.9.9.9", 0);
    send_from("127.0.0.2", "127.0.0.1", 1);
    send_from("10.9.9.9", "10.9.9.9", 1);
    send_from("fd00::9", "fd00::9", 59);
    send_from("::1", "::1", 59);
    send_from("10.9.9.9", "10.9.9.9", 60);
    for (const std::string &l : nt_f.log) out += l + "\n";
    (void)!write(p[1], out.data(), out.size());
    _exit(0);
  }
  close(p[1]);
  std::string got;
  bool ended = false;
  for (int waited = 0; waited < 20000 && !ended; waited += 100) {
    struct pollfd pf = {p[0], POLLIN, 0};
    if (poll(&pf, 1, 100) != 1) continue;
    char buf[4096];
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n > 0)
      got.append(buf, static_cast<size_t>(n));
    else
      ended = true;
  }
  close(p[0]);
  int st = 0;
  EXPECT_TRUE(ended) << "the namespace's side did not finish within 20 s";
  EXPECT_EQ(0, nt_wait(pid, 2000, &st)) << "it did not exit";
  EXPECT_EQ(
      "10.9.9.9 1\n"
      "127.0.0.2 3\n"
      "10.9.9.9 1\n"
      "fd00::9 1\n"
      "::1 3\n"
      "10.9.9.9 1\n"
      "37 dropped 1 datagram(s) not from this host, the last from "
      "::ffff:10.9.9.9\n"
      "37 dropped 3 datagram(s) not from this host, the last from "
      "::ffff:10.9.9.9\n",
      got);
}

// A socket where the service manager would listen for the daemon's word.
int listen_unix(const std::string &path)
{
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
    return -1;
  return s;
}

TEST_F(MailpingdTest, StartUp)
{
  // The real sd_notify, told of a socket by its path.
  std::string manager = dir_ + "/notify";
  int heard = listen_unix(manager);
  ASSERT_GE(heard, 0);
  ASSERT_EQ(0, setenv("NOTIFY_SOCKET", manager.c_str(), 1));
  host_.notify = sd_notify;
  // No spool: the log says so, the status is 1, and no word of readiness.
  open_sockets();
  EXPECT_EQ(1, mailpingd_start());
  EXPECT_EQ(std::vector<std::string>{"3 chdir: " + dir_ +
                                     "/spool: No such file or directory"},
            nt_f.log);
  EXPECT_FALSE(mp_readable(heard, 0));

  ASSERT_EQ(0, mkdir(host_.spool_dir, 0755));
  write_utmp(2, 9300);
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  mp_f.alarms.clear();
  nt_f.now = 123456;
  EXPECT_EQ(0, mailpingd_start());
  char there[4096];
  EXPECT_STREQ(host_.spool_dir, getcwd(there, sizeof there));
  EXPECT_EQ(123456, mailpingd_g.last_activity);
  EXPECT_EQ(std::vector<unsigned>{15}, mp_f.alarms);
  EXPECT_EQ(2, mailpingd_g.session_count);
  char name[64];
  gethostname(name, sizeof name);
  EXPECT_EQ(0, strncmp(name, mailpingd_g.notice.host_name, 64));
  // Ready once the cache is loaded.
  ASSERT_TRUE(mp_readable(heard, 2000)) << "no READY=1 within 2 s";
  char word[64] = {};
  EXPECT_EQ(7, recv(heard, word, sizeof word - 1, 0));
  EXPECT_STREQ("READY=1", word);
  close(heard);
  unsetenv("NOTIFY_SOCKET");

  struct sigaction sa;
  sigaction(SIGCHLD, nullptr, &sa);
  EXPECT_EQ(mailpingd_reap, sa.sa_handler);
  sigaction(SIGALRM, nullptr, &sa);
  EXPECT_EQ(alarm_tick, sa.sa_handler);

  // A notice child that ends is reaped at once: no zombie, and its
  // terminal is free again.
  sigset_t chld, old;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, &old);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) _exit(0);
  mailpingd_g.notice.children[3] = {kid, 77};
  mailpingd_g.notice.live = 1;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  for (int i = 0; i < 400 && mailpingd_g.notice.live != 0; i++) usleep(5000);
  EXPECT_EQ(0, mailpingd_g.notice.live) << "not reaped within 2 s";
  EXPECT_EQ(0, mailpingd_g.notice.children[3].pid);
  errno = 0;
  EXPECT_EQ(-1, waitpid(kid, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);

  signal(SIGCHLD, SIG_DFL);
  signal(SIGALRM, SIG_DFL);
  signal(SIGTTOU, SIG_DFL);
  ASSERT_EQ(0, chdir(here));
}

// The first line names the sources of sessions this host has; a manager
// that cannot be told is reported.
TEST_F(MailpingdTest, StartUpNamesTheSourcesAndReportsTheManager)
{
  open_sockets();
  ASSERT_EQ(0, mkdir(host_.spool_dir, 0755));
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  const std::string utmp = host_.utmp_path;
  struct {
    bool logind, file;
    std::string line;
  } cases[] = {
      {true, true, "6 sessions from logind and " + utmp},
      {true, false, "6 sessions from logind"},
      {false, true, "6 sessions from " + utmp},
      {false, false, "6 sessions from " + utmp},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    unlink(host_.utmp_path);
    if (c.file) write_utmp(1, 9400);
    mailpingd_init(&host_);
    ts_world.running = c.logind;
    nt_f.log.clear();
    mp_f.told.clear();
    EXPECT_EQ(0, mailpingd_start());
    ASSERT_FALSE(nt_f.log.empty());
    EXPECT_EQ(c.line, nt_f.log.front());
    EXPECT_EQ(1u, nt_f.log.size());
    EXPECT_EQ(std::vector<std::string>{"READY=1"}, mp_f.told);
  }
  // A manager that waits for a word it never hears would time the
  // service out: the daemon ends at once instead, and says why.
  host_.notify_socket = "/run/the-manager";
  mp_f.notify_status = -ECONNREFUSED;
  nt_f.log.clear();
  EXPECT_EQ(1, mailpingd_start());
  EXPECT_EQ((std::vector<std::string>{
                "6 sessions from " + utmp,
                "3 cannot tell the service manager /run/the-manager: "
                "Connection refused"}),
            nt_f.log);

  signal(SIGCHLD, SIG_DFL);
  signal(SIGALRM, SIG_DFL);
  signal(SIGTTOU, SIG_DFL);
  ASSERT_EQ(0, chdir(here));
}

}  // namespace
