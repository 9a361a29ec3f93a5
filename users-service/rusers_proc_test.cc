#include "rusers_proc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "rusers_testutil.h"
#include "utmp_file.h"

namespace {

constexpr time_t kNow = 1700000000;
time_t fake_clock(time_t *t)
{
  if (t != nullptr) *t = kNow;
  return kNow;
}

// A scratch directory with a utmp file and a "dev" folder of terminals.
// logind runs there once the test makes the "seats" folder, its sessions
// those of the fake source.
struct ProcTest : ::testing::Test {
  std::string dir, utmp, dev, seats;
  rusers_env_t saved = rusers_env;

  void SetUp() override
  {
    char tmpl[] = "/tmp/rusers_proc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    utmp = dir + "/utmp";
    dev = dir + "/dev/";
    ASSERT_EQ(mkdir(dev.c_str(), 0755), 0);
    rusers_env.onepass_path = utmp.c_str();
    rusers_env.dev_dir = dev.c_str();
    rusers_env.clock = fake_clock;
    seats = dir + "/seats";
    rusers_env.logind_seats = seats.c_str();
    rusers_env.sessions = &rt_fake_sessions;
    rt_fake_logind({}, {});
    utmpname(utmp.c_str());
  }
  void TearDown() override
  {
    rusers_env = saved;
    utmpname(_PATH_UTMP);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // A terminal under dev whose last access was idle seconds before kNow.
  void terminal(const std::string &line, long idle)
  {
    std::string path = dev + line;
    if (line.find('/') != std::string::npos)
      mkdir((dev + line.substr(0, line.find('/'))).c_str(), 0755);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0620);
    ASSERT_GE(fd, 0);
    close(fd);
    struct timespec times[2] = {{kNow - idle, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  void write(const std::vector<struct utmp> &recs)
  {
    ASSERT_EQ(ts_utmp_write(utmp, recs), 0);
  }
};

template <typename T>
std::string encode(bool_t (*routine)(XDR *, T *), T *obj)
{
  std::string buf(70000, '\0');
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  EXPECT_TRUE(routine(&x, obj));
  buf.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  return buf;
}

int count()
{
  return *static_cast<int *>(count_sessions(nullptr, nullptr));
}
std::string v3()
{
  return encode(xdr_session_list_v3, list_sessions_v3(0));
}
std::string v2()
{
  return encode(xdr_idle_list, list_sessions_idle(0));
}

TEST(RusersProc, IsUserSession)
{
  struct {
    short type;
    const char *user, *line;
    bool counts;
  } cases[] = {
      {USER_PROCESS, "alice", "pts/1", true},
      {USER_PROCESS, "sleeper", "pts/1", false},
      {USER_PROCESS, "sleeperx", "pts/1", true},  // longer: a different name
      {USER_PROCESS, "sleepe", "pts/1", true},    // a beginning of it
      {USER_PROCESS, "", "pts/1", false},
      {USER_PROCESS, "alice", "", false},
      {LOGIN_PROCESS, "alice", "pts/1", false},
      {DEAD_PROCESS, "alice", "pts/1", false},
      {BOOT_TIME, "alice", "pts/1", false},
  };
  for (const auto &c : cases) {
    struct utmp u = ts_utmp_record(c.type, c.user, c.line, "h", 1);
    EXPECT_EQ(c.counts, is_user_session(&u))
        << c.type << " " << c.user << " " << c.line;
  }
}

TEST_F(ProcTest, IdleMinutesRoundToNearestMinute)
{
  struct {
    long idle;
    unsigned minutes;
  } cases[] = {{0, 0},  {29, 0},    {30, 1},  {89, 1},
               {90, 2}, {3600, 60}, {-500, 0}};  // an access time in the future
  for (const auto &c : cases) {
    terminal("tty1", c.idle);
    EXPECT_EQ(c.minutes, terminal_idle_minutes("tty1")) << c.idle;
  }
  EXPECT_EQ(4294967295u, terminal_idle_minutes("nosuchtty"));
}

// A line is looked up under the terminal folder only.  Lines that would
// reach another file (absolute, a ".." component, a link out of the
// folder) report idle 0, never that file's access time; links within the
// folder are followed.
TEST_F(ProcTest, LinesNeverLeaveTheTerminalFolder)
{
  std::string secret = dir + "/secret";
  int fd = open(secret.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  struct timespec times[2] = {{kNow - 600, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, secret.c_str(), times, 0), 0);
  terminal("pts/4", 300);
  ASSERT_EQ(0, mkdir((dev + "deep").c_str(), 0755));
  ASSERT_EQ(0, mkdir((dev + "deep/er").c_str(), 0755));
  terminal("deep/er/tty", 300);
  ASSERT_EQ(0, mkdir((dir + "/outside").c_str(), 0755));
  fd = open((dir + "/outside/tty").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
            0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/outside/tty").c_str(), times, 0), 0);
  ASSERT_EQ(symlink("../secret", (dev + "up").c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (dev + "abs").c_str()), 0);
  ASSERT_EQ(symlink("pts/4", (dev + "console").c_str()), 0);
  ASSERT_EQ(symlink("../../secret", (dev + "pts/up").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (dev + "ext").c_str()), 0);
  ASSERT_EQ(symlink("../../outside", (dev + "deep/out").c_str()), 0);
  ASSERT_EQ(symlink("er", (dev + "deep/in").c_str()), 0);
  struct {
    std::string line;
    unsigned minutes;
  } cases[] = {
      {"../secret", 0},
      {secret, 0},  // absolute
      {"pts/../../secret", 0},
      {"pts/4/..", 0},
      {"../dev/pts/4", 0},  // even back into the folder
      {"up", 0},            // a link out of the folder
      {"abs", 0},
      {"pts/up", 0},   // ... in a subfolder
      {"ext/tty", 0},  // a subfolder that is a link out
      {"deep/out/tty", 0},
      {"deep/er/tty", 5},  // deeper, within
      {"deep/in/tty", 5},  // through a link within
      {"console", 5},      // a link within it
      {"pts/4", 5},
      {"pts/./4", 5},
      {"..x", 4294967295u},  // a name that only begins with dots
      {"pts/nosuch", 4294967295u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.minutes, terminal_idle_minutes(c.line.c_str())) << c.line;
    write({rt_user("mallory", c.line, "", 1)});
    EXPECT_EQ(c.minutes, list_sessions_v3(0)->entries[0].idle_minutes)
        << c.line;
    EXPECT_EQ(c.minutes, list_sessions_idle(0)->entries[0]->idle_minutes)
        << c.line;
  }
  // One scan over lines of the same subfolder and of others.
  write({rt_user("a", "pts/4", "", 1), rt_user("b", "ext/tty", "", 1),
         rt_user("c", "pts/up", "", 1), rt_user("d", "pts/4", "", 1),
         rt_user("e", "up", "", 1), rt_user("f", "console", "", 1)});
  unsigned want[] = {5, 0, 0, 5, 0, 5};
  session_list_v3 *l = list_sessions_v3(0);
  ASSERT_EQ(6u, l->count);
  for (unsigned i = 0; i < 6; i++)
    EXPECT_EQ(want[i], l->entries[i].idle_minutes) << i;
}

// Both readers give the same replies, for every kind of database.
TEST_F(ProcTest, OnePassReaderMatchesTheLibrary)
{
  terminal("pts/1", 100);
  std::vector<struct utmp> many;
  for (int i = 0; i < 150; i++)
    many.push_back(rt_user("u" + std::to_string(i), i % 2 ? "pts/1" : "gone",
                           std::string(i, 'h'), 1000 + i));
  std::vector<struct utmp> mixed = {
      ts_utmp_record(BOOT_TIME, "reboot", "~", "", 5),
      rt_user("alice", "pts/1", "far.example", 7),
      ts_utmp_record(DEAD_PROCESS, "bob", "pts/2", "", 8),
      rt_user("sleeper", "pts/1", "", 9),
      rt_user("carol", "pts/1", "", 10),
  };
  struct {
    const char *name;
    std::vector<struct utmp> recs;
    size_t cut;  // bytes cut off the end of the file
    bool missing;
  } cases[] = {
      {"empty", {}, 0, false},
      {"missing", {}, 0, true},
      {"mixed", mixed, 0, false},
      {"150 sessions", many, 0, false},
      {"partial last record", mixed, 7, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(utmp.c_str());
    if (!c.missing) {
      write(c.recs);
      if (c.cut) {
        struct stat st;
        ASSERT_EQ(stat(utmp.c_str(), &st), 0);
        ASSERT_EQ(
            truncate(utmp.c_str(), st.st_size - static_cast<off_t>(c.cut)), 0);
      }
    }
    rusers_env.reader = &rusers_libc_reader;
    int libc_count = count();
    std::string libc_v3 = v3(), libc_v2 = v2();
    rusers_env.reader = &rusers_onepass_reader;
    EXPECT_EQ(libc_count, count());
    EXPECT_EQ(libc_v3, v3());
    EXPECT_EQ(libc_v2, v2());
  }
}

TEST_F(ProcTest, ListsByteForByte)
{
  terminal("pts/7", 300);
  terminal("ab", 30);
  std::string user32(32, 'u'), host256(256, 'h');
  write({
      rt_user("alice", "pts/7", "host.example.org", 1650000000),
      ts_utmp_record(LOGIN_PROCESS, "LOGIN", "tty1", "", 5),
      rt_user(user32, "ab", host256, -5),
      rt_user("sleeper", "pts/7", "", 1),
      rt_user("bob", "notty", "twenty.chars.host.xy", 42),
  });
  for (auto reader : {&rusers_libc_reader, &rusers_onepass_reader}) {
    rusers_env.reader = reader;
    EXPECT_EQ(3, count());
    EXPECT_EQ(
        rt_wire_v3({{"alice", "pts/7", "host.example.org", 1650000000, 5},
                    {user32, "ab", host256, -5, 1},
                    {"bob", "notty", "twenty.chars.host.xy", 42, 4294967295u}}),
        v3());
    using std::string;
    EXPECT_EQ(rt_wire_v2({{string("alice\0\0\0", 8), string("pts/7\0\0\0", 8),
                           "host.example.org", 1650000000, 5},
                          {string(8, 'u'), string("ab\0\0\0\0\0\0", 8),
                           string(16, 'h'), -5, 1},
                          {string("bob\0\0\0\0\0", 8), string("notty\0\0\0", 8),
                           "twenty.chars.hos", 42, 4294967295u}}),
              v2());
    // Procedures 2 and 3 give the same list.
    EXPECT_EQ(encode(xdr_session_list_v3, list_sessions_v3(1)), v3());
    EXPECT_EQ(encode(xdr_idle_list, list_sessions_idle(1)), v2());
  }
}

TEST_F(ProcTest, HundredFiftySessionsListTheFirstHundred)
{
  std::vector<struct utmp> recs;
  std::vector<rt_session> want3, want2;
  for (int i = 0; i < 150; i++) {
    std::string user = "user" + std::to_string(i);
    recs.push_back(rt_user(user, "tty" + std::to_string(i), "h", i));
    if (i < 100) {
      want3.push_back({user, "tty" + std::to_string(i), "h", i, 4294967295u});
      std::string line = "tty" + std::to_string(i);
      want2.push_back({user + std::string(8 - user.size(), '\0'),
                       line + std::string(8 - line.size(), '\0'),
                       std::string("h") + std::string(15, '\0'), i,
                       4294967295u});
    }
  }
  write(recs);
  EXPECT_EQ(150, count());
  EXPECT_EQ(150, count());
  EXPECT_EQ(rt_wire_v3(want3), v3());
  EXPECT_EQ(rt_wire_v2(want2), v2());
}

// Version 2 texts end at the field's first NUL and the rest is NUL: no byte
// of the login record after the text, nor of an earlier reply, is sent.
TEST_F(ProcTest, Version2SendsNothingBeyondTheText)
{
  struct utmp dirty = rt_user("x", "p", "h", 3);
  memcpy(dirty.ut_user, "ab\0SECRET", 9);
  memcpy(dirty.ut_line, "t\0garbage", 9);
  memcpy(dirty.ut_host, "h\0leftover-bytes", 16);
  write({rt_user("longname", "longline", "a.long.host.name", 1)});
  v2();  // fills the static records with long texts first
  write({dirty});
  using std::string;
  EXPECT_EQ(rt_wire_v2(
                {{string("ab") + string(6, '\0'), string("t") + string(7, '\0'),
                  string("h") + string(15, '\0'), 3, 4294967295u}}),
            v2());
  EXPECT_EQ(rt_wire_v3({{"ab", "t", "h", 3, 4294967295u}}), v3());
}

TEST_F(ProcTest, EmptyDatabaseGivesZeroCountAndEmptyLists)
{
  for (bool exists : {true, false}) {
    if (exists)
      write({});
    else
      unlink(utmp.c_str());
    for (auto reader : {&rusers_libc_reader, &rusers_onepass_reader}) {
      rusers_env.reader = reader;
      EXPECT_EQ(0, count());
      EXPECT_EQ(std::string(4, '\0'), v3());
      EXPECT_EQ(std::string(4, '\0'), v2());
    }
  }
}

// A writer holding the lock: the one-pass reader waits for it like the
// library does, and reads the records once it is released.  The writer (a
// child, so that its lock conflicts) adds a second record and lets go only
// when the reader reports the lock busy; a reader that skipped the lock
// would count the first record alone, and never report.
namespace {
int lock_busy_fd = -1;
void report_lock_busy()
{
  if (lock_busy_fd >= 0) {
    char c = 'b';
    EXPECT_EQ(1, ::write(lock_busy_fd, &c, 1));
    close(lock_busy_fd);  // once is enough
    lock_busy_fd = -1;
  }
  struct timespec ts = {0, 1000 * 1000};
  nanosleep(&ts, nullptr);
}
}  // namespace

TEST_F(ProcTest, OnePassReaderWaitsForAWriter)
{
  write({rt_user("alice", "t", "h", 1)});
  int locked[2], busy[2];
  ASSERT_EQ(0, pipe2(locked, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(busy, O_CLOEXEC));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(locked[0]);
    close(busy[1]);
    int fd = open(utmp.c_str(), O_RDWR | O_APPEND);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
    char c = 'l';
    if (::write(locked[1], &c, 1) != 1) _exit(1);
    // The reader's word, or its end without one (a reader that never
    // waited): either way the second record goes in, then the lock goes.
    struct pollfd p = {busy[0], POLLIN, 0};
    poll(&p, 1, 10000);
    struct utmp bob = rt_user("bob", "t2", "h", 2);
    if (::write(fd, &bob, sizeof bob) != sizeof bob) _exit(1);
    fl.l_type = F_UNLCK;
    fcntl(fd, F_SETLK, &fl);
    _exit(0);
  }
  close(locked[1]);
  close(busy[0]);
  char c;
  struct pollfd p = {locked[0], POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 10000)) << "the writer took no lock";
  ASSERT_EQ(1, read(locked[0], &c, 1));
  close(locked[0]);
  lock_busy_fd = busy[1];
  rusers_env.reader = &rusers_onepass_reader;
  rusers_env.lock_busy = report_lock_busy;
  EXPECT_EQ(2, count());
  EXPECT_EQ(-1, lock_busy_fd) << "the reader never found the lock busy";
  if (lock_busy_fd >= 0) close(lock_busy_fd);
  lock_busy_fd = -1;
  int st;
  ASSERT_EQ(pid, waitpid(pid, &st, 0));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// ---- the login-records file and logind together ----

constexpr unsigned kUnknown = 4294967295u;
const std::vector<std::pair<uid_t, std::string>> kUsers = {{1000, "alice"},
                                                           {1001, "bob"}};

rt_fake_session session(const std::string &id, uid_t uid,
                        const std::string &tty, const std::string &host,
                        int64_t start)
{
  return {id,
          uid,
          "user",
          "active",
          tty,
          host,
          static_cast<uint64_t>(start) * 1000000,
          ""};
}

// The count and both lists, for each way the two sources can meet: the
// file's sessions first in its order, then logind's in start order without
// those the file names with the same user and line.
TEST_F(ProcTest, FileAndLogindCountEachSessionOnce)
{
  terminal("pts/1", 300);
  terminal("pts/2", 30);
  std::string secret = dir + "/secret";
  ASSERT_EQ(0, symlink(secret.c_str(), (dev + "abs").c_str()));
  rt_fake_session greeter = session("g", 1000, "tty7", "", 1);
  greeter.cls = "greeter";
  rt_fake_session closing = session("c", 1000, "pts/1", "", 2);
  closing.state = "closing";
  struct {
    const char *name;
    bool logind, file;
    std::vector<struct utmp> records;
    std::vector<rt_fake_session> sessions;
    std::vector<rt_session> want;
  } cases[] = {
      {"logind does not run",
       false,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1001, "pts/2", "", 20)},
       {{"alice", "pts/1", "h", 10, 5}}},
      {"logind alone, no file",
       true,
       false,
       {},
       {session("2", 1001, "pts/2", "", 20),
        session("1", 1000, "/dev/pts/1", "far", 10)},
       {{"alice", "pts/1", "far", 10, 5}, {"bob", "pts/2", "", 20, 1}}},
      {"an empty file",
       true,
       true,
       {},
       {session("1", 1000, "pts/1", "far", 10)},
       {{"alice", "pts/1", "far", 10, 5}}},
      {"a session in both is the file's",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1001, "pts/2", "", 20),
        session("3", 1000, "pts/1", "", 9)},
       {{"alice", "pts/1", "h", 10, 5}, {"bob", "pts/2", "", 20, 1}}},
      {"two records name one session",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10), rt_user("alice", "pts/1", "i", 11)},
       {session("1", 1000, "pts/1", "", 9)},
       {{"alice", "pts/1", "h", 10, 5}, {"alice", "pts/1", "i", 11, 5}}},
      {"same user, another terminal",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1000, "pts/2", "", 9)},
       {{"alice", "pts/1", "h", 10, 5}, {"alice", "pts/2", "", 9, 1}}},
      {"same terminal, another user",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1001, "pts/1", "", 9)},
       {{"alice", "pts/1", "h", 10, 5}, {"bob", "pts/1", "", 9, 5}}},
      {"no terminal: counted, listed, not examined",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1000, "", "far", 30)},
       {{"alice", "pts/1", "h", 10, 5}, {"alice", "", "far", 30, kUnknown}}},
      {"odd terminals are never looked up outside dev",
       true,
       false,
       {},
       {session("1", 1000, "/dev/../secret", "", 1),
        session("2", 1000, "/etc/shadow", "", 2),
        session("3", 1000, "pts/../../secret", "", 3),
        session("4", 1000, "abs", "", 4),
        session("5", 1000, "/dev/nosuch", "", 5),
        session("6", 4242, "/dev/pts/2", "", 6)},
       {{"alice", "../secret", "", 1, 0},
        {"alice", "/etc/shadow", "", 2, 0},
        {"alice", "pts/../../secret", "", 3, 0},
        {"alice", "abs", "", 4, 0},
        {"alice", "nosuch", "", 5, kUnknown},
        {"4242", "pts/2", "", 6, 1}}},
      {"only class user, not closing",
       true,
       false,
       {},
       {greeter, closing, session("1", 1001, "pts/2", "", 3)},
       {{"bob", "pts/2", "", 3, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.logind) {
      ASSERT_EQ(0, mkdir(seats.c_str(), 0755));
    }
    unlink(utmp.c_str());
    if (c.file) write(c.records);
    rt_fake_logind(c.sessions, kUsers);
    for (auto reader : {&rusers_libc_reader, &rusers_onepass_reader}) {
      rusers_env.reader = reader;
      EXPECT_EQ(static_cast<int>(c.want.size()), count());
      EXPECT_EQ(rt_wire_v3(c.want), v3());
      EXPECT_EQ(rt_wire_v2(rt_as_v2(c.want)), v2());
    }
    rmdir(seats.c_str());
  }
}

// The list limit of 100 holds for both sources together; the count has
// none.
TEST_F(ProcTest, HundredEntriesAcrossBothSources)
{
  ASSERT_EQ(0, mkdir(seats.c_str(), 0755));
  std::vector<struct utmp> recs;
  std::vector<rt_fake_session> sessions;
  std::vector<rt_session> want;
  for (int i = 0; i < 60; i++) {
    std::string n = std::to_string(i);
    recs.push_back(rt_user("f" + n, "tty" + n, "", i));
    sessions.push_back(session(n, 5000 + i, "pts/" + n, "", 1000 - i));
    want.push_back({"f" + n, "tty" + n, "", i, kUnknown});
  }
  for (int i = 59; want.size() < 100; i--)
    want.push_back({std::to_string(5000 + i), "pts/" + std::to_string(i), "",
                    1000 - i, kUnknown});
  write(recs);
  rt_fake_logind(sessions, {});
  EXPECT_EQ(120, count());
  EXPECT_EQ(rt_wire_v3(want), v3());
  EXPECT_EQ(rt_wire_v2(rt_as_v2(want)), v2());
}

// Times are 64-bit inside: a clock and an access time past 2038 give the
// right idle minutes, and the wire's 32-bit fields carry the low 32 bits
// of a login time past 2038 (read as unsigned) and past 2106.
time_t late_clock(time_t *t)
{
  constexpr time_t kLate = 4102444800;  // 2100-01-01
  if (t != nullptr) *t = kLate;
  return kLate;
}

TEST_F(ProcTest, TimesPast2038)
{
  ASSERT_EQ(0, mkdir(seats.c_str(), 0755));
  rusers_env.clock = late_clock;
  terminal("pts/1", 0);
  struct timespec times[2] = {{late_clock(nullptr) - 90, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (dev + "pts/1").c_str(), times, 0));
  rt_fake_logind({session("1", 1000, "pts/1", "", 2200000000),
                  session("2", 1000, "", "", 4294967296 + 5)},
                 kUsers);
  std::vector<rt_session> want = {{"alice", "pts/1", "", 2200000000, 2},
                                  {"alice", "", "", 5, kUnknown}};
  EXPECT_EQ(rt_wire_v3(want), v3());
  EXPECT_EQ(rt_wire_v2(rt_as_v2(want)), v2());
  std::string wire = v3();
  EXPECT_EQ(std::string("\x83\x21\x56\x00", 4),
            wire.substr(4 + 12 + 12 + 4 + 4, 4));
  // Idle times beyond the 32-bit minutes stay below "not examined".
  times[0] = {0, 0};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (dev + "pts/1").c_str(), times, 0));
  rusers_env.clock = [](time_t *) -> time_t { return INT64_MAX; };
  EXPECT_EQ(4294967294u, terminal_idle_minutes("pts/1"));
}

// The sources as the first log line names them.
TEST_F(ProcTest, SourcesInUse)
{
  struct {
    bool logind, file;
    std::string want;
  } cases[] = {
      {true, true, "sessions from logind and " + utmp},
      {true, false, "sessions from logind"},
      {false, true, "sessions from " + utmp},
      {false, false, "sessions from " + utmp},
  };
  for (const auto &c : cases) {
    if (c.logind) {
      ASSERT_EQ(0, mkdir(seats.c_str(), 0755));
    }
    unlink(utmp.c_str());
    if (c.file) write({});
    char buf[256];
    EXPECT_EQ(c.want, rusers_sources(buf, sizeof buf)) << c.logind << c.file;
    rmdir(seats.c_str());
  }
}

// Every list decoder is bounded by the protocol's 100 entries, whatever
// count the wire claims: 100 entries decode, 101 do not, and a huge count
// in a few bytes fails without asking for its memory.
TEST(RusersXdr, ListDecodersTakeAtMost100Entries)
{
  auto decodes = [](auto routine, auto obj, const std::string &wire) {
    std::string w = wire;
    XDR x;
    xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
    bool ok = routine(&x, &obj);
    xdr_free(rusers_xdrproc(routine), reinterpret_cast<char *>(&obj));
    xdr_destroy(&x);
    return ok;
  };
  auto v3 = [&](const std::string &w) {
    return decodes(xdr_session_list_v3, session_list_v3{}, w);
  };
  auto v2 = [&](const std::string &w) {
    return decodes(xdr_idle_list, idle_list{}, w);
  };
  auto login = [&](const std::string &w) {
    return decodes(xdr_login_list, login_list{}, w);
  };
  auto sessions = [](size_t n) {
    return std::vector<rt_session>(n, {std::string(8, 'l'), std::string(8, 'n'),
                                       std::string(16, 'h'), 1, 1});
  };
  // A login list is a version 2 list without the idle times.
  auto login_wire = [](size_t n) {
    std::string w;
    rt_put_u32(&w, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; i++) {
      rt_put_opaque(&w, std::string(8, 'l'));
      rt_put_opaque(&w, std::string(8, 'n'));
      rt_put_opaque(&w, std::string(16, 'h'));
      rt_put_u32(&w, 1);
    }
    return w;
  };
  std::string huge;  // 13 bytes claiming 3 billion entries
  rt_put_u32(&huge, 3000000000u);
  huge.append(9, 'x');
  struct {
    const char *name;
    std::function<bool(const std::string &)> decode;
    std::string wire;
    bool ok;
  } cases[] = {
      {"v3 100", v3, rt_wire_v3(sessions(100)), true},
      {"v3 101", v3, rt_wire_v3(sessions(101)), false},
      {"v3 huge", v3, huge, false},
      {"v2 100", v2, rt_wire_v2(sessions(100)), true},
      {"v2 101", v2, rt_wire_v2(sessions(101)), false},
      {"v2 huge", v2, huge, false},
      {"login 100", login, login_wire(100), true},
      {"login 101", login, login_wire(101), false},
      {"login huge", login, huge, false},
  };
  for (const auto &c : cases) EXPECT_EQ(c.ok, c.decode(c.wire)) << c.name;
}

// The decoders a client uses: version 2 lists are limited to 100 entries,
// and both lists decode what the server encodes.
TEST(RusersXdr, DecodersRoundTripAndLimit)
{
  // rt_session holds user, line, host: the wire has line, name, host.
  std::string w = rt_wire_v2({{std::string(8, 'n'), std::string(8, 'l'),
                               std::string(16, 'h'), -7, 3}});
  XDR x;
  xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
  idle_list l2 = {};
  ASSERT_TRUE(xdr_idle_list(&x, &l2));
  ASSERT_EQ(1u, l2.count);
  EXPECT_EQ(std::string(8, 'l'), std::string(l2.entries[0]->login.line, 8));
  EXPECT_EQ(std::string(8, 'n'), std::string(l2.entries[0]->login.name, 8));
  // The library hands back the 4 bytes without sign extension.
  EXPECT_EQ(-7, static_cast<int32_t>(l2.entries[0]->login.login_time));
  EXPECT_EQ(3u, l2.entries[0]->idle_minutes);
  xdr_free(rusers_xdrproc(xdr_idle_list), reinterpret_cast<char *>(&l2));
  xdr_destroy(&x);

  std::vector<rt_session> many(101, {std::string(8, 'l'), std::string(8, 'n'),
                                     std::string(16, 'h'), 1, 1});
  w = rt_wire_v2(many);
  xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
  idle_list big = {};
  EXPECT_FALSE(xdr_idle_list(&x, &big));
  xdr_free(rusers_xdrproc(xdr_idle_list), reinterpret_cast<char *>(&big));
  xdr_destroy(&x);

  w = rt_wire_v3({{"u", "l", std::string(257, 'h'), 1, 2}});
  xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
  session_list_v3 l3 = {};
  ASSERT_TRUE(xdr_session_list_v3(&x, &l3));
  ASSERT_EQ(1u, l3.count);
  EXPECT_EQ(std::string(257, 'h'), l3.entries[0].host);
  xdr_free(rusers_xdrproc(xdr_session_list_v3), reinterpret_cast<char *>(&l3));
  xdr_destroy(&x);

  // A login list (not used by any procedure) encodes like a version 2
  // list without the idle times.
  login_entry e = {};
  memcpy(e.line, "console", 7);
  e.login_time = 9;
  login_entry *ep = &e;
  login_list ll = {&ep, 1};
  std::string want;
  rt_put_u32(&want, 1);
  rt_put_opaque(&want, std::string("console\0", 8));
  rt_put_opaque(&want, std::string(8, '\0'));
  rt_put_opaque(&want, std::string(16, '\0'));
  rt_put_u32(&want, 9);
  EXPECT_EQ(want, encode(xdr_login_list, &ll));
}

}  // namespace
