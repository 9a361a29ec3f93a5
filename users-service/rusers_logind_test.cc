/*
 * Tests the logind session reader from both ends. Most cases fill the shared ts_world with
 * invented sessions and users, run rusers_logind_read over the rt_fake_sessions table, and look at
 * what landed in the file-wide scan: fields, filters, order, limit and marks. The others call the
 * REALTIME= parser on text in memory, or the functions that open session files and the seats
 * folder on a scratch folder, where links, FIFOs and missing names are real. A case must set up
 * ts_world before it reads, since each read replaces the contents of scan.
 */
#include "rusers_logind.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rusers_testutil.h"
#include "scratch.h"
#include "session_world.h"

namespace {

// Static because 8192 entries of several hundred bytes each come to megabytes. All cases share it,
// so its contents are only those of the latest read.
rusers_logind_scan scan;

// Every case starts from an empty world in which logind runs.
struct RusersLogind : ::testing::Test {
  void SetUp() override
  {
    // ts_world outlives a case: without this, a list_error or the users set by one case would
    // reach the next.
    ts_world_reset();
  }
};

// A session of class user, active, on pts/1, from far.example.
ts_session user_session(const std::string &id, uid_t uid, uint64_t start_usec)
{
  // The tty has no "/dev/" here, so the reader has nothing to strip and the entry's line is
  // "pts/1" as well.
  return {id, uid, "user", "active", "pts/1", "far.example", start_usec, ""};
}

// A copy of an entry's visible fields in strings, so that whole lists compare with ==. The id and
// the named mark are left out; cases that need them look at scan itself.
struct seen {
  std::string user, line, host;
  int64_t start;
  bool operator==(const seen &) const = default;
};
// Lets a failed EXPECT_EQ print the sessions as text. It sits in the namespace of seen, where the
// lookup by argument type finds it.
std::ostream &operator<<(std::ostream &o, const seen &s)
{
  return o << "{" << s.user << " " << s.line << " " << s.host << " " << s.start
           << "}";
}

// Goes by scan.count, not by the returned count. The result owns its texts, so it stays valid
// after the next read overwrites scan.
std::vector<seen> read_all()
{
  rusers_logind_read(&rt_fake_sessions, &scan);
  std::vector<seen> got;
  for (size_t i = 0; i < scan.count; i++) {
    const rusers_logind_entry &e = scan.entries[i];
    got.push_back({e.user, e.line, e.host, e.start});
  }
  return got;
}

// Each field of a session reaches its entry, and only sessions of class
// exactly "user" that are not closing count.
TEST_F(RusersLogind, FieldsAndFilters)
{
  // Takes the session by value, so base stays unchanged, and the member pointer picks the one
  // field in which a case differs from it.
  auto with = [](ts_session s, std::string ts_session::*field,
                 const std::string &value) {
    s.*field = value;
    return s;
  };
  // The microseconds end in 999999 to show that the start is cut, not rounded: 1700000000999999 /
  // 1000000 gives 1700000000, where rounding would give 1700000001.
  ts_session base = user_session("7", 1000, 1700000000999999);
  ts_world.users = {{1000, "alice"}, {0, "root"}, {2000, std::string(40, 'n')}};
  const seen alice = {"alice", "pts/1", "far.example", 1700000000};
  ts_session late = base;
  // This is 2^32 + 7 seconds: a start squeezed through 32 bits would come out as 7.
  late.start_usec = 4294967303000000;
  struct {
    const char *name;
    ts_session session;
    std::vector<seen> want;
  } cases[] = {
      {"every field", base, {alice}},
      {"local: no host",
       with(base, &ts_session::host, ""),
       {{"alice", "pts/1", "", 1700000000}}},
      {"no terminal",
       with(base, &ts_session::tty, ""),
       {{"alice", "", "far.example", 1700000000}}},
      {"/dev/ removed",
       with(base, &ts_session::tty, "/dev/tty3"),
       {{"alice", "tty3", "far.example", 1700000000}}},
      {"only a leading /dev/",
       with(base, &ts_session::tty, "pts/dev/tty3"),
       {{"alice", "pts/dev/tty3", "far.example", 1700000000}}},
      // The checks of a line are the lists' (idle 0): the text stays.
      {"odd terminal",
       with(base, &ts_session::tty, "/dev/../etc/x"),
       {{"alice", "../etc/x", "far.example", 1700000000}}},
      {"foreign terminal",
       with(base, &ts_session::tty, "/etc/shadow"),
       {{"alice", "/etc/shadow", "far.example", 1700000000}}},
      {"terminal cut to 32",
       with(base, &ts_session::tty, "/dev/" + std::string(40, 't')),
       {{"alice", std::string(32, 't'), "far.example", 1700000000}}},
      {"host cut to 256",
       with(base, &ts_session::host, std::string(300, 'h')),
       {{"alice", "pts/1", std::string(256, 'h'), 1700000000}}},
      {"root",
       {"8", 0, "user", "online", "tty1", "", 5000000, ""},
       {{"root", "tty1", "", 5}}},
      {"no password entry",
       {"9", 4242, "user", "active", "", "", 0, ""},
       {{"4242", "", "", 0}}},
      {"long name cut to 32",
       {"9", 2000, "user", "active", "", "", 0, ""},
       {{std::string(32, 'n'), "", "", 0}}},
      // A start past 2038, and past 2106, stays exact in 64 bits.
      {"past 2106", late, {{"alice", "pts/1", "far.example", 4294967303}}},
      {"class greeter", with(base, &ts_session::cls, "greeter"), {}},
      {"class user-early", with(base, &ts_session::cls, "user-early"), {}},
      {"class background", with(base, &ts_session::cls, "background"), {}},
      {"class User", with(base, &ts_session::cls, "User"), {}},
      {"no class", with(base, &ts_session::cls, ""), {}},
      {"closing", with(base, &ts_session::state, "closing"), {}},
      {"no state", with(base, &ts_session::state, ""), {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ts_world.sessions = {c.session};
    EXPECT_EQ(c.want, read_all());
    // Holds although scan is reused, because the reader clears named in each entry it fills.
    for (size_t i = 0; i < scan.count; i++) EXPECT_FALSE(scan.entries[i].named);
  }
}

// A session that ends while it is read is left out, whichever call finds
// it gone; a list that cannot be had gives none.
TEST_F(RusersLogind, VanishedSessionsAreLeftOut)
{
  // A late failure, as of "start", comes when the entry's line and host are already written. The
  // count is not raised then, so session 2 must overwrite that same slot completely.
  for (const char *call : {"uid", "class", "state", "tty", "host", "start"}) {
    SCOPED_TRACE(call);
    ts_session gone = user_session("1", 1000, 0);
    gone.gone = call;
    ts_world.sessions = {gone, user_session("2", 1000, 0)};
    ts_world.users = {{1000, "alice"}};
    ASSERT_EQ(1u, rusers_logind_read(&rt_fake_sessions, &scan));
    EXPECT_STREQ("2", scan.entries[0].id);
  }
  ts_world.sessions = {user_session("1", 1000, 0)};
  ts_world.list_error = -ENOENT;
  EXPECT_EQ(0u, rusers_logind_read(&rt_fake_sessions, &scan));
}

// Start time first, then the session id; the count stops at the limit.
TEST_F(RusersLogind, OrderAndLimit)
{
  ts_world.sessions = {
      user_session("c2", 1, 30000000), user_session("5", 2, 10),
      user_session("c1", 3, 30000000), user_session("4", 4, 999),
      user_session("10", 5, 2000000)};
  // The names stand for the ids, since seen carries no id: the order of users below is the order
  // of sessions.
  ts_world.users = {{1, "c2"}, {2, "five"}, {3, "c1"}, {4, "four"}, {5, "ten"}};
  std::vector<std::string> order;
  for (const seen &s : read_all()) order.push_back(s.user);
  // 5 and 4 both began in second 0: by id, "4" first.
  EXPECT_EQ((std::vector<std::string>{"four", "five", "ten", "c1", "c2"}),
            order);

  // Three sessions more than the limit: the reader must stop storing at 8192 entries, yet still
  // walk the rest of the ids to free them.
  std::vector<ts_session> many;
  for (size_t i = 0; i < RUSERS_LOGIND_MAX + 3; i++)
    many.push_back(user_session(std::to_string(i), 1, i * 1000000));
  ts_world.sessions = many;
  ts_world.users = {};
  EXPECT_EQ(RUSERS_LOGIND_MAX, rusers_logind_read(&rt_fake_sessions, &scan));
}

// A login record names the sessions of its user on its line, all of them,
// and no other.
TEST_F(RusersLogind, MarkNamesSameUserAndLine)
{
  // All five start within second 0, so the ids alone order them and entries[0] to entries[4] are a
  // to e.
  ts_session a = user_session("1", 1, 1), b = user_session("2", 1, 2),
             c = user_session("3", 2, 3), d = user_session("4", 1, 4);
  d.tty = "pts/2";
  ts_session e = user_session("5", 1, 5);
  e.tty = "";
  ts_world.sessions = {a, b, c, d, e};
  ts_world.users = {{1, "alice"}, {2, "bob"}};
  ASSERT_EQ(5u, rusers_logind_read(&rt_fake_sessions, &scan));
  rusers_logind_mark(&scan, "alice", "pts/1");
  // Neither of these two may mark anything. By name the order is alice "", alice pts/1 twice,
  // alice pts/2, bob pts/1; the search for alice "pts" stops at the first pts/1, which is not
  // equal, so a mere prefix names nothing.
  rusers_logind_mark(&scan, "carol", "pts/1");
  rusers_logind_mark(&scan, "alice", "pts");
  bool want[] = {true, true, false, false, false};
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(want[i], scan.entries[i].named) << i;
  EXPECT_EQ(3u, rusers_logind_unnamed(&scan));
  rusers_logind_mark(&scan, "bob", "pts/1");
  EXPECT_EQ(2u, rusers_logind_unnamed(&scan));
}

TEST_F(RusersLogind, RealtimeOfASessionFile)
{
  // The largest 64-bit value ends in 5. With a 6 the parser holds 1844674407370955161 before the
  // last digit, above (UINT64_MAX - 6) / 10 = 1844674407370955160, and refuses. The last text
  // gives its length, 12, because a string built from the literal alone would end at the NUL.
  struct {
    std::string text;
    int result;
    uint64_t usec;
  } cases[] = {
      {"UID=1000\nREALTIME=1700000000123456\nMONOTONIC=5\n", 0,
       1700000000123456},
      {"REALTIME=1\nREALTIME=2\n", 0, 1},  // the first one
      {"REALTIME=42", 0, 42},              // no newline at the end
      {"REALTIME=18446744073709551615\n", 0, 18446744073709551615u},
      {"REALTIME=18446744073709551616\n", -1, 0},  // 65 bits
      {"REALTIME=\n", -1, 0},
      {"REALTIME=12x\n", -1, 0},
      {"REALTIME=-5\n", -1, 0},
      {"XREALTIME=5\nMONOTONIC=5\n", -1, 0},
      {" REALTIME=5\n", -1, 0},
      {"", -1, 0},
      {std::string("REALTIME=7\0\n", 12), -1, 0},
  };
  for (const auto &c : cases) {
    uint64_t usec = 0;
    EXPECT_EQ(c.result,
              rusers_logind_realtime(c.text.data(), c.text.size(), &usec))
        << c.text;
    if (c.result == 0) {
      EXPECT_EQ(c.usec, usec) << c.text;
    }
  }
}

TEST_F(RusersLogind, StartTimeFromTheSessionsFolder)
{
  ts_scratch scratch("rusers_logind_");
  ASSERT_NE("", scratch.path);
  std::string dir = scratch.path + "/";
  // An ASSERT in here leaves only the lambda, not the case; the failure is still recorded.
  auto put = [&](const std::string &name, const std::string &text) {
    int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()),
              write(fd, text.data(), text.size()));
    close(fd);
  };
  // 2200000000 seconds lies past 2038, beyond a signed 32-bit time.
  put("c7", "UID=0\nREALTIME=2200000000000000\n");
  put("3", "UID=0\n");
  // The target is a valid session file, so only the refusal to follow links can make this id fail.
  ASSERT_EQ(0, symlink("c7", (dir + "link").c_str()));
  // No file has the ids "../x", "c7.ref" or "a/b": -EINVAL instead of -ENOENT shows that the id is
  // checked before anything is opened.
  struct {
    std::string id;
    int result;
  } cases[] = {
      {"c7", 0},     {"3", -ENODATA},   {"none", -ENOENT},   {"link", -ELOOP},
      {"", -EINVAL}, {"../x", -EINVAL}, {"c7.ref", -EINVAL}, {"a/b", -EINVAL},
  };
  for (const auto &c : cases) {
    uint64_t usec = 0;
    EXPECT_EQ(c.result,
              rusers_logind_start_time(dir.c_str(), c.id.c_str(), &usec))
        << c.id;
    if (c.result == 0) {
      EXPECT_EQ(2200000000000000u, usec);
    }
  }
}

// Only a regular file passes, looked at without following a link and
// without waiting for a writer: a FIFO with none would stop the caller for
// good, so each case runs in a child that gets 2 seconds.
TEST_F(RusersLogind, OnlyARegularSessionFilePasses)
{
  ts_scratch scratch("rusers_logind_");
  ASSERT_NE("", scratch.path);
  std::string top = scratch.path, dir = top + "/sessions/";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  int fd = open((dir + "c1").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  // Without a writer, a plain open for reading would block here. With O_NONBLOCK it succeeds at
  // once, and the file type then gives -ENODATA.
  ASSERT_EQ(0, mkfifo((dir + "fifo").c_str(), 0644));
  ASSERT_EQ(0, mkfifo((top + "/elsewhere").c_str(), 0644));
  ASSERT_EQ(0, symlink((top + "/elsewhere").c_str(), (dir + "tofifo").c_str()));
  ASSERT_EQ(0, symlink("c1", (dir + "tofile").c_str()));
  ASSERT_EQ(0, mkdir((dir + "folder").c_str(), 0755));
  ASSERT_EQ(0, symlink("/dev/null", (dir + "todev").c_str()));
  struct {
    const char *id;
    int result;
  } cases[] = {
      {"c1", 0},          {"fifo", -ENODATA},   {"tofifo", -ELOOP},
      {"tofile", -ELOOP}, {"folder", -ENODATA}, {"todev", -ELOOP},
      {"none", -ENOENT},  {"../c1", -EINVAL},
  };
  for (const auto &c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The result travels as the exit status, which keeps 8 bits: the errno values expected here
    // fit once made positive. _exit skips the exit handlers and buffered output that the child
    // inherited from the test process.
    if (pid == 0) _exit(-rusers_logind_file_ok(dir.c_str(), c.id));
    int st = 0;
    pid_t done = 0;
    // 200 rounds of 10 ms make the 2 seconds; waitpid with WNOHANG returns 0 as long as the child
    // runs.
    for (int i = 0; i < 200 && done == 0; i++) {
      done = waitpid(pid, &st, WNOHANG);
      if (done == 0) usleep(10000);
    }
    // The child is killed and reaped so that none stays behind. done remains 0, which makes the
    // ASSERT_EQ below report the id.
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
    ASSERT_EQ(pid, done) << c.id << ": still waiting after 2 seconds";
    ASSERT_TRUE(WIFEXITED(st)) << c.id;
    EXPECT_EQ(-c.result, WEXITSTATUS(st)) << c.id;
  }
}

// logind runs while its seats folder is there, a folder and not a file.
TEST_F(RusersLogind, RunsWhileItsSeatsFolderExists)
{
  ts_scratch scratch("rusers_logind_");
  ASSERT_NE("", scratch.path);
  std::string seats = scratch.path + "/seats";
  EXPECT_FALSE(rusers_logind_running(seats.c_str()));
  int fd = open(seats.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_FALSE(rusers_logind_running(seats.c_str()));
  // The file must go first, as mkdir fails on a name that exists.
  ASSERT_EQ(0, unlink(seats.c_str()));
  ASSERT_EQ(0, mkdir(seats.c_str(), 0755));
  EXPECT_TRUE(rusers_logind_running(seats.c_str()));
}

}  // namespace
