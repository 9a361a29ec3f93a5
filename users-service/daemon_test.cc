#include "daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
      r.fds_on_null[fd] = fstat(fd, &st) == 0 && st.st_rdev == null_st.st_rdev &&
                          S_ISCHR(st.st_mode);
    }
    (void)!write(report, &r, sizeof r);
    _exit(0);
  }
  close(pipefd[1]);
  ASSERT_EQ(waitpid(pid, status, 0), pid);
  ASSERT_EQ(read(pipefd[0], d, sizeof *d), static_cast<ssize_t>(sizeof *d));
  close(pipefd[0]);
}

TEST(Daemon, DetachesIntoANewSessionOnDevNull)
{
  int status;
  detached d;
  run_daemon(0, 0, &status, &d);
  // The caller ends at once with status 0; the child goes on.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0, d.result);
  EXPECT_TRUE(d.parent_exited_first);
  EXPECT_TRUE(d.session_leader);
  EXPECT_STREQ("/", d.cwd);
  EXPECT_TRUE(d.fds_on_null[0] && d.fds_on_null[1] && d.fds_on_null[2]);
}

TEST(Daemon, NochdirAndNocloseKeepDirectoryAndDescriptors)
{
  int status;
  detached d;
  run_daemon(1, 1, &status, &d);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0, d.result);
  EXPECT_TRUE(d.session_leader);
  EXPECT_STREQ("/tmp", d.cwd);
  EXPECT_FALSE(d.fds_on_null[1]);  // still the report pipe
}

}  // namespace
