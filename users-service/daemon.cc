/*
 * Detaches a process from its caller, either at once (daemon) or after the child has reported how
 * its start went. daemon_with_word forks with a pipe between the two: the parent stays in
 * daemon_await_word and exits with its result, while the child returns to its caller with the
 * write end, for one call to daemon_tell. The word is a mark byte, followed by the message on
 * failure.
 */
#include "daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

constexpr char WORD_READY = '+';
constexpr char WORD_FAILED = '-';

// The child's half of a detach: a new session, "/" unless nochdir, and
// "/dev/null" on descriptors 0 to 2 unless noclose.
int become_detached(int nochdir, int noclose)
{
  // setsid fails for a process group leader, which is why callers fork first.
  if (setsid() == -1) return -1;
  if (nochdir == 0) (void)!chdir("/");
  if (noclose != 0) return 0;
  int fd = open("/dev/null", O_RDWR);
  if (fd == -1) return 0;
  dup2(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  // If one of 0 to 2 was closed beforehand, open may have returned that very number, which must
  // stay open.
  if (fd > 2) close(fd);
  return 0;
}

long now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void write_all(int fd, const char *p, size_t n)
{
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

extern "C" int daemon(int nochdir, int noclose) noexcept
{
  switch (fork()) {
    case -1:
      return -1;
    case 0:
      break;
    default:
      // No stdio flush and no exit handlers: they belong to the child now.
      _exit(0);
  }
  return become_detached(nochdir, noclose);
}

int daemon_await_word(const char *name, int word_fd, pid_t child, int err_fd,
                      int wait_ms)
{
  char buf[1024];
  size_t got = 0;
  long deadline = now_ms() + wait_ms;
  bool timed_out = false;
  // Ready is settled by the first byte, but a failure line is read until the pipe ends or the
  // buffer is full, as it may arrive in pieces.
  while (got < sizeof buf) {
    long left = deadline - now_ms();
    struct pollfd p = {word_fd, POLLIN, 0};
    int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timed_out = r == 0;
      break;
    }
    ssize_t n = read(word_fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (buf[0] == WORD_READY) return 0;
  }
  if (got > 0 && buf[0] == WORD_FAILED) {
    write_all(err_fd, buf + 1, got - 1);
    return 1;
  }
  char line[256];
  // Whole seconds only: a wait_ms of 300 prints 0.
  int n = snprintf(line, sizeof line,
                   timed_out ? "%s: not ready after %d seconds\n"
                             : "%s: the service ended before it was ready\n",
                   name, wait_ms / 1000);
  write_all(err_fd, line, static_cast<size_t>(n));
  if (timed_out) kill(child, SIGTERM);
  return 1;
}

int daemon_with_word(const char *name, int wait_ms)
{
  int word[2];
  if (pipe2(word, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == -1) {
    close(word[0]);
    close(word[1]);
    return -1;
  }
  if (pid > 0) {
    // With its own write end open, the parent would miss the end of the pipe when the child dies
    // silently.
    close(word[1]);
    // No stdio flush and no exit handlers: they belong to the child now.
    _exit(daemon_await_word(name, word[0], pid, 2, wait_ms));
  }
  close(word[0]);
  // A fresh child is never a group leader: setsid cannot fail here.
  (void)become_detached(0, 0);
  return word[1];
}

int daemon_tell(int fd, const char *line)
{
  char buf[1024];
  size_t n = 1;
  buf[0] = line == nullptr ? WORD_READY : WORD_FAILED;
  if (line != nullptr) {
    // At most 1023 bytes of text follow the mark, which fits the reader's 1024-byte buffer; longer
    // lines are cut.
    size_t len = strnlen(line, sizeof buf - 1);
    memcpy(buf + 1, line, len);
    n += len;
  }
  ssize_t w;
  do w = write(fd, buf, n);
  while (w < 0 && errno == EINTR);
  // Closing ends the pipe, which lets the parent stop collecting a failure line.
  close(fd);
  return w == static_cast<ssize_t>(n) ? 0 : -1;
}
