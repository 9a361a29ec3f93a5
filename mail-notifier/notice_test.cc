/*
 * Checks the notices from the cleaning of one byte up to a real child process writing on a
 * pseudo-terminal. The first tests call the cleaning, copying, parsing and placing functions
 * directly on memory. Those built on NoticeTest go through handle_notice or notify_terminal with a
 * fake host, whose clock, fork, log and notify are steered and recorded in the global nt_f, so
 * table tests clear its lists between rows. The last group needs root: it changes into a scratch
 * spool folder, forks, and reads back what the terminal shows. A counted child keeps its terminal
 * busy until notice_child_ended hears of it, so child_status makes that call after its wait.
 */
#include "notice.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ci.h"
#include "notice_testutil.h"
#include "pty.h"
#include "scratch.h"
#include "utmp_file.h"

namespace {

// The mail for tests that look at the terminal checks, the child count or the log, where the
// offset plays no part.
const notice_mail spool0 = nt_spool(0);

// Runs notice_copy_excerpt from one memory stream to another and returns all it wrote, so that the
// tables below can compare whole excerpts as strings.
std::string excerpt(const std::string &mbox, const char *eol = "\n")
{
  // fmemopen may refuse a length of zero, so an empty mailbox is read from /dev/null, which is at
  // its end at once. The const_cast does no harm because a stream opened with "r" does not write
  // to the buffer.
  FILE *in = mbox.empty()
                 ? fopen("/dev/null", "r")
                 : fmemopen(const_cast<char *>(mbox.data()), mbox.size(), "r");
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  notice_copy_excerpt(in, out, eol);
  fclose(in);
  // open_memstream sets buf and len for good when the stream is flushed or closed, so this must
  // come before the two are read.
  fclose(out);
  // Built with the length, not up to a NUL, so that a NUL in the output would show as a
  // difference.
  std::string s(buf, len);
  // The buffer of open_memstream belongs to the caller once the stream is closed.
  free(buf);
  return s;
}

// Gives n lines of width characters; the newline is not counted in width. For example, lines(2, 3)
// is "bbb\nbbb\n".
std::string lines(int n, int width, char c = 'b')
{
  std::string s;
  for (int i = 0; i < n; i++) s += std::string(width, c) + "\n";
  return s;
}

// Fixed pairs rather than a second copy of the formula. Two traces: 0x1b is a control, so 0x1b OR
// 0x40 gives 0x5b, the '['; 0x9b first loses its top bit, becomes 0x1b and ends as the same '['.
// 0x7f already holds the 0x40 bit, so it comes out unchanged.
TEST(NoticeClean, KnownAnswers)
{
  struct {
    unsigned char in, out;
  } known[] = {
      // Printable and white space pass.
      {' ', ' '},
      {'~', '~'},
      {'a', 'a'},
      {0x09, '\t'},
      {0x0a, '\n'},
      {0x0d, '\r'},
      // The other controls become letters and signs.
      {0x00, '@'},
      {0x01, 'A'},
      {0x08, 'H'},
      {0x0e, 'N'},
      {0x1b, '['},
      {0x1f, '_'},
      {0x7f, 0x7f},
      // The top bit goes first.
      {0x80, '@'},
      {0x8a, '\n'},
      {0x9b, '['},
      {0xa0, ' '},
      {0xe9, 'i'},
      {0xfe, '~'},
      {0xff, 0x7f},
  };
  // The byte is printed as a number, since many of these inputs would be unreadable as characters.
  for (const auto &k : known) EXPECT_EQ(k.out, notice_clean(k.in)) << int(k.in);
}

// The excerpt ends in one of two ways, and the rows sit on both sides of each limit. Seven lines
// with nothing behind them end in "----", although the budget is used up, because the end of the
// file is what stops the copy; one more line turns that into "...more...". Header lines that are
// shown use up the same seven, so two of them leave five for the body.
TEST(NoticeExcerpt, BudgetsAndHeaderRules)
{
  // Two shown header lines and the empty line that ends the header; the empty line itself is not
  // part of the excerpt.
  const std::string hdr = "From: ann@far\nSubject: lunch\n\n";
  // With lines of 100 characters the sixth starts at 500, below 560, and is written whole; the
  // seventh would start at 600 and is not. A piece of a long line holds 8191 characters, one less
  // than NOTICE_LINE_MAX, hence 8185 f's behind the six of "From: ". The NUL row passes its length
  // of 10, or the string would end at the NUL. The literal after \x9b is split so that the 1 of
  // "1m" is not read as another hex digit.
  struct {
    const char *name;
    std::string mbox;
    std::string want;
  } cases[] = {
      {"two header lines, 10 body lines: 5 shown", hdr + lines(10, 10),
       "From: ann@far\nSubject: lunch\n" + lines(5, 10) + "...more...\n"},
      {"a short message ends in the closing line", hdr + "hi\n",
       "From: ann@far\nSubject: lunch\nhi\n----\n"},
      {"exactly seven lines fit", "\n" + lines(7, 3), lines(7, 3) + "----\n"},
      {"an eighth line does not", "\n" + lines(8, 3),
       lines(7, 3) + "...more...\n"},
      {"a 2000-character line is written whole", "\n" + lines(2, 2000),
       lines(1, 2000) + "...more...\n"},
      {"the character budget is looked at before each line",
       "\n" + lines(7, 100), lines(6, 100) + "...more...\n"},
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
       "Date: x\n" + std::string("From: f\nTo: t\n") +
           "From: f\nFrom: f\n"
           "From: f\nFrom: f\nFrom: f\nFrom: f\nX: y\nFrom: f\n",
       [] {
         // The mailbox holds eight From: lines; seven are shown, and the eighth is what makes the
         // closing line "...more...".
         std::string s;
         for (int i = 0; i < 7; i++) s += "From: f\n";
         return s + "...more...\n";
       }()},
      {"the header without anything shown", "To: x\n\n", "----\n"},
      {"an empty mailbox", "", "----\n"},
      {"a NUL ends the line", std::string("\nab\0cd\nef\n", 10),
       "ab\nef\n----\n"},
      {"a last line without a newline", "\nend", "end\n----\n"},
      {"screen control is defused",
       "\n\x1b[2J\x9b"
       "1m\n",
       "[[2J[1m\n----\n"},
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

// Sends 254 different bytes through one body line and expects for each what notice_clean gives,
// with "\r\n" put at the line ends alone.
TEST(NoticeExcerpt, EveryByteCleanedAndTheLineEndApplied)
{
  std::string body, want;
  for (int c = 1; c < 256; c++) {
    // A raw newline would split the line, and NUL, left out by starting at 1, would end it. 0x8a
    // stays in: it is cleaned to a newline, but the input is still one line, so no "\r" is put
    // before it.
    if (c == '\n') continue;
    body += static_cast<char>(c);
    want += static_cast<char>(notice_clean(static_cast<unsigned char>(c)));
  }
  // One header line, the long line and these five make exactly the seven lines allowed, and their
  // characters stay well below 560, so the excerpt closes with "----".
  std::string five;
  for (int i = 0; i < 5; i++) five += "b\r\n";
  EXPECT_EQ("From: a\r\n" + want + "\r\n" + five + "----\r\n",
            excerpt("From: a\n\n" + body + "\n" + lines(5, 1), "\r\n"));
}

// The first at sign splits the text: in "a@b@4" the rest is "b@4", which has no leading digits and
// gives 0. A number too big for a long comes out as LONG_MAX, as strtol does it. An empty name is
// a valid result, while a text without an at sign is an error.
TEST(NoticeParse, OffsetsAndNames)
{
  struct {
    const char *text;
    int status;
    const char *user;
    long offset;
  } cases[] = {
      {"alice@500", 0, "alice", 500},
      {"alice@abc", 0, "alice", 0},
      {"alice@ 12x", 0, "alice", 12},
      {"alice@\t\n+7", 0, "alice", 7},
      {"alice@-30", 0, "alice", -30},
      {"alice@", 0, "alice", 0},
      {"@3", 0, "", 3},
      {"a@b@4", 0, "a", 0},
      {"alice", -1, nullptr, 0},
      {"", -1, nullptr, 0},
      {"x@99999999999999999999999", 0, "x", LONG_MAX},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // notice_parse ends the name inside the text it is given, so it needs a copy it may write to.
    // The copy lives to the end of the row, as user may point into it.
    std::string buf = c.text;
    const char *user = nullptr;
    // No row expects -999, so an offset that was not set shows up as a mismatch.
    long offset = -999;
    EXPECT_EQ(c.status, notice_parse(buf.data(), &user, &offset));
    // After a failure there is no name or offset to compare.
    if (c.status != 0) continue;
    EXPECT_STREQ(c.user, user);
    EXPECT_EQ(c.offset, offset);
  }
}

// The path form's rules on the text alone, before any file is looked at.
TEST(NoticePlace, PathRules)
{
  notice_host host = nt_fake_host();
  host.spool_dir = "/var/spool/mail";
  host.spool_alias = "/var/mail";
  // Twelve bytes with its trailing slash. The expected base_len is 11, as the folder is counted
  // without that slash.
  const std::string home = "/home/alice/";
  // 1011 m's behind the 12 bytes of home make 1023, the longest path taken; the row that adds one
  // more "m" is the first length refused.
  const std::string longest = home + std::string(1023 - home.size(), 'm');
  const char *outside = "outside the home and spool folders";
  // base_len is the length of the folder the path was found beneath: 11 for "/home/alice", 9 for
  // "/var/mail", and 1 for a home of "/", whose slash is the whole name. The rows with a NUL give
  // their length, 18, so that the NUL and what follows it belong to the path.
  struct {
    const char *name;
    std::string path;
    const char *home;
    bool cut;
    notice_from from;
    size_t base_len;
    const char *reason;
  } cases[] = {
      {"no path: the spool", "", "/home/alice", false, NOTICE_FROM_SPOOL, 0,
       nullptr},
      {"the spool mailbox", "/var/mail/alice", "/home/alice", false,
       NOTICE_FROM_SPOOL, 0, nullptr},
      {"the spool mailbox by its other name", "/var/spool/mail/alice",
       "/home/alice", false, NOTICE_FROM_SPOOL, 0, nullptr},
      {"a folder file", "/home/alice/Mail/inbox", "/home/alice", false,
       NOTICE_FROM_FILE, 11, nullptr},
      {"a home given with a trailing slash", "/home/alice/Mail/inbox",
       "/home/alice/", false, NOTICE_FROM_FILE, 11, nullptr},
      {"a Maildir message", "/home/alice/Maildir/new/1799009718.7836_0.host",
       "/home/alice", false, NOTICE_FROM_FILE, 11, nullptr},
      {"another file of the spool", "/var/mail/alice.old", "/home/alice", false,
       NOTICE_FROM_FILE, 9, nullptr},
      {"a home of the root folder", "/srv/box", "/", false, NOTICE_FROM_FILE, 1,
       nullptr},
      {"1023 bytes", longest, "/home/alice", false, NOTICE_FROM_FILE, 11,
       nullptr},
      // What climbs out is refused by the open beneath the folder.
      {"a climb out", "/home/alice/../bob/x", "/home/alice", false,
       NOTICE_FROM_FILE, 11, nullptr},
      {"1024 bytes", longest + "m", "/home/alice", false, NOTICE_FROM_NONE, 0,
       "longer than 1023 bytes"},
      {"cut with its datagram", "/home/alice/Mail/inbox", "/home/alice", true,
       NOTICE_FROM_NONE, 0, "longer than 1023 bytes"},
      {"cut with its datagram, empty", "", "/home/alice", true,
       NOTICE_FROM_NONE, 0, "longer than 1023 bytes"},
      {"a NUL inside", std::string("/home/alice/in\0box", 18), "/home/alice",
       false, NOTICE_FROM_NONE, 0, "holds a NUL"},
      {"a NUL at the end", std::string("/home/alice/inbox\0", 18),
       "/home/alice", false, NOTICE_FROM_NONE, 0, "holds a NUL"},
      {"relative", "Mail/inbox", "/home/alice", false, NOTICE_FROM_NONE, 0,
       "not absolute"},
      {"the home folder itself", "/home/alice", "/home/alice", false,
       NOTICE_FROM_NONE, 0, outside},
      {"a neighbour of the home", "/home/alicex/inbox", "/home/alice", false,
       NOTICE_FROM_NONE, 0, outside},
      {"elsewhere", "/etc/shadow", "/home/alice", false, NOTICE_FROM_NONE, 0,
       outside},
      {"no home", "/home/alice/inbox", nullptr, false, NOTICE_FROM_NONE, 0,
       outside},
      {"a home that is no path", "/home/alice/inbox", "", false,
       NOTICE_FROM_NONE, 0, outside},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a spool mail at offset 7, so a refused row shows that from was really changed to
    // NOTICE_FROM_NONE.
    notice_mail mail = nt_spool(7);
    const char *reason = nullptr;
    EXPECT_EQ(c.reason == nullptr ? 0 : -1,
              notice_place(&host, "alice", c.home, c.path.data(), c.path.size(),
                           c.cut, &mail, &reason));
    EXPECT_EQ(c.from, mail.from);
    // Placing the path must leave the offset alone, whether the path is accepted or refused.
    EXPECT_EQ(7, mail.offset);
    if (c.reason != nullptr) {
      EXPECT_STREQ(c.reason, reason);
      // base_len and path have no agreed value after a refusal, so they are not compared.
      continue;
    }
    EXPECT_EQ(c.base_len, mail.base_len);
    // For the spool the excerpt comes from the user's mailbox in the working directory, so path
    // matters for NOTICE_FROM_FILE alone.
    if (c.from == NOTICE_FROM_FILE) {
      EXPECT_EQ(c.path, mail.path);
    }
  }
}

// The notices with the fake host (notice_testutil.h) and a state of their
// own; nothing of the daemon is needed.
class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    host_ = nt_fake_host();
    // Value-initialised, so all slots are free, live is 0, debug lines are off and the rate limits
    // are fresh.
    state_ = notice_state();
    // Nine bytes: the eight of "testhost" and its NUL.
    memcpy(state_.host_name, "testhost", 9);
    dir_ = ts_scratch_make("mailpingd-test-");
    ASSERT_FALSE(dir_.empty());
    // The terminal line is put straight behind dev_dir, so the folder needs its slash at the end.
    dev_ = dir_ + "/";
    struct passwd *me = getpwuid(geteuid());
    ASSERT_NE(nullptr, me) << "the test's own user is not in the password file";
    // Copied, because getpwuid returns static storage that a later password lookup may overwrite.
    me_ = me->pw_name;
  }
  void TearDown() override
  {
    EXPECT_EQ(0, ts_scratch_remove(dir_));
  }

  // Waits for the child forked for the last notice, frees its terminal,
  // and gives its wait status.
  int child_status()
  {
    // Takes the last used slot it finds, which is the right child as long as a test has one child
    // under way at a time.
    pid_t pid = 0;
    for (const notice_child &c : state_.children)
      if (c.pid > 0) pid = c.pid;
    EXPECT_GT(pid, 0) << "no child is counted";
    int st = -1;
    if (pid > 0) {
      EXPECT_EQ(0, nt_wait(pid, 10000, &st)) << "the child did not end in 10 s";
      // Stands in for the daemon's SIGCHLD handler. Without it the slot would stay taken, and the
      // next notice for this terminal would fork nothing.
      notice_child_ended(&state_, pid);
    }
    // Stays -1 when no child was counted.
    return st;
  }

  // host_ and state_ are set anew for each test and may be changed freely by it. dir_ is the
  // scratch folder, dev_ the same name with a slash for use as dev_dir, and me_ the login name of
  // the user running the test.
  notice_host host_;
  notice_state state_;
  std::string dir_, dev_, me_;
};

TEST_F(NoticeTest, UserNameMatchingWalksFromTheLastRecord)
{
  // Fills ut_user to its last byte, leaving no room for a NUL, so the match has to stop at the end
  // of the field.
  std::string long32(32, 'l');
  // alice has two live sessions with other records between them, so the expected order, pts/7
  // before pts/1, shows the walk from the end. Her dead and login records must not match, nor must
  // "alicex". Two records have an empty user: "@3" reaches pts/5, a user process, but not pts/8,
  // an init record.
  std::vector<struct utmp> recs = {
      ts_utmp_record(USER_PROCESS, "alice", "pts/1", "", 1),
      ts_utmp_record(USER_PROCESS, "bob", "pts/2", "", 1),
      ts_utmp_record(DEAD_PROCESS, "alice", "pts/3", "", 1),
      ts_utmp_record(LOGIN_PROCESS, "alice", "pts/4", "", 1),
      ts_utmp_record(USER_PROCESS, "", "pts/5", "", 1),
      ts_utmp_record(USER_PROCESS, long32, "pts/6", "", 1),
      ts_utmp_record(USER_PROCESS, "alice", "pts/7", "", 1),
      ts_utmp_record(INIT_PROCESS, "", "pts/8", "", 1),
      ts_utmp_record(USER_PROCESS, "alicex", "pts/9", "", 1)};
  struct {
    const char *text;
    std::vector<nt_notice> want;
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
    // The fake host adds to this list with each call, so what the row before left there must go.
    nt_f.notices.clear();
    std::string buf = c.text;
    notice_terminals all = {recs.data(), static_cast<int32_t>(recs.size()),
                            nullptr, 0};
    handle_notice(&host_, &state_, &all, buf.data(), buf.size());
    EXPECT_EQ(c.want, nt_f.notices);
  }
  // Only the count given is walked.
  nt_f.notices.clear();
  std::string buf = "alice@1";
  // A count of 1 hides the second session of alice at pts/7, although it is in the array behind
  // the first record.
  notice_terminals first = {recs.data(), 1, nullptr, 0};
  handle_notice(&host_, &state_, &first, buf.data(), buf.size());
  EXPECT_EQ((std::vector<nt_notice>{{"pts/1", "alice", 1}}), nt_f.notices);
}

// The path form through handle_notice: the file's folder is the spool
// folder of the fake host, the user the test's own.  What is refused gets
// the notice alone and one line naming the user and the reason; nothing
// opened blocks.
TEST_F(NoticeTest, PathFormOpensOnlyTheUsersOwnRegularFiles)
{
  const bool root = geteuid() == 0;
  struct passwd *nobody = getpwnam("nobody");
  // Makes the scratch folder count as the spool folder, so paths in it are accepted by their text
  // whatever the user's home is, and the open decides the rest.
  host_.spool_dir = dir_.c_str();
  ASSERT_EQ(0, mkdir((dir_ + "/Maildir").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir_ + "/Maildir/new").c_str(), 0700));
  ASSERT_EQ(0, ts_write_file(dir_ + "/Maildir/new/1.host", "From: a\n\nb\n"));
  ASSERT_EQ(0, ts_write_file(dir_ + "/inbox", "x"));
  ASSERT_EQ(0, ts_write_file(dir_ + "/closed", "x"));
  // With no permission bits this is refused even when the test runs as root, because the check
  // asks whether the owner may read the file, not whether the daemon could.
  ASSERT_EQ(0, chmod((dir_ + "/closed").c_str(), 0));
  ASSERT_EQ(0, ts_write_file(dir_ + "/theirs", "x"));
  ASSERT_EQ(0, mkfifo((dir_ + "/fifo").c_str(), 0600));
  // The target, inbox, is a file that is accepted under its own name, so the link alone is the
  // reason for the refusal.
  ASSERT_EQ(0, symlink("inbox", (dir_ + "/link").c_str()));
  ASSERT_EQ(0, symlink("fifo", (dir_ + "/fifolink").c_str()));
  ASSERT_EQ(0, symlink("Maildir", (dir_ + "/dirlink").c_str()));
  ASSERT_EQ(0, mkdir((dir_ + "/Mail").c_str(), 0700));
  // Giving a file to another user needs root. Without it, or without a user nobody, the row is
  // left out.
  bool other_owner = root && nobody != nullptr &&
                     chown((dir_ + "/theirs").c_str(), nobody->pw_uid, 0) == 0;
  bool device = root && mknod((dir_ + "/null").c_str(), S_IFCHR | 0600,
                              makedev(1, 3)) == 0;
  // A single session, so an accepted or a refused path gives exactly one notice.
  std::vector<struct utmp> recs = {
      ts_utmp_record(USER_PROCESS, me_, "pts/1", "", 1)};
  notice_terminals terms = {recs.data(), 1, nullptr, 0};
  const std::string refused = "37 mail path of " + me_ + " refused: ";
  // runs tells whether the row's file could be made here. A want with an empty line means that no
  // notice is expected. The row that climbs out passes the check of the text, since its path
  // begins with the spool folder, and is then stopped by the open beneath that folder. The long
  // path is filled with 120 slashes, which the system treats as one, so it still names the Maildir
  // message.
  struct {
    const char *name;
    std::string datagram;
    bool runs;
    nt_notice want;
    std::vector<std::string> log;
  } cases[] = {
      {"a Maildir message",
       me_ + "@0:" + dir_ + "/Maildir/new/1.host",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_FILE, dir_ + "/Maildir/new/1.host"},
       {}},
      {"a folder file at an offset",
       me_ + "@75:" + dir_ + "/inbox",
       true,
       {"pts/1", me_, 75, NOTICE_FROM_FILE, dir_ + "/inbox"},
       {}},
      {"the spool mailbox",
       me_ + "@9:" + dir_ + "/" + me_,
       true,
       {"pts/1", me_, 9},
       {}},
      {"a blank path", me_ + "@9:", true, {"pts/1", me_, 9}, {}},
      {"a link",
       me_ + "@0:" + dir_ + "/link",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "a link on the way"}},
      {"a link to a FIFO",
       me_ + "@0:" + dir_ + "/fifolink",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "a link on the way"}},
      {"a link on the way",
       me_ + "@0:" + dir_ + "/dirlink/new/1.host",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "a link on the way"}},
      {"a FIFO",
       me_ + "@0:" + dir_ + "/fifo",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "not a regular file"}},
      {"a folder",
       me_ + "@0:" + dir_ + "/Mail",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "not a regular file"}},
      {"a device",
       me_ + "@0:" + dir_ + "/null",
       device,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "not a regular file"}},
      {"another owner's",
       me_ + "@0:" + dir_ + "/theirs",
       other_owner,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "not the user's"}},
      {"unreadable to its owner",
       me_ + "@0:" + dir_ + "/closed",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "unreadable"}},
      {"missing",
       me_ + "@0:" + dir_ + "/none",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "not found"}},
      {"climbing out",
       me_ + "@0:" + dir_ + "/Mail/../../etc/passwd",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "leaves its folder"}},
      {"outside",
       me_ + "@0:/etc/passwd",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "outside the home and spool folders"}},
      {"relative",
       me_ + "@0:inbox",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "not absolute"}},
      // Cut paths: at byte 99 the name and offset end, not the path; a NUL
      // and the 1,100-byte end refuse it.
      {"a path past byte 99",
       me_ + "@0:" + dir_ + "/Maildir/new/../new/" + std::string(120, '/') +
           "1.host",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_FILE,
        dir_ + "/Maildir/new/../new/" + std::string(120, '/') + "1.host"},
       {}},
      {"a NUL after a whole name",
       me_ + "@0:" + dir_ + "/inbox" + std::string(1, '\0') + "x",
       true,
       {"pts/1", me_, 0, NOTICE_FROM_NONE},
       {refused + "holds a NUL"}},
      {"no user's datagram: nothing looked at",
       "nobody-x@0:/etc/passwd",
       true,
       {"", "", 0},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.runs) {
      TS_REQUIRE(false, "needs root and the user nobody for this file");
      continue;
    }
    nt_f.notices.clear();
    nt_f.log.clear();
    // More than five rows are refused, and NOTICE_LOG_BURST lets five lines of a kind through in a
    // period; with one limiter for all rows the later lines would be missing.
    state_.path_log = lograte();  // each case's line is seen
    handle_notice(&host_, &state_, &terms, c.datagram.data(),
                  c.datagram.size());
    std::vector<nt_notice> want;
    // The row for a user without a session expects neither a notice nor a log line, although its
    // path would be refused: with nobody to tell, the path is not placed.
    if (!c.want.line.empty()) want.push_back(c.want);
    EXPECT_EQ(want, nt_f.notices);
    EXPECT_EQ(c.log, nt_f.log);
  }
}

// A datagram longer than 1,100 bytes is cut, and its path is never
// opened, even when what is left would name a file: here the offset's
// leading zeros leave room for a path of less than 1,023 bytes.
TEST_F(NoticeTest, APathCutWithItsDatagramIsRefused)
{
  host_.spool_dir = dir_.c_str();
  ASSERT_EQ(0, ts_write_file(dir_ + "/inbox", "x"));
  std::vector<struct utmp> recs = {
      ts_utmp_record(USER_PROCESS, me_, "pts/1", "", 1)};
  notice_terminals terms = {recs.data(), 1, nullptr, 0};
  // The zeros bring the name, the at sign and the offset to 91 bytes, and the colon makes 92. That
  // is within the first 99 bytes, so the offset is still read whole.
  std::string head = me_ + "@" + std::string(90 - me_.size(), '0') + ":";
  std::string path = dir_ + "/";
  // Slashes fill the path to 1100 - 92 = 1008 bytes, so head and path together are exactly
  // NOTICE_DATAGRAM_MAX. The 5 is the length of "inbox".
  path +=
      std::string(NOTICE_DATAGRAM_MAX - head.size() - path.size() - 5, '/') +
      "inbox";
  // Makes sure that the length of what is left cannot be the reason for the refusal below.
  ASSERT_LE(path.size(), size_t{NOTICE_PATH_MAX});
  // Two bytes more, 1102 in all. Cut at 1100, the text would end in "inbox" and name the file that
  // exists.
  std::string data = head + path + "/x";
  // The same bytes with two lengths: 1100 is taken whole and the file accepted, 1102 is refused,
  // though the reason speaks of the path's limit.
  struct {
    size_t n;
    notice_from from;
    std::vector<std::string> log;
  } cases[] = {
      {head.size() + path.size(), NOTICE_FROM_FILE, {}},
      {data.size(),
       NOTICE_FROM_NONE,
       {"37 mail path of " + me_ + " refused: longer than 1023 bytes"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    nt_f.notices.clear();
    nt_f.log.clear();
    handle_notice(&host_, &state_, &terms, data.data(), c.n);
    ASSERT_EQ(1u, nt_f.notices.size());
    EXPECT_EQ(c.from, nt_f.notices[0].from);
    EXPECT_EQ(c.log, nt_f.log);
  }
}

// The windows come after the sessions, each a user's own, and a line
// that a session of the user named is not told again.
TEST_F(NoticeTest, WindowsAfterSessionsAndEachTerminalOnce)
{
  // The session of alice on pts/4 has ended, so it does not count as having named that line, and
  // her window on pts/4 is still told.
  std::vector<struct utmp> recs = {
      ts_utmp_record(USER_PROCESS, "alice", "pts/1", "", 1),
      ts_utmp_record(USER_PROCESS, "bob", "pts/2", "", 1),
      ts_utmp_record(DEAD_PROCESS, "alice", "pts/4", "", 1)};
  // pts/1 is also a live session of alice and must be told once. pts/3 comes before pts/4 in the
  // expected notices: the windows go in list order, unlike the sessions, which go from the last to
  // the first.
  std::vector<struct utmp> windows = {
      ts_utmp_record(USER_PROCESS, "alice", "pts/1", "", 0),
      ts_utmp_record(USER_PROCESS, "alice", "pts/3", "", 0),
      ts_utmp_record(USER_PROCESS, "bob", "pts/5", "", 0),
      ts_utmp_record(USER_PROCESS, "alice", "pts/4", "", 0)};
  notice_terminals terms = {recs.data(), 3, windows.data(), 4};
  struct {
    const char *text;
    std::vector<nt_notice> want;
  } cases[] = {
      {"alice@7",
       {{"pts/1", "alice", 7}, {"pts/3", "alice", 7}, {"pts/4", "alice", 7}}},
      {"bob@0", {{"pts/2", "bob", 0}, {"pts/5", "bob", 0}}},
      {"carol@0", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    nt_f.notices.clear();
    handle_notice(&host_, &state_, &terms, c.text, strlen(c.text));
    EXPECT_EQ(c.want, nt_f.notices);
  }
  // Windows alone, no session at all.
  notice_terminals only = {nullptr, 0, windows.data(), 4};
  nt_f.notices.clear();
  // The 5 is the length of "bob@1"; the data needs no NUL at its end.
  handle_notice(&host_, &state_, &only, "bob@1", 5);
  EXPECT_EQ((std::vector<nt_notice>{{"pts/5", "bob", 1}}), nt_f.notices);
}

// With both flags set the terminal itself turns "\n" into "\r\n". With either one clear a bare
// newline would move down without going back to the first column, so the carriage return has to be
// written.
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
    // Sets one group of flags and clears the other, so a row does not depend on what the row
    // before left on the same terminal.
    t.c_oflag = (t.c_oflag | c.set) & ~c.clear;
    ASSERT_EQ(0, tcsetattr(pty.slave, TCSANOW, &t));
    EXPECT_STREQ(c.eol, notice_line_end(pty.slave)) << c.set << " " << c.clear;
  }
  // A pipe has no terminal attributes to read, which must give "\r\n" as well.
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
  // The caller gets a blocking descriptor, so that writing to a slow terminal waits instead of
  // failing.
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  close(fd);

  std::string file = dir_ + "/file", missing = dir_ + "/missing",
              fifo = dir_ + "/fifo";
  ASSERT_EQ(0, ts_write_file(file, "keep me\n"));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::string &path : {file, missing, fifo}) {
    SCOPED_TRACE(path);
    // Cleared so that a value left by an earlier call cannot pass for the one expected.
    errno = 0;
    EXPECT_EQ(-1, notice_open_tty(path.c_str()));
    // The missing file gives ENOENT, as nothing is created. The FIFO has no reader, so a
    // write-only open that does not wait fails with ENXIO; one that waited would hang here. The
    // regular file can be opened and is then turned down with ENOTTY.
    EXPECT_EQ(path == missing ? ENOENT : (path == fifo ? ENXIO : ENOTTY),
              errno);
  }
  // Opening the file for writing must not have truncated it before it was turned down.
  EXPECT_EQ("keep me\n", ts_read_file(file));
  EXPECT_NE(0, access(missing.c_str(), F_OK));

  // A session leader without a terminal does not get this one as its
  // controlling terminal.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Makes the child the leader of a new session without a controlling terminal, the state in
    // which Linux gives such a process the next terminal it opens without O_NOCTTY.
    setsid();
    int t = notice_open_tty(pty.slave_name.c_str());
    // /dev/tty can be opened only by a process that has a controlling terminal, so a failure here
    // is the good result.
    int ctty = open("/dev/tty", O_RDWR | O_NOCTTY);
    // _exit leaves out the exit handlers and the flushing of output buffers that the child shares
    // in copy with the test process.
    _exit(t >= 0 && ctty < 0 ? 0 : 1);
  }
  int st = -1;
  EXPECT_EQ(0, nt_wait(pid, 5000, &st)) << "the child did not end in 5 s";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ts_pty_close(&pty);
}

// Every check that comes before the fork, with the debug lines on.  The
// record's user is the test's own, who owns the test's terminals.
TEST_F(NoticeTest, TerminalChecksBeforeTheFork)
{
  bool root = geteuid() == 0;
  // One terminal for each outcome of the mode check. bell gets 0610, group-execute alone; on and
  // theirs get 0720, with owner-execute; off gets 0620, with neither.
  ts_pty on, off, theirs, bell;
  ASSERT_EQ(0, ts_pty_open(&bell));
  ASSERT_EQ(0, chmod(bell.slave_name.c_str(), 0610));
  ASSERT_EQ(0, ts_pty_open(&on));
  ASSERT_EQ(0, ts_pty_open(&off));
  ASSERT_EQ(0, ts_pty_open(&theirs));
  ASSERT_EQ(0, chmod(on.slave_name.c_str(), 0720));
  ASSERT_EQ(0, chmod(off.slave_name.c_str(), 0620));
  ASSERT_EQ(0, chmod(theirs.slave_name.c_str(), 0720));
  struct passwd *nobody = getpwnam("nobody");
  if (root && nobody != nullptr) {
    ASSERT_EQ(0, chown(theirs.slave_name.c_str(), nobody->pw_uid, 0));
  }
  std::string file = dir_ + "/notatty";
  ASSERT_EQ(0, ts_write_file(file, ""));
  ASSERT_EQ(0, chmod(file.c_str(), 0700));
  // Links in the scratch folder, used as terminal lines there. The owner that counts is the one of
  // the terminal behind the link, so one name is accepted and the other refused.
  for (const char *link : {"mine", "theirs"}) {
    const ts_pty &to = std::string(link) == "mine" ? on : theirs;
    ASSERT_EQ(0, symlink(to.slave_name.c_str(), (dir_ + "/" + link).c_str()));
  }
  // The "notify", "wrong mode" and "not the user's" lines expected below are debug lines.
  state_.debug_mode = 1;
  // The fake fork counts the attempt and fails, so a row that passes all checks shows forks 1 and
  // leaves no child behind.
  nt_f.fail_fork = true;
  // Cuts off the five characters of "/dev/", since a login record holds the line without them:
  // "/dev/pts/3" becomes "pts/3".
  std::string on_line = on.slave_name.substr(5),
              off_line = off.slave_name.substr(5);
  std::string their_line = theirs.slave_name.substr(5),
              bell_line = bell.slave_name.substr(5);
  // Rows are built so that one check decides. The regular file has mode 0700, so it is not its
  // bits but its being no terminal that refuses it, with the same "wrong mode" line. The unknown
  // user is paired with a terminal that has the right mode.
  struct {
    const char *name;
    bool in_dir;  // the line is a name in the test's folder, not in /dev
    std::string line, user;
    bool needs_other_user;
    int forks;
    std::vector<std::string> log;
  } cases[] = {
      {"a terminal of the user's",
       false,
       on_line,
       me_,
       false,
       1,
       {"7 notify " + me_ + " on /dev/" + on_line + "\n"}},
      {"group-execute alone: a bell",
       false,
       bell_line,
       me_,
       false,
       1,
       {"7 notify " + me_ + " on /dev/" + bell_line + "\n"}},
      {"owner-execute clear",
       false,
       off_line,
       me_,
       false,
       0,
       {"7 " + me_ + ": wrong mode on /dev/" + off_line}},
      {"no such device",
       false,
       "pts/999999",
       me_,
       false,
       0,
       {"7 " + me_ + ": wrong mode on /dev/pts/999999"}},
      {"climbs out",
       false,
       "../pts/0",
       me_,
       false,
       0,
       {"37 '.' in \"/dev/../pts/0\""}},
      {"a full stop",
       false,
       "pts/.",
       me_,
       false,
       0,
       {"37 '.' in \"/dev/pts/.\""}},
      {"a regular file, whatever its mode",
       true,
       "notatty",
       me_,
       false,
       0,
       {"7 " + me_ + ": wrong mode on " + file}},
      {"a user the password file does not know",
       false,
       on_line,
       "no-such-user-x",
       false,
       0,
       {"37 no-such-user-x not in passwd file"}},
      {"a link to the user's own terminal",
       true,
       "mine",
       me_,
       false,
       1,
       {"7 notify " + me_ + " on " + dir_ + "/mine\n"}},
      {"another user's terminal",
       false,
       their_line,
       me_,
       true,
       0,
       {"7 " + me_ + ": /dev/" + their_line + " is not the user's"}},
      {"a link to another user's terminal",
       true,
       "theirs",
       me_,
       true,
       0,
       {"7 " + me_ + ": " + dir_ + "/theirs is not the user's"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_other_user && (!root || nobody == nullptr)) {
      TS_REQUIRE(false, "needs root and the user nobody to own a terminal");
      continue;
    }
    // Chooses the folder the line is looked up in: the scratch folder for the links and the
    // regular file, /dev for the rest.
    host_.dev_dir = c.in_dir ? dev_.c_str() : "/dev/";
    nt_f.log.clear();
    nt_f.forks = 0;
    struct utmp u = ts_utmp_record(USER_PROCESS, c.user, c.line, "", 1);
    notify_terminal(&host_, &state_, &u, &spool0);
    EXPECT_EQ(c.forks, nt_f.forks);
    EXPECT_EQ(c.log, nt_f.log);
    EXPECT_EQ(0, state_.live);  // a failed fork counts no child
  }
  ts_pty_close(&on);
  ts_pty_close(&off);
  ts_pty_close(&theirs);
  ts_pty_close(&bell);
}

// One child per terminal at a time, whatever name leads to it, and no
// more than NOTICE_CHILDREN in all.  fork hands out made-up ids.
TEST_F(NoticeTest, ChildrenAreBoundedPerTerminalAndInAll)
{
  ts_pty a, b;
  ASSERT_EQ(0, ts_pty_open(&a));
  ASSERT_EQ(0, ts_pty_open(&b));
  ASSERT_EQ(0, chmod(a.slave_name.c_str(), 0700));
  ASSERT_EQ(0, chmod(b.slave_name.c_str(), 0700));
  // The link leads to the same device number, and a busy terminal is known by that number, not by
  // its name.
  ASSERT_EQ(0, symlink(a.slave_name.c_str(), (dir_ + "/alias").c_str()));
  std::string a_line = a.slave_name.substr(5), b_line = b.slave_name.substr(5);
  // The ids count up from here: a's child is 5000 and b's 5001.
  nt_f.next_fake_pid = 5000;
  auto notify = [&](const std::string &line, bool in_dir) {
    host_.dev_dir = in_dir ? dev_.c_str() : "/dev/";
    struct utmp u = ts_utmp_record(USER_PROCESS, me_, line, "", 1);
    notify_terminal(&host_, &state_, &u, &spool0);
  };
  notify(a_line, false);
  // Fifty more notices for a terminal whose child has not ended must not reach fork.
  for (int i = 0; i < 50; i++) notify(a_line, false);
  notify("alias", true);  // the same terminal by another name
  EXPECT_EQ(1, nt_f.forks);
  notify(b_line, false);  // another terminal is free
  EXPECT_EQ(2, nt_f.forks);
  EXPECT_EQ(2, state_.live);
  notice_child_ended(&state_, 4242);  // not ours: nothing changes
  EXPECT_EQ(2, state_.live);
  notice_child_ended(&state_, 5000);  // a's child ended: a is free again
  EXPECT_EQ(1, state_.live);
  notify("alias", true);
  EXPECT_EQ(3, nt_f.forks);
  // A notice left out because its terminal is busy is not logged, unlike one left out because the
  // table is full.
  EXPECT_TRUE(nt_f.log.empty());

  // Every slot taken by other terminals: skipped, and said.
  state_ = notice_state();
  // Children 7000 to 7031 on device numbers 1 to 32, none of them the number of a, so the limit on
  // all children is what stops the notice and not the one for a single terminal.
  for (int i = 0; i < NOTICE_CHILDREN; i++)
    state_.children[i] = {7000 + i, static_cast<dev_t>(i + 1)};
  // live has to agree with the slots filled by hand, as the code keeps the two in step.
  state_.live = NOTICE_CHILDREN;
  nt_f.forks = 0;
  notify(a_line, false);
  EXPECT_EQ(0, nt_f.forks);
  EXPECT_EQ(std::vector<std::string>{"4 " + std::to_string(NOTICE_CHILDREN) +
                                     " notices under way: " + me_ +
                                     " on /dev/" + a_line + " skipped"},
            nt_f.log);
  // One freed slot out of 32 is enough for the next notice to fork.
  notice_child_ended(&state_, 7003);
  notify(a_line, false);
  EXPECT_EQ(1, nt_f.forks);
  ts_pty_close(&a);
  ts_pty_close(&b);
}

// Lines that datagrams and login records can cause: a burst of each kind
// a period, each kind on its own, then how many were held back.
TEST_F(NoticeTest, LogLinesOfEachKindAreRateLimited)
{
  ts_pty a;
  ASSERT_EQ(0, ts_pty_open(&a));
  ASSERT_EQ(0, chmod(a.slave_name.c_str(), 0700));
  // Three records that each end in a different log line: one with a full stop in its line, one
  // with an unknown user on a proper terminal, and one that passes the checks and meets a full
  // table.
  struct utmp dot = ts_utmp_record(USER_PROCESS, me_, "../x", "", 1);
  struct utmp stranger = ts_utmp_record(USER_PROCESS, "no-such-user-x",
                                        a.slave_name.substr(5), "", 1);
  struct utmp busy =
      ts_utmp_record(USER_PROCESS, me_, a.slave_name.substr(5), "", 1);
  const std::string dot_line = "37 '.' in \"/dev/../x\"",
                    stranger_line = "37 no-such-user-x not in passwd file",
                    busy_line = "4 " + std::to_string(NOTICE_CHILDREN) +
                                " notices under way: " + me_ + " on " +
                                a.slave_name + " skipped";
  for (int i = 0; i < NOTICE_CHILDREN; i++)
    state_.children[i] = {7000 + i, static_cast<dev_t>(i + 1)};
  state_.live = NOTICE_CHILDREN;
  // In the first period the full stop is met 20 + 1 = 21 times and logged 5 times, which leaves 16
  // held back.
  const std::string held = "37 16 line(s) like the next one not logged";
  // at is in seconds after the start and times is how often the record is notified. Second 59
  // still belongs to the first period, so one more line is swallowed; second 60 opens a new one,
  // where the count comes first and then both new lines. The kinds do not use up each other's
  // burst: the stranger and the full table are still logged at 59.
  struct {
    time_t at;
    const struct utmp *record;
    int times;
    std::vector<std::string> log;
  } steps[] = {
      {0, &dot, 20, std::vector<std::string>(NOTICE_LOG_BURST, dot_line)},
      {59, &dot, 1, {}},
      // Another kind has a burst of its own.
      {59, &stranger, 1, {stranger_line}},
      {59, &busy, 10, std::vector<std::string>(NOTICE_LOG_BURST, busy_line)},
      // A new period: what was held back is counted first.
      {60, &dot, 2, {held, dot_line, dot_line}},
  };
  const time_t t0 = nt_f.now;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.at);
    nt_f.now = t0 + s.at;
    nt_f.log.clear();
    for (int i = 0; i < s.times; i++)
      notify_terminal(&host_, &state_, s.record, &spool0);
    EXPECT_EQ(s.log, nt_f.log);
  }
  EXPECT_EQ(0, nt_f.forks);
  ts_pty_close(&a);
}

// The real child, as root: it takes on the user "nobody", whose terminal
// the test's pseudo-terminal is, and reads that user's mailbox in the
// working directory.
class NoticeChildTest : public NoticeTest {
 protected:
  void SetUp() override
  {
    // The scratch folder and the fake host have to exist before the spool folder is made in the
    // one and the tests use the other.
    NoticeTest::SetUp();
    pw_ = getpwnam("nobody");
    TS_REQUIRE(geteuid() == 0 && pw_ != nullptr,
               "needs root and the user nobody to change identity");
    // The child reads as nobody, who must be able to pass through the scratch folder to reach the
    // mailbox.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0755));
    spool_ = dir_ + "/spool";
    ASSERT_EQ(0, mkdir(spool_.c_str(), 0755));
    // The working directory belongs to the whole process, so it is kept here and restored for the
    // tests that follow.
    ASSERT_NE(nullptr, getcwd(here_, sizeof here_));
    // A notice without a path reads the mailbox by the user's name in the working directory, so
    // the test has to stand in the spool folder as the daemon does.
    ASSERT_EQ(0, chdir(spool_.c_str()));
    in_spool_ = true;
    ASSERT_EQ(0, ts_pty_open(&pty_));
    // 0720 has the owner-execute bit, which asks for the full notice and excerpt; a test changes
    // it for the bells.
    ASSERT_EQ(0, chmod(pty_.slave_name.c_str(), 0720));
    ASSERT_EQ(0, chown(pty_.slave_name.c_str(), pw_->pw_uid, 0));
  }
  void TearDown() override
  {
    ts_pty_close(&pty_);
    // TearDown runs even when SetUp stopped early, so it goes back only if the change of folder
    // was made. This comes before NoticeTest::TearDown, which removes the folder the process would
    // otherwise stand in.
    if (in_spool_) {
      EXPECT_EQ(0, chdir(here_));
    }
    NoticeTest::TearDown();
  }
  // Writes the mailbox of nobody with mode 0600, so that the owner alone decides whether the child
  // can read it.
  void mailbox(const std::string &text, uid_t owner)
  {
    std::string path = spool_ + "/nobody";
    ASSERT_EQ(0, ts_write_file(path, text));
    ASSERT_EQ(0, chown(path.c_str(), owner, 0));
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
  }
  // Notifies the pty for a record of nobody, waits for the child, returns
  // what the terminal shows.
  std::string notify(long offset, int *status, const std::string &line = "")
  {
    struct utmp u =
        ts_utmp_record(USER_PROCESS, "nobody",
                       line.empty() ? pty_.slave_name.substr(5) : line, "", 1);
    // Cleared so that the check below sees the one fork of this call.
    nt_f.forks = 0;
    notice_mail mail = nt_spool(offset);
    notify_terminal(&host_, &state_, &u, &mail);
    EXPECT_EQ(1, nt_f.forks);
    *status = nt_f.forks == 1 ? child_status() : -1;
    // The child has ended by now, so all it wrote is waiting to be read.
    return ts_pty_read(pty_, 100);
  }
  struct passwd *pw_ = nullptr;
  std::string spool_;
  char here_[4096];
  bool in_spool_ = false;
  ts_pty pty_;
};

// Two messages in mailbox form. The "From ann" and "From bob" lines that begin them have no colon
// and so are not taken for From: headers.
const char kTwoMessages[] =
    "From ann Mon Dec 21 09:00:00 2026\nFrom: ann\nSubject: one\n\nfirst\n\n"
    "From bob Mon Dec 21 09:01:00 2026\nFrom: bob\nSubject: two\n\nsecond\n";

// What the child writes before any excerpt. The line ends read "\r\n" under all the output flags
// tested, because either the terminal or the daemon adds the "\r". Its "----" belongs to the
// notice and is not the closing line of an excerpt.
const char kNotice[] =
    "\r\n\aNew mail for nobody@testhost\a has arrived:\r\n----\r\n";

TEST_F(NoticeChildTest, NoticeAndExcerptOnTheTerminal)
{
  mailbox(kTwoMessages, pw_->pw_uid);
  // The offset of the second message, as a mail program would give it after adding that message.
  long second = strstr(kTwoMessages, "From bob") - kTwoMessages;
  // From offset 0 the two header lines are followed by five body lines: "first", an empty line,
  // and three lines of the next message, which count as body because the header has already ended.
  // That makes seven, so "Subject: two" is the last one shown. second + 5 skips "From " and starts
  // at "bob Mon"; that rest is dropped as an unknown header line, so the result is the same as
  // from second.
  struct {
    tcflag_t oflag;
    long offset;
    std::string shown;
  } cases[] = {
      // The terminal turns "\n" into "\r\n"; the daemon must not add one.
      {OPOST | ONLCR, second,
       "From: bob\r\nSubject: two\r\nsecond\r\n----\r\n"},
      {OPOST, second, "From: bob\r\nSubject: two\r\nsecond\r\n----\r\n"},
      {0, 0,
       "From: ann\r\nSubject: one\r\nfirst\r\n\r\n"
       "From bob Mon Dec 21 09:01:00 2026\r\nFrom: bob\r\n"
       "Subject: two\r\n...more...\r\n"},
      // A failed seek reads from the start; past the end, nothing is left.
      {OPOST | ONLCR, -5,
       "From: ann\r\nSubject: one\r\nfirst\r\n\r\n"
       "From bob Mon Dec 21 09:01:00 2026\r\nFrom: bob\r\n"
       "Subject: two\r\n...more...\r\n"},
      {OPOST | ONLCR, 100000, "----\r\n"},
      // In the middle of a header line: that rest is no header name.
      {OPOST | ONLCR, second + 5,
       "From: bob\r\nSubject: two\r\nsecond\r\n----\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offset);
    struct termios t;
    ASSERT_EQ(0, tcgetattr(pty_.slave, &t));
    // Both flags are cleared first, so the row's value is the whole setting and nothing of the row
    // before remains.
    t.c_oflag = (t.c_oflag & ~(OPOST | ONLCR)) | c.oflag;
    ASSERT_EQ(0, tcsetattr(pty_.slave, TCSANOW, &t));
    int st;
    EXPECT_EQ(kNotice + c.shown, notify(c.offset, &st));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
}

// The path form in the child: the file it names, opened as the user.
TEST_F(NoticeChildTest, ExcerptOfTheFileTheDatagramNames)
{
  host_.spool_dir = spool_.c_str();
  const std::string folder = spool_ + "/inbox", maildir = spool_ + "/1.host";
  ASSERT_EQ(0, ts_write_file(folder, kTwoMessages));
  ASSERT_EQ(0, ts_write_file(maildir,
                             "Return-Path: <c@d>\nFrom: cat\nSubject: three"
                             "\n\nthird\n"));
  for (const std::string &f : {folder, maildir})
    ASSERT_EQ(0, chown(f.c_str(), pw_->pw_uid, 0));
  // The user's own file in a folder closed to the user's rights: only the
  // daemon could read it.
  const std::string locked = dir_ + "/locked";
  // Owned by root with mode 0700, so nobody cannot enter it, though the file inside is nobody's
  // own.
  ASSERT_EQ(0, mkdir(locked.c_str(), 0700));
  ASSERT_EQ(0, ts_write_file(locked + "/box", kTwoMessages));
  ASSERT_EQ(0, chown((locked + "/box").c_str(), pw_->pw_uid, 0));
  // Puts the locked folder beneath an accepted spool folder. The daemon's look at the file then
  // succeeds, and the read fails later, in the child that has become nobody: the notice is shown,
  // but no excerpt.
  host_.spool_alias = dir_.c_str();
  long second = strstr(kTwoMessages, "From bob") - kTwoMessages;
  struct {
    const char *name;
    std::string datagram;
    std::string shown;
  } cases[] = {
      {"a folder file at the second message",
       "nobody@" + std::to_string(second) + ":" + folder,
       "From: bob\r\nSubject: two\r\nsecond\r\n----\r\n"},
      {"a Maildir message at offset 0", "nobody@0:" + maildir,
       "From: cat\r\nSubject: three\r\nthird\r\n----\r\n"},
      {"a folder the user cannot enter", "nobody@0:" + locked + "/box", ""},
  };
  std::vector<struct utmp> recs = {
      ts_utmp_record(USER_PROCESS, "nobody", pty_.slave_name.substr(5), "", 1)};
  notice_terminals terms = {recs.data(), 1, nullptr, 0};
  // Replaces the recording notify of the fake host, so the datagram goes all the way to a child on
  // the terminal.
  host_.notify = notify_terminal;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    nt_f.forks = 0;
    handle_notice(&host_, &state_, &terms, c.datagram.data(),
                  c.datagram.size());
    ASSERT_EQ(1, nt_f.forks);
    int st = child_status();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(kNotice + c.shown, ts_pty_read(pty_, 100));
  }
}

// Group-execute alone: two bells and nothing else, after the same checks.
TEST_F(NoticeChildTest, GroupExecuteAloneGetsTwoBells)
{
  mailbox(kTwoMessages, pw_->pw_uid);
  // The group digits 1 and 3 both hold the execute bit, so 0610 and 0630 ring. 0710 has it for the
  // owner as well and gets the whole notice.
  struct {
    mode_t mode;
    std::string shown;
  } cases[] = {
      {0610, "\a\a"},
      {0630, "\a\a"},
      // Owner-execute wins when both are set.
      {0710, std::string(kNotice) + "From: ann\r\nSubject: one\r\nfirst\r\n"
                                    "\r\nFrom bob Mon Dec 21 09:01:00 2026\r\n"
                                    "From: bob\r\nSubject: two\r\n"
                                    "...more...\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(0, chmod(pty_.slave_name.c_str(), c.mode));
    int st;
    EXPECT_EQ(c.shown, notify(0, &st));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
}

TEST_F(NoticeChildTest, MailboxIsReadWithTheUsersRightsOnly)
{
  // Root's own file: the daemon could read it, the user cannot.
  mailbox(kTwoMessages, 0);
  int st;
  // The notice comes out whole and nothing follows it, not even an excerpt's closing line; a
  // mailbox that cannot be opened is still a normal end for the child.
  EXPECT_EQ(kNotice, notify(0, &st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(NoticeChildTest, HostNameIsCutAt64Characters)
{
  // Fills the field to its last byte with no NUL, so the child has to stop at 64 by the field's
  // size. No mailbox is written, which is why no excerpt follows.
  memset(state_.host_name, 'h', sizeof state_.host_name);
  int st;
  EXPECT_EQ("\r\n\aNew mail for nobody@" + std::string(64, 'h') +
                "\a has arrived:\r\n----\r\n",
            notify(0, &st));
}

// What the parent checked may change before the child opens the terminal
// (fork's hook runs in that window): the child writes nothing then.
TEST_F(NoticeChildTest, TheChildChecksTheTerminalItOpened)
{
  // Also owned by nobody and with the right mode, so it would pass the checks by itself; that it
  // is not the terminal the parent checked is what must stop the child.
  ts_pty other;
  ASSERT_EQ(0, ts_pty_open(&other));
  ASSERT_EQ(0, chmod(other.slave_name.c_str(), 0720));
  ASSERT_EQ(0, chown(other.slave_name.c_str(), pw_->pw_uid, 0));
  std::string link = dir_ + "/link";
  ASSERT_EQ(0, symlink(pty_.slave_name.c_str(), link.c_str()));
  struct {
    const char *name;
    std::function<void()> meanwhile;
  } cases[] = {
      {"given to another user",
       [&] { EXPECT_EQ(0, chown(pty_.slave_name.c_str(), 0, 0)); }},
      {"the name now leads to another terminal",
       [&] {
         EXPECT_EQ(0, unlink(link.c_str()));
         EXPECT_EQ(0, symlink(other.slave_name.c_str(), link.c_str()));
       }},
  };
  host_.dev_dir = dev_.c_str();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the row before changed: the owner of the terminal, and below it the target of
    // the link.
    ASSERT_EQ(0, chown(pty_.slave_name.c_str(), pw_->pw_uid, 0));
    unlink(link.c_str());
    ASSERT_EQ(0, symlink(pty_.slave_name.c_str(), link.c_str()));
    // Runs after the parent's checks and before the child exists, so the child is the first to
    // meet the changed terminal.
    nt_f.before_fork = c.meanwhile;
    int st;
    EXPECT_EQ("", notify(0, &st, "link"));
    // 255 is the child's status when it does not accept the terminal, the same as when it cannot
    // open it.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 255) << st;
    // The terminal the link was turned to must stay empty as well.
    EXPECT_EQ("", ts_pty_read(other, 50));
  }
  ts_pty_close(&other);
}

TEST_F(NoticeChildTest, ChildOnAStuckTerminalEndsByItsAlarm)
{
  // One second in place of the daemon's 30, so the test does not wait that long.
  host_.child_seconds = 1;
  ASSERT_EQ(0, tcflow(pty_.slave, TCOOFF));  // output suspended: writes wait
  int st;
  notify(0, &st);
  // The child is ended by the signal itself, so there is no exit status; the slot is freed just as
  // after a normal end.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGALRM) << st;
  // Lets output flow again before the terminal is closed.
  tcflow(pty_.slave, TCOON);
}

TEST_F(NoticeChildTest, TerminalThatCannotBeOpenedEndsWith255)
{
  // A pseudo-terminal never unlocked: its slave exists but cannot be opened.
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(m, 0);
  // unlockpt is left out on purpose. The parent can still look at the owner and mode of the slave
  // and so forks, and the child's open is what fails.
  ASSERT_EQ(0, grantpt(m));
  // Copied into a string, since ptsname returns static storage.
  std::string name = ptsname(m);
  ASSERT_EQ(0, chmod(name.c_str(), 0720));
  ASSERT_EQ(0, chown(name.c_str(), pw_->pw_uid, 0));
  int st;
  notify(0, &st, name.substr(5));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 255) << st;
  close(m);
}

// A failed fork must leave no trace: the attempt is counted by the fake host, but no slot is
// taken, nothing is logged and the terminal stays empty. The next notice for it can then try
// again.
TEST_F(NoticeChildTest, FailedForkSkipsTheTerminalSilently)
{
  nt_f.fail_fork = true;
  struct utmp u =
      ts_utmp_record(USER_PROCESS, "nobody", pty_.slave_name.substr(5), "", 1);
  notify_terminal(&host_, &state_, &u, &spool0);
  EXPECT_EQ(1, nt_f.forks);
  EXPECT_EQ(0, state_.live);
  EXPECT_TRUE(nt_f.log.empty());
  EXPECT_EQ("", ts_pty_read(pty_, 50));
}

}  // namespace
