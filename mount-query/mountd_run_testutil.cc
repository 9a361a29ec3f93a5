/*
 * Runs a stub server as a child process for a test and collects what it prints. The start function
 * writes the script into a scratch folder, forks, and reads the child's standard output through a
 * pipe until the ready line comes. The process id, the pipe's read end and the folder stay in the
 * caller's mountd_run, which the stop function needs to end the child, drain the pipe and remove
 * the folder.
 */
#include "mountd_run_testutil.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "file_text.h"
#include "scratch.h"

namespace {

long now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Reads what the stub printed until it closes its output or timeout_ms pass
// without a byte, or, with until non-empty, until that text has come.
std::string read_out(int fd, int timeout_ms, const std::string &until)
{
  std::string got;
  // Set once, so bytes that arrive do not extend the wait.
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    long left = deadline - now_ms();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

}  // namespace

int mountd_start(const std::string &stub_path, const std::string &script_text,
                 mountd_run *run, std::string *error)
{
  run->dir = ts_scratch_make("mountd_stub.");
  if (run->dir.empty()) {
    *error = std::string("scratch folder: ") + strerror(errno);
    return -1;
  }
  std::string script = run->dir + "/script";
  if (ts_write_file(script, script_text) != 0) {
    *error = "cannot write " + script;
    return -1;
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + strerror(errno);
    return -1;
  }
  if (pid == 0) {
    // The copy on descriptor 1 lacks the close-on-exec flag, so it outlives execl while both pipe
    // ends close.
    dup2(out[1], 1);
    execl(stub_path.c_str(), stub_path.c_str(), script.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  // With this copy left open, the pipe would never report end of file, and a failed execl would
  // cost the full 60 s.
  close(out[1]);
  run->pid = pid;
  run->out_fd = out[0];
  // A big generated list takes the stub a while to encode.
  std::string got = read_out(run->out_fd, 60000, "ready\n");
  if (got != "ready\n") {
    *error = "the stub did not start: \"" + got + "\"";
    mountd_stop(run);
    return -1;
  }
  return 0;
}

std::string mountd_stop(mountd_run *run)
{
  std::string calls;
  // After a stop pid is -1, which kill would take as every process it may signal.
  if (run->pid > 0) {
    kill(run->pid, SIGTERM);
    // Read before waiting, since a stub blocked on a full pipe could not exit.
    calls = read_out(run->out_fd, 5000, "");
    int st;
    long deadline = now_ms() + 5000;
    while (waitpid(run->pid, &st, WNOHANG) == 0) {
      if (now_ms() > deadline) {
        kill(run->pid, SIGKILL);
        waitpid(run->pid, &st, 0);
        break;
      }
      usleep(10000);
    }
    // A stub killed above shows SIGKILL here, so it counts as not clean.
    if (WIFSIGNALED(st) && WTERMSIG(st) != SIGTERM) {
      fprintf(stderr, "mountd_stub: ended by signal %d\n", WTERMSIG(st));
      run->clean = false;
    } else if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
      fprintf(stderr, "mountd_stub: exit status %d\n", WEXITSTATUS(st));
      run->clean = false;
    }
    run->pid = -1;
  }
  if (run->out_fd >= 0) close(run->out_fd);
  run->out_fd = -1;
  ts_scratch_remove(run->dir);
  run->dir.clear();
  return calls;
}
