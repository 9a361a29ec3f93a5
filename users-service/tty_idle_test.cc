#include "tty_idle.h"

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

TEST_F(ProcTest, IdleMinutesRoundToNearestMinute)
{
  struct {
    long idle;
    unsigned minutes;
  } cases[] = {{0, 0},  {29, 0},    {30, 1},  {89, 1},
               {90, 2}, {3600, 60}, {-500, 0}};  // an access time in the future
  for (const auto &c : cases) {
    terminal("tty1", c.idle);
    EXPECT_EQ(c.minutes, idle("tty1")) << c.idle;
  }
  EXPECT_EQ(4294967295u, idle("nosuchtty"));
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
    EXPECT_EQ(c.minutes, idle(c.line.c_str())) << c.line;
    write({rt_user("mallory", c.line, "", 1)});
    EXPECT_EQ(c.minutes, list_sessions_v3(ctx, 0)->entries[0].idle_minutes)
        << c.line;
    EXPECT_EQ(c.minutes, list_sessions_idle(ctx, 0)->entries[0]->idle_minutes)
        << c.line;
  }
  // One scan over lines of the same subfolder and of others.
  write({rt_user("a", "pts/4", "", 1), rt_user("b", "ext/tty", "", 1),
         rt_user("c", "pts/up", "", 1), rt_user("d", "pts/4", "", 1),
         rt_user("e", "up", "", 1), rt_user("f", "console", "", 1)});
  unsigned want[] = {5, 0, 0, 5, 0, 5};
  session_list_v3 *l = list_sessions_v3(ctx, 0);
  ASSERT_EQ(6u, l->count);
  for (unsigned i = 0; i < 6; i++)
    EXPECT_EQ(want[i], l->entries[i].idle_minutes) << i;
}

}  // namespace
