/*
 * Checks the watchdog from outside, since a deadline that passes ends the whole process. The first
 * two tests run their steps in a forked child through in_child, then compare its exit status,
 * piped output and elapsed time. The last one starts no thread and stays in the test process.
 */
#include "watchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "run.h"

namespace {

// The defaults stand for failure, so a failed pipe or fork trips the callers' ASSERT_TRUE on
// exited.
struct ended {
  bool exited = false;  // within the bound
  int status = -1;
  std::string said;
  long ms = -1;
};

// Runs body in a child whose descriptor 1 is a pipe to us; at most 5 s.
template <typename F>
ended in_child(F body)
{
  ended e;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return e;
  long t0 = watchdog_now_ms();
  pid_t pid = fork();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return e;
  }
  if (pid == 0) {
    close(p[0]);
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(body(p[1]));
  }
  close(p[1]);
  ts_proc proc;
  proc.pid = pid;
  proc.out_fd = p[0];
  ts_result r = ts_finish(&proc, 5000);
  e.ms = watchdog_now_ms() - t0;
  e.exited = !r.timed_out && r.signal == 0;
  e.status = r.status;
  e.said = r.out;
  return e;
}

TEST(Watchdog, TimeUpEndsTheProcessWithTheMessageInForce)
{
  ended e = in_child([](int fd) {
    watchdog w;
    // 3 and 4 cannot be mistaken for the watchdog's own status 1.
    if (watchdog_start(&w, fd, 200, "first\n") != 0) return 3;
    watchdog_say(&w, "second\n");
    pause();  // a step that never ends
    return 4;
  });
  ASSERT_TRUE(e.exited) << "still running after 5 s";
  EXPECT_EQ(1, e.status);
  EXPECT_EQ("second\n", e.said);
  EXPECT_GE(e.ms, 190);
}

TEST(Watchdog, StoppedInTimeSaysNothing)
{
  ended e = in_child([](int fd) {
    watchdog w;
    if (watchdog_start(&w, fd, 300, "late\n") != 0) return 3;
    long left = watchdog_left_ms(&w);
    if (left <= 0 || left > 300) return 5;
    watchdog_stop(&w);
    watchdog_stop(&w);  // harmless twice
    // A thread that outlived the stop would write "late" at 300 ms and turn status 0 into 1.
    usleep(500000);     // past the deadline: nothing may come
    return 0;
  });
  ASSERT_TRUE(e.exited);
  EXPECT_EQ(0, e.status);
  EXPECT_EQ("", e.said);
}

TEST(Watchdog, LeftNeverBelowZero)
{
  watchdog w;
  w.deadline_ms = watchdog_now_ms() - 1000;  // never started
  EXPECT_EQ(0, watchdog_left_ms(&w));
  struct timeval tv = watchdog_left(&w);
  EXPECT_EQ(0, tv.tv_sec);
  EXPECT_EQ(0, tv.tv_usec);
  watchdog_stop(&w);
}

}  // namespace
