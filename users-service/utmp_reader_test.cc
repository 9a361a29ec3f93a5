#include "utmp_reader.h"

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
    env.reader = &rusers_libc_reader;
    int libc_count = count();
    std::string libc_v3 = v3(), libc_v2 = v2();
    env.reader = &rusers_onepass_reader;
    EXPECT_EQ(libc_count, count());
    EXPECT_EQ(libc_v3, v3());
    EXPECT_EQ(libc_v2, v2());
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
  env.reader = &rusers_onepass_reader;
  env.lock_busy = report_lock_busy;
  EXPECT_EQ(2, count());
  EXPECT_EQ(-1, lock_busy_fd) << "the reader never found the lock busy";
  if (lock_busy_fd >= 0) close(lock_busy_fd);
  lock_busy_fd = -1;
  int st;
  ASSERT_EQ(pid, waitpid(pid, &st, 0));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

}  // namespace
