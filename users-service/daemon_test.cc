#include "daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// What the detached child found itself to be.
struct detached {
  int result;
  bool parent_exited_first;
  bool session_leader;
  char cwd[256];
  bool fds_on_null[3];
};

// Runs daemon(nochdir, noclose) in a fresh process with a pipe on
// descriptor 1 and reports the calling process's exit status and the
// child's state.
void run_daemon(int nochdir, int noclose, int *status, detached *d)
{
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pid_t caller = getpid();
    close(pipefd[0]);
    int report = fcntl(pipefd[1], F_DUPFD, 10);
    dup2(report, 1);  // noclose 0 must move this to /dev/null
    if (chdir("/tmp") != 0) _exit(3);
    detached r = {};
    r.result = daemon(nochdir, noclose);
    r.parent_exited_first = getppid() != caller;
    for (int i = 0; i < 200 && !r.parent_exited_first; i++) {
      usleep(5000);
      r.parent_exited_first = kill(caller, 0) != 0 || getppid() != caller;
    }
    r.session_leader = getsid(0) == getpid();
    if (getcwd(r.cwd, sizeof r.cwd) == nullptr) r.cwd[0] = '\0';
    struct stat null_st;
    stat("/dev/null", &null_st);
    for (int fd = 0; fd < 3; fd++) {
      struct stat st;
      r.fds_on_null[fd] = fstat(fd, &st) == 0 &&
                          st.st_rdev == null_st.st_rdev && S_ISCHR(st.st_mode);
    }
    (void)!write(report, &r, sizeof r);
    _exit(0);
  }
  close(pipefd[1]);
  ASSERT_EQ(waitpid(pid, status, 0), pid);
  ASSERT_EQ(read(pipefd[0], d, sizeof *d), static_cast<ssize_t>(sizeof *d));
  close(pipefd[0]);
}

// The caller ends at once with status 0 and the child goes on, in a new
// session; nochdir and noclose keep the directory and the descriptors.
TEST(Daemon, DetachesAsAsked)
{
  struct {
    int nochdir, noclose;
    const char *cwd;
    bool on_null;
  } cases[] = {
      {0, 0, "/", true},
      {1, 1, "/tmp", false},  // descriptor 1 is still the report pipe
      {1, 0, "/tmp", true},
      {0, 1, "/", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("nochdir " + std::to_string(c.nochdir) + " noclose " +
                 std::to_string(c.noclose));
    int status;
    detached d;
    run_daemon(c.nochdir, c.noclose, &status, &d);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(0, d.result);
    EXPECT_TRUE(d.parent_exited_first);
    EXPECT_TRUE(d.session_leader);
    EXPECT_STREQ(c.cwd, d.cwd);
    EXPECT_EQ(c.on_null, d.fds_on_null[1]);
    if (c.on_null) {
      EXPECT_TRUE(d.fds_on_null[0]);
      EXPECT_TRUE(d.fds_on_null[2]);
    }
  }
}

void sleep_ms(long ms)
{
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Reads what arrives on fd until its end, for at most ms.
std::string read_all(int fd, int ms)
{
  std::string got;
  char buf[512];
  struct pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, ms) == 1) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

int status_of(pid_t pid)
{
  int st = 0;
  for (int i = 0; i < 500; i++, sleep_ms(10))
    if (waitpid(pid, &st, WNOHANG) == pid)
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return -2;
}

int child_events = -1;  // where the detached child reports a SIGTERM
void on_term(int)
{
  (void)!write(child_events, "T", 1);
  _exit(0);
}

// The caller of daemon_with_word ends with the child's word: status 0 once
// the child is ready, status 1 and the child's line on standard error when
// it failed, a line of its own when the child ends without a word or does
// not give it in time (then the child gets SIGTERM).
TEST(Daemon, CallerWaitsForTheChildsWord)
{
  struct {
    const char *name;
    const char *word;  // the child's failure line; "" ready; null silent
    bool hang;         // the child never speaks
    int status;
    std::string err;
    std::string events;
  } cases[] = {
      {"ready", "", false, 0, "", ""},
      {"failed", "svc: unable to register.\n", false, 1,
       "svc: unable to register.\n", ""},
      {"silent end", nullptr, false, 1,
       "svc: the service ended before it was ready\n", ""},
      {"no word in time", nullptr, true, 1, "svc: not ready after 0 seconds\n",
       "T"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int err[2], events[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(events), 0);
    pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      close(err[0]);
      close(events[0]);
      dup2(err[1], 2);
      close(err[1]);
      child_events = events[1];
      signal(SIGTERM, on_term);
      int fd = daemon_with_word("svc", 300);
      if (fd < 0) _exit(3);
      // The detached child: stderr is /dev/null now.
      if (c.hang) {
        sleep_ms(5000);
        _exit(0);
      }
      if (c.word != nullptr) daemon_tell(fd, c.word[0] ? c.word : nullptr);
      _exit(0);
    }
    close(err[1]);
    close(events[1]);
    EXPECT_EQ(c.status, status_of(caller));
    EXPECT_EQ(c.err, read_all(err[0], 5000));
    // The events pipe ends when the detached child has ended.
    EXPECT_EQ(c.events, read_all(events[0], 6000));
    close(err[0]);
    close(events[0]);
  }
}

}  // namespace
