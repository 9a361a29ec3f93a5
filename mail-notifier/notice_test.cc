#include "notice.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ci.h"
#include "mailpingd.h"
#include "mp_fake.h"
#include "pty.h"
#include "utmp_file.h"

namespace {

std::string excerpt(const std::string &mbox, const char *eol = "\n")
{
  FILE *in = mbox.empty()
                 ? fopen("/dev/null", "r")
                 : fmemopen(const_cast<char *>(mbox.data()), mbox.size(), "r");
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  notice_copy_excerpt(in, out, eol);
  fclose(in);
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

std::string lines(int n, int width, char c = 'b')
{
  std::string s;
  for (int i = 0; i < n; i++) s += std::string(width, c) + "\n";
  return s;
}

TEST(NoticeClean, EveryByteValue)
{
  for (int c = 0; c < 256; c++) {
    SCOPED_TRACE(c);
    int low = c & 0x7f;
    int want;
    if ((low >= 0x20 && low <= 0x7e) || (low >= 0x09 && low <= 0x0d))
      want = low;  // printable and white space pass
    else
      want = low | 0x40;  // the other controls become letters and signs
    EXPECT_EQ(want, notice_clean(static_cast<unsigned char>(c)));
  }
  // The names of a few.
  struct {
    unsigned char in, out;
  } known[] = {{0x1b, '['}, {0x9b, '['}, {0x01, 'A'}, {0x08, 'H'},
               {0x0e, 'N'}, {0x1f, '_'}, {0x7f, 0x7f}, {0xff, 0x7f},
               {0x80, '@'}, {0xe9, 'i'}, {0x8a, '\n'}, {0x09, '\t'}};
  for (const auto &k : known) EXPECT_EQ(k.out, notice_clean(k.in)) << int(k.in);
}

TEST(NoticeExcerpt, BudgetsAndHeaderRules)
{
  const std::string hdr = "From: ann@far\nSubject: lunch\n\n";
  struct {
    const char *name;
    std::string mbox;
    std::string want;
  } cases[] = {
      {"two header lines, 10 body lines: 5 shown", hdr + lines(10, 10),
       "From: ann@far\nSubject: lunch\n" + lines(5, 10) + "...more...\n"},
      {"a short message ends in the closing line", hdr + "hi\n",
       "From: ann@far\nSubject: lunch\nhi\n----\n"},
      {"exactly seven lines fit", "\n" + lines(7, 3),
       lines(7, 3) + "----\n"},
      {"an eighth line does not", "\n" + lines(8, 3),
       lines(7, 3) + "...more...\n"},
      {"a 2000-character line is written whole", "\n" + lines(2, 2000),
       lines(1, 2000) + "...more...\n"},
      {"the character budget is looked at before each line",
       "\n" + lines(7, 100),
       lines(6, 100) + "...more...\n"},
      {"560 characters exactly, nothing after", "\n" + lines(1, 560),
       lines(1, 560) + "----\n"},
      {"560 characters exactly, then a line", "\n" + lines(2, 560),
       lines(1, 560) + "...more...\n"},
      {"an empty body line counts as a line", "\n\n\nx\n", "\n\nx\n----\n"},
      {"header names in any case, only From: and Subject:",
       "From ann@far Mon Dec 21 09:00:00 2026\nfrom: low\nFromage: no\n"
       "X-From: no\nSUBJECT: up\nReceived: x\nsubject:tight\n\nbody\n",
       "from: low\nSUBJECT: up\nsubject:tight\nbody\n----\n"},
      {"folded continuation lines are skipped",
       "Subject: one\n two\n\tthree\nFrom: b\n\nx\n",
       "Subject: one\nFrom: b\nx\n----\n"},
      {"no empty line: only From: and Subject: ever, within the budget",
       "Date: x\n" + std::string("From: f\nTo: t\n") + "From: f\nFrom: f\n"
       "From: f\nFrom: f\nFrom: f\nFrom: f\nX: y\nFrom: f\n",
       [] {
         std::string s;
         for (int i = 0; i < 7; i++) s += "From: f\n";
         return s + "...more...\n";
       }()},
      {"the header without anything shown", "To: x\n\n", "----\n"},
      {"an empty mailbox", "", "----\n"},
      {"a NUL ends the line", std::string("\nab\0cd\nef\n", 10), "ab\nef\n----\n"},
      {"a last line without a newline", "\nend", "end\n----\n"},
      {"screen control is defused", "\n\x1b[2J\x9b" "1m\n", "[[2J[1m\n----\n"},
      {"a line longer than the buffer comes in pieces",
       "\n" + std::string(9000, 'c') + "\nnext\n",
       std::string(8191, 'c') + "\n...more...\n"},
      {"a long header line's second piece is not a header name",
       "From: " + std::string(9000, 'f') + "\n\nb\n",
       "From: " + std::string(8185, 'f') + "\n...more...\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, excerpt(c.mbox));
  }
}

TEST(NoticeExcerpt, EveryByteCleanedAndTheLineEndApplied)
{
  std::string body, want;
  for (int c = 1; c < 256; c++) {
    if (c == '\n') continue;
    body += static_cast<char>(c);
    want += static_cast<char>(notice_clean(static_cast<unsigned char>(c)));
  }
  std::string five;
  for (int i = 0; i < 5; i++) five += "b\r\n";
  EXPECT_EQ("From: a\r\n" + want + "\r\n" + five + "----\r\n",
            excerpt("From: a\n\n" + body + "\n" + lines(5, 1), "\r\n"));
}

TEST(NoticeParse, OffsetsAndNames)
{
  struct {
    const char *text;
    int status;
    const char *user;
    long offset;
  } cases[] = {
      {"alice@500", 0, "alice", 500},   {"alice@abc", 0, "alice", 0},
      {"alice@ 12x", 0, "alice", 12},   {"alice@\t\n+7", 0, "alice", 7},
      {"alice@-30", 0, "alice", -30},   {"alice@", 0, "alice", 0},
      {"@3", 0, "", 3},                 {"a@b@4", 0, "a", 0},
      {"alice", -1, nullptr, 0},        {"", -1, nullptr, 0},
      {"x@99999999999999999999999", 0, "x", LONG_MAX},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string buf = c.text;
    const char *user = nullptr;
    long offset = -999;
    EXPECT_EQ(c.status, notice_parse(buf.data(), &user, &offset));
    if (c.status != 0) continue;
    EXPECT_STREQ(c.user, user);
    EXPECT_EQ(c.offset, offset);
  }
}

class NoticeTest : public mp_fixture {
 protected:
  void cache(const std::vector<struct utmp> &recs)
  {
    ASSERT_EQ(0, ts_utmp_write(host_.utmp_path, recs));
    mailpingd_tick(SIGALRM);
    ASSERT_EQ(static_cast<int32_t>(recs.size()), mailpingd_g.session_count);
  }
};

TEST_F(NoticeTest, UserNameMatchingWalksFromTheLastRecord)
{
  std::string long32(32, 'l');
  cache({ts_utmp_record(USER_PROCESS, "alice", "pts/1", "", 1),
         ts_utmp_record(USER_PROCESS, "bob", "pts/2", "", 1),
         ts_utmp_record(DEAD_PROCESS, "alice", "pts/3", "", 1),
         ts_utmp_record(LOGIN_PROCESS, "alice", "pts/4", "", 1),
         ts_utmp_record(USER_PROCESS, "", "pts/5", "", 1),
         ts_utmp_record(USER_PROCESS, long32, "pts/6", "", 1),
         ts_utmp_record(USER_PROCESS, "alice", "pts/7", "", 1),
         ts_utmp_record(INIT_PROCESS, "", "pts/8", "", 1),
         ts_utmp_record(USER_PROCESS, "alicex", "pts/9", "", 1)});
  struct {
    const char *text;
    std::vector<mp_notice> want;
  } cases[] = {
      // Ended sessions (dead, login, init records) are never told.
      {"alice@500", {{"pts/7", "alice", 500}, {"pts/1", "alice", 500}}},
      {"alice@abc", {{"pts/7", "alice", 0}, {"pts/1", "alice", 0}}},
      {"bob@ 12x", {{"pts/2", "bob", 12}}},
      {"alice", {}},
      {"alic@1", {}},
      {"ALICE@1", {}},
      {"@3", {{"pts/5", "", 3}}},
      {"llllllllllllllllllllllllllllllllllllllll@9", {{"pts/6", long32, 9}}},
      {"lllllllllllllllllllllllllllllll@9", {}},
      {"nobody@1", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    mp_f.notices.clear();
    std::string buf = c.text;
    handle_notice(buf.data());
    EXPECT_EQ(c.want, mp_f.notices);
  }
}

TEST(NoticeTty, LineEndFollowsOpostAndOnlcr)
{
  ts_pty pty;
  ASSERT_EQ(0, ts_pty_open(&pty));
  struct {
    tcflag_t set, clear;
    const char *eol;
  } cases[] = {{OPOST | ONLCR, 0, "\n"},
               {OPOST, ONLCR, "\r\n"},
               {ONLCR, OPOST, "\r\n"},
               {0, OPOST | ONLCR, "\r\n"}};
  for (const auto &c : cases) {
    struct termios t;
    ASSERT_EQ(0, tcgetattr(pty.slave, &t));
    t.c_oflag = (t.c_oflag | c.set) & ~c.clear;
    ASSERT_EQ(0, tcsetattr(pty.slave, TCSANOW, &t));
    EXPECT_STREQ(c.eol, notice_line_end(pty.slave)) << c.set << " " << c.clear;
  }
  int p[2];
  ASSERT_EQ(0, pipe(p));
  EXPECT_STREQ("\r\n", notice_line_end(p[1]));
  close(p[0]);
  close(p[1]);
  ts_pty_close(&pty);
}

TEST_F(NoticeTest, OpensOnlyTerminalsAndCreatesNothing)
{
  ts_pty pty;
  ASSERT_EQ(0, ts_pty_open(&pty));
  int fd = notice_open_tty(pty.slave_name.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(isatty(fd));
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);

  std::string file = dir_ + "/file", missing = dir_ + "/missing",
              fifo = dir_ + "/fifo";
  ASSERT_EQ(0, mp_write_file(file, "keep me\n"));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::string &path : {file, missing, fifo}) {
    SCOPED_TRACE(path);
    errno = 0;
    EXPECT_EQ(-1, notice_open_tty(path.c_str()));
    EXPECT_EQ(path == missing ? ENOENT : (path == fifo ? ENXIO : ENOTTY), errno);
  }
  EXPECT_EQ("keep me\n", mp_read_file(file));
  EXPECT_NE(0, access(missing.c_str(), F_OK));

  // A session leader without a terminal does not get this one as its
  // controlling terminal.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    int t = notice_open_tty(pty.slave_name.c_str());
    int ctty = open("/dev/tty", O_RDWR | O_NOCTTY);
    _exit(t >= 0 && ctty < 0 ? 0 : 1);
  }
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ts_pty_close(&pty);
}

TEST_F(NoticeTest, TerminalChecksBeforeTheFork)
{
  ts_pty on, off;
  ASSERT_EQ(0, ts_pty_open(&on));
  ASSERT_EQ(0, ts_pty_open(&off));
  ASSERT_EQ(0, chmod(on.slave_name.c_str(), 0720));
  ASSERT_EQ(0, chmod(off.slave_name.c_str(), 0620));
  std::string file = dir_ + "/notatty";
  ASSERT_EQ(0, mp_write_file(file, ""));
  ASSERT_EQ(0, chmod(file.c_str(), 0700));
  mailpingd_g.debug_mode = 1;
  mp_f.fail_fork = true;
  std::string on_line = on.slave_name.substr(5), off_line = off.slave_name.substr(5);
  struct {
    std::string line;
    int forks;
    std::vector<std::string> log;
  } cases[] = {
      {on_line, 1, {"7 notify u on /dev/" + on_line + "\n"}},
      {off_line, 0, {"7 u: wrong mode on /dev/" + off_line}},
      {"pts/999999", 0, {"7 u: wrong mode on /dev/pts/999999"}},
      {"../pts/0", 0, {"37 '.' in \"/dev/../pts/0\""}},
      {"pts/.", 0, {"37 '.' in \"/dev/pts/.\""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    mp_f.log.clear();
    mp_f.forks = 0;
    struct utmp u = ts_utmp_record(USER_PROCESS, "u", c.line, "", 1);
    notify_terminal(&u, 0);
    EXPECT_EQ(c.forks, mp_f.forks);
    EXPECT_EQ(c.log, mp_f.log);
  }
  // A regular file is no terminal, whatever its mode.
  std::string dev = dir_ + "/";
  host_.dev_dir = dev.c_str();
  mp_f.log.clear();
  mp_f.forks = 0;
  struct utmp u = ts_utmp_record(USER_PROCESS, "u", "notatty", "", 1);
  notify_terminal(&u, 0);
  EXPECT_EQ(0, mp_f.forks);
  EXPECT_EQ(std::vector<std::string>{"7 u: wrong mode on " + file}, mp_f.log);
  ts_pty_close(&on);
  ts_pty_close(&off);
}

// The real child, as root: it takes on the user "nobody" and reads that
// user's mailbox in the working directory.
class NoticeChildTest : public NoticeTest {
 protected:
  void SetUp() override
  {
    NoticeTest::SetUp();
    host_.notify = notify_terminal;
    pw_ = getpwnam("nobody");
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    spool_ = dir_ + "/spool";
    ASSERT_EQ(0, mkdir(spool_.c_str(), 0755));
    ASSERT_NE(nullptr, getcwd(here_, sizeof here_));
    ASSERT_EQ(0, chdir(spool_.c_str()));
    memcpy(mailpingd_g.own_host_name, "testhost", 9);
    ASSERT_EQ(0, ts_pty_open(&pty_));
    ASSERT_EQ(0, chmod(pty_.slave_name.c_str(), 0720));
  }
  void TearDown() override
  {
    ts_pty_close(&pty_);
    ASSERT_EQ(0, chdir(here_));
    NoticeTest::TearDown();
  }
  void mailbox(const std::string &text, uid_t owner)
  {
    std::string path = spool_ + "/nobody";
    ASSERT_EQ(0, mp_write_file(path, text));
    ASSERT_EQ(0, chown(path.c_str(), owner, 0));
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
  }
  // Notifies the pty for a record of user, waits for the child, returns
  // what the terminal shows.
  std::string notify(const std::string &user, long offset, int *status)
  {
    struct utmp u = ts_utmp_record(USER_PROCESS, user,
                                   pty_.slave_name.substr(5), "", 1);
    mp_f.forks = 0;
    notify_terminal(&u, offset);
    EXPECT_EQ(1, mp_f.forks);
    int st = 0;
    wait(&st);
    *status = st;
    return ts_pty_read(pty_, 100);
  }
  struct passwd *pw_ = nullptr;
  std::string spool_;
  char here_[4096];
  ts_pty pty_;
};

const char kTwoMessages[] =
    "From ann Mon Dec 21 09:00:00 2026\nFrom: ann\nSubject: one\n\nfirst\n\n"
    "From bob Mon Dec 21 09:01:00 2026\nFrom: bob\nSubject: two\n\nsecond\n";

TEST_F(NoticeChildTest, NoticeAndExcerptOnTheTerminal)
{
  TS_REQUIRE(geteuid() == 0 && pw_ != nullptr,
             "needs root and the user nobody to change identity");
  mailbox(kTwoMessages, pw_->pw_uid);
  long second = strstr(kTwoMessages, "From bob") - kTwoMessages;
  const std::string notice =
      "\r\n\aNew mail for nobody@testhost\a has arrived:\r\n----\r\n";
  struct {
    tcflag_t oflag;
    long offset;
    std::string shown;
  } cases[] = {
      // The terminal turns "\n" into "\r\n"; the daemon must not add one.
      {OPOST | ONLCR, second, "From: bob\r\nSubject: two\r\nsecond\r\n----\r\n"},
      {OPOST, second, "From: bob\r\nSubject: two\r\nsecond\r\n----\r\n"},
      {0, 0, "From: ann\r\nSubject: one\r\nfirst\r\n\r\n"
             "From bob Mon Dec 21 09:01:00 2026\r\nFrom: bob\r\n"
             "Subject: two\r\n...more...\r\n"},
      // A failed seek reads from the start; past the end, nothing is left.
      {OPOST | ONLCR, -5, "From: ann\r\nSubject: one\r\nfirst\r\n\r\n"
                          "From bob Mon Dec 21 09:01:00 2026\r\nFrom: bob\r\n"
                          "Subject: two\r\n...more...\r\n"},
      {OPOST | ONLCR, 100000, "----\r\n"},
      // In the middle of a header line: that rest is no header name.
      {OPOST | ONLCR, second + 5, "From: bob\r\nSubject: two\r\nsecond\r\n----\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offset);
    struct termios t;
    ASSERT_EQ(0, tcgetattr(pty_.slave, &t));
    t.c_oflag = (t.c_oflag & ~(OPOST | ONLCR)) | c.oflag;
    ASSERT_EQ(0, tcsetattr(pty_.slave, TCSANOW, &t));
    int st;
    EXPECT_EQ(notice + c.shown, notify("nobody", c.offset, &st));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
}

TEST_F(NoticeChildTest, MailboxIsReadWithTheUsersRightsOnly)
{
  TS_REQUIRE(geteuid() == 0 && pw_ != nullptr,
             "needs root and the user nobody to change identity");
  // Root's own file: the daemon could read it, the user cannot.
  mailbox(kTwoMessages, 0);
  int st;
  EXPECT_EQ("\r\n\aNew mail for nobody@testhost\a has arrived:\r\n----\r\n",
            notify("nobody", 0, &st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // An unknown user gets the notice alone too.
  EXPECT_EQ("\r\n\aNew mail for no-such-user-x@testhost\a has arrived:\r\n"
            "----\r\n",
            notify("no-such-user-x", 0, &st));
}

TEST_F(NoticeChildTest, HostNameIsCutAt64Characters)
{
  memset(mailpingd_g.own_host_name, 'h', sizeof mailpingd_g.own_host_name);
  int st;
  EXPECT_EQ("\r\n\aNew mail for nobody-x@" + std::string(64, 'h') +
                "\a has arrived:\r\n----\r\n",
            notify("nobody-x", 0, &st));
}

TEST_F(NoticeChildTest, ChildOnAStuckTerminalEndsByItsAlarm)
{
  host_.child_seconds = 1;
  ASSERT_EQ(0, tcflow(pty_.slave, TCOOFF));  // output suspended: writes wait
  int st;
  notify("nobody-x", 0, &st);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGALRM) << st;
  tcflow(pty_.slave, TCOON);
}

TEST_F(NoticeChildTest, TerminalThatCannotBeOpenedEndsWith255)
{
  // A pseudo-terminal never unlocked: its slave exists but cannot be opened.
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(m, 0);
  ASSERT_EQ(0, grantpt(m));
  std::string name = ptsname(m);
  ASSERT_EQ(0, chmod(name.c_str(), 0720));
  struct utmp u = ts_utmp_record(USER_PROCESS, "nobody", name.substr(5), "", 1);
  notify_terminal(&u, 0);
  int st = 0;
  wait(&st);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 255) << st;
  close(m);
}

TEST_F(NoticeChildTest, FailedForkSkipsTheTerminalSilently)
{
  mp_f.fail_fork = true;
  struct utmp u = ts_utmp_record(USER_PROCESS, "nobody",
                                 pty_.slave_name.substr(5), "", 1);
  notify_terminal(&u, 0);
  EXPECT_EQ(1, mp_f.forks);
  EXPECT_TRUE(mp_f.log.empty());
  EXPECT_EQ("", ts_pty_read(pty_, 50));
}

}  // namespace
