/*
 * Gives tests a notice_host whose clock, fork, log and notify callbacks share the one global nt_f:
 * a test sets its fields, runs the code under test and reads back what was recorded. nt_fake_host
 * resets nt_f, so the fields must be set after calling it. Real children that fake_fork lets
 * through can be collected with nt_wait.
 */
#include "notice_testutil.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

nt_fake nt_f;

std::ostream &operator<<(std::ostream &os, const nt_notice &n)
{
  return os << n.line << "/" << n.user << "@" << n.offset << " from " << n.from
            << " " << n.path;
}

namespace {

time_t fake_now()
{
  return nt_f.now;
}

void fake_vlog(int pri, const char *format, va_list ap)
{
  // %m, as syslog has it.
  std::string f, err = strerror(errno);
  for (const char *p = format; *p; p++) {
    if (p[0] == '%' && p[1] == 'm') {
      f += err;
      p++;
    } else {
      f += *p;
    }
  }
  char buf[2048];
  vsnprintf(buf, sizeof buf, f.c_str(), ap);
  nt_f.log.push_back(std::to_string(pri) + " " + buf);
}

void fake_notify(const notice_host *, notice_state *, const struct utmp *u,
                 const notice_mail *mail)
{
  sigset_t now;
  // With a null set this only queries: the mask is read into now and nothing gets blocked.
  sigprocmask(SIG_BLOCK, nullptr, &now);
  if (!sigismember(&now, SIGALRM) || !sigismember(&now, SIGCHLD))
    nt_f.signals_open_in_notify = true;
  nt_f.notices.push_back({std::string(u->ut_line, strnlen(u->ut_line, 32)),
                          std::string(u->ut_user, strnlen(u->ut_user, 32)),
                          mail->offset, mail->from,
                          mail->from == NOTICE_FROM_FILE ? mail->path : ""});
}

pid_t fake_fork()
{
  nt_f.forks++;
  if (nt_f.before_fork) nt_f.before_fork();
  if (nt_f.fail_fork) {
    errno = EAGAIN;
    return -1;
  }
  // With next_fake_pid at 500 the calls return 500, then 501, and no process is made; at 0 the
  // fork is real.
  if (nt_f.next_fake_pid > 0) return nt_f.next_fake_pid++;
  return fork();
}

}  // namespace

notice_mail nt_spool(long offset)
{
  notice_mail m;
  m.offset = offset;
  m.from = NOTICE_FROM_SPOOL;
  m.path[0] = '\0';
  m.base_len = 0;
  return m;
}

notice_host nt_fake_host(bool real_notify)
{
  nt_f = nt_fake();
  notice_host h;
  h.dev_dir = "/dev/";
  h.spool_dir = nullptr;
  h.spool_alias = nullptr;
  h.child_seconds = 30;
  h.now = fake_now;
  h.fork = fake_fork;
  h.vlog = fake_vlog;
  h.notify = real_notify ? notify_terminal : fake_notify;
  return h;
}

int nt_wait(pid_t pid, int timeout_ms, int *status)
{
  // waited adds up the sleeps, not clock time: a timeout of 12 polls at 0, 5, 10 and 15, then
  // kills.
  for (int waited = 0;; waited += 5) {
    pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) return 0;
    if (got < 0 && errno != EINTR) return -1;
    if (waited >= timeout_ms) break;
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  // The blocking waitpid after SIGKILL reaps the child, so a timeout leaves no zombie.
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return -1;
}
