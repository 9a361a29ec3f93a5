/*
 * Runs a program in a child process with pipes on its standard streams and returns its exit state
 * and output. ts_spawn forks and fills a ts_proc; ts_finish then feeds and drains the pipes with
 * poll, closes them and reaps the child. Before the exec, the child applies the bind mounts and
 * then the environment; a failed mount or exec ends as status 127 with a line on standard error.
 * ts_spawn leaves SIGPIPE ignored in the calling process.
 */
#include "run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

// Monotonic, so that setting the wall clock cannot shorten or stretch a time-out.
long now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Called once descriptor 2 is the error pipe, so the message ends up in ts_result's err. _exit
// skips the exit handlers and stdio buffers copied from the test.
[[noreturn]] void child_fail(const char *what, const std::string &arg)
{
  dprintf(2, "ts_spawn: %s %s: %s\n", what, arg.c_str(), strerror(errno));
  _exit(127);
}

// Creates a mount point of the same kind as the source when it is missing.
// Never in the host's /dev, where a stray file would outlive the test: a test
// that needs a new name there binds a folder of its own over /dev.
void make_target(const std::string &source, const std::string &target)
{
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return;
  if (target.rfind("/dev/", 0) == 0) {
    errno = ENOENT;
    child_fail("missing mount point", target);
  }
  // Results are not checked here: if nothing was created, the bind mount that follows fails and
  // names the target.
  if (stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    mkdir(target.c_str(), 0755);
  else
    close(open(target.c_str(), O_WRONLY | O_CREAT, 0644));
}

// Makes every mount of the new namespace private.  Under a chroot whose
// root is a plain folder, / is not a mount point and cannot be made
// private: the root is bound onto itself first, and entered ("/.." leads
// from the old root onto the mount stacked on it).
void child_make_private()
{
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return;
  // EINVAL means that / is not a mount point, the one case handled below.
  if (errno != EINVAL) child_fail("mount --make-rprivate", "/");
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) strcpy(cwd, "/");
  if (mount("/", "/", nullptr, MS_BIND | MS_REC, nullptr) != 0)
    child_fail("bind mount onto itself", "/");
  // chroot(".") makes the stacked mount the root; the last chdir returns to the old working
  // directory, now seen through that mount.
  if (chdir("/..") != 0 || chroot(".") != 0 || chdir(cwd) != 0)
    child_fail("enter the bound root", "/");
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    child_fail("mount --make-rprivate", "/");
}

// The mounts must be private before the first bind, or the binds could spread to the host through
// shared mounts. Binds are applied in order, so a later target may lie inside an earlier one.
void child_setup_mounts(const std::vector<ts_bind> &binds)
{
  if (unshare(CLONE_NEWNS) != 0) child_fail("unshare", "");
  child_make_private();
  for (const ts_bind &b : binds) {
    make_target(b.source, b.target);
    if (mount(b.source.c_str(), b.target.c_str(), nullptr, MS_BIND, nullptr) !=
        0)
      child_fail("bind mount onto", b.target);
  }
}

// Clearing and unsetting come before setting, so a name given in both unset_env and env ends up
// set.
void child_setup_env(const ts_command &command)
{
  if (command.clear_env) clearenv();
  for (const std::string &name : command.unset_env) unsetenv(name.c_str());
  for (const auto &kv : command.env)
    setenv(kv.first.c_str(), kv.second.c_str(), 1);
}

void set_nonblock(int fd)
{
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

int ts_spawn(const ts_command &command, ts_proc *proc)
{
  // Feeding a program that stopped reading must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare pipe ends out of the program. With a copy of in[1] of its own,
  // it would never see the end of its input.
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  if (pipe2(err, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the program is given the default back.
    signal(SIGPIPE, SIG_DFL);
    int infd = command.stdin_fd >= 0 ? command.stdin_fd : in[0];
    if (dup2(infd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
      _exit(127);
    // dup2 of a descriptor onto itself changes nothing, close-on-exec included, so the flag is
    // cleared by hand to keep standard input open.
    if (infd == 0) fcntl(0, F_SETFD, 0);
    if (!command.binds.empty()) child_setup_mounts(command.binds);
    child_setup_env(command);
    std::vector<char *> argv;
    for (const std::string &a : command.argv)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string &path =
        command.path.empty() ? command.argv[0] : command.path;
    // PATH is not searched, so a bare program name would be looked for in the working directory.
    execve(path.c_str(), argv.data(), environ);
    child_fail("exec", path);
  }
  // If the parent kept the write ends of out and err, reading them would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  proc->pid = pid;
  proc->out_fd = out[0];
  proc->err_fd = err[0];
  if (command.stdin_fd >= 0) {
    close(in[1]);
    proc->in_fd = -1;
  } else {
    proc->in_fd = in[1];
    proc->pending_input = command.input;
    // A blocking write of a large input could stall while the program itself waits for its output
    // to be read.
    set_nonblock(in[1]);
  }
  set_nonblock(out[0]);
  set_nonblock(err[0]);
  return 0;
}

ts_result ts_finish(ts_proc *proc, int timeout_ms)
{
  ts_result r;
  size_t written = 0;
  long deadline = now_ms() + timeout_ms;
  long give_up = -1;  // after a kill: descendants may hold the pipes open
  // With nothing to feed, the program gets end of file at once.
  if (proc->in_fd >= 0 && proc->pending_input.empty()) {
    close(proc->in_fd);
    proc->in_fd = -1;
  }
  while (proc->out_fd >= 0 || proc->err_fd >= 0) {
    long now = now_ms();
    // Reading goes on for up to a second after the kill: with a time-out of 200 ms, the loop ends
    // by about 1200 ms.
    if (give_up < 0 && now >= deadline) {
      kill(proc->pid, SIGKILL);
      r.timed_out = true;
      give_up = now + 1000;
    }
    if (give_up >= 0 && now >= give_up) break;
    struct pollfd fds[3];
    int n = 0, idx_in = -1, idx_out = -1, idx_err = -1;
    if (proc->in_fd >= 0) {
      idx_in = n;
      fds[n++] = {proc->in_fd, POLLOUT, 0};
    }
    if (proc->out_fd >= 0) {
      idx_out = n;
      fds[n++] = {proc->out_fd, POLLIN, 0};
    }
    if (proc->err_fd >= 0) {
      idx_err = n;
      fds[n++] = {proc->err_fd, POLLIN, 0};
    }
    // Above 0 here, since the limit in force was just checked against now; a negative value would
    // make poll wait without end.
    long left = (give_up >= 0 ? give_up : deadline) - now;
    if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
    char buf[65536];
    // Reads once per pass. POLLHUP counts too, because a closed pipe may report it without POLLIN,
    // and only a read of 0 bytes tells the end.
    auto drain = [&](int idx, int *fd, std::string *into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(*fd, buf, sizeof buf);
      if (got > 0) {
        into->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(*fd);
        *fd = -1;
      }
    };
    drain(idx_out, &proc->out_fd, &r.out);
    drain(idx_err, &proc->err_fd, &r.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(proc->in_fd, proc->pending_input.data() + written,
                          proc->pending_input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      // A program that stops reading early closes the pipe: that is its
      // business, not a test failure.
      if (put < 0 && errno != EAGAIN && errno != EINTR)
        written = proc->pending_input.size();
      if (written == proc->pending_input.size()) {
        close(proc->in_fd);
        proc->in_fd = -1;
      }
    }
  }
  for (int *fd : {&proc->in_fd, &proc->out_fd, &proc->err_fd})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  int st = 0;
  // Closed output does not prove that the program has ended, so this checks every 2 ms and still
  // kills at the same deadline.
  for (;;) {
    pid_t w = waitpid(proc->pid, &st, WNOHANG);
    if (w == proc->pid) break;
    if (w < 0 && errno != EINTR) {
      st = 0;
      break;
    }
    if (!r.timed_out && now_ms() >= deadline) {
      kill(proc->pid, SIGKILL);
      r.timed_out = true;
    }
    struct timespec ts = {0, 2000000};
    nanosleep(&ts, nullptr);
  }
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  proc->pid = -1;
  return r;
}

// A failed start comes back as status -1 with the reason in err, so callers have one result to
// check.
ts_result ts_run(const ts_command &command)
{
  ts_proc proc;
  if (ts_spawn(command, &proc) != 0) {
    ts_result r;
    r.err = std::string("ts_spawn: ") + strerror(errno) + "\n";
    return r;
  }
  return ts_finish(&proc, command.timeout_ms);
}

ts_result ts_run_program(const std::string &path, std::vector<std::string> argv)
{
  ts_command command;
  command.path = path;
  command.argv = std::move(argv);
  return ts_run(command);
}

void ts_hide_logind(ts_command *command, const std::string &empty_dir)
{
  struct stat st;
  if (stat("/run/systemd", &st) != 0 || !S_ISDIR(st.st_mode)) return;
  command->binds.push_back({empty_dir, "/run/systemd"});
}

// Tried in a child, because a successful unshare would move the calling test itself into the new
// namespace.
bool ts_can_unshare()
{
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
