// A fake host for the notices' tests: a settable clock, recorded log lines
// and notices, and a fork that counts, can fail, can hand out made-up ids
// or can change the world just before it forks.  Also the small file and
// child helpers both test folders use.
#ifndef MAIL_NOTIFIER_NOTICE_TESTUTIL_H
#define MAIL_NOTIFIER_NOTICE_TESTUTIL_H

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "file_text.h"
#include "notice.h"

// A notice as the fake notify saw it: the terminal, the user and the mail.
struct nt_notice {
  nt_notice(std::string l, std::string u, long o,
            notice_from f = NOTICE_FROM_SPOOL, std::string p = "")
      : line(std::move(l)),
        user(std::move(u)),
        offset(o),
        from(f),
        path(std::move(p))
  {
  }
  std::string line;
  std::string user;
  long offset;
  notice_from from;
  std::string path;  // NOTICE_FROM_FILE's
  bool operator==(const nt_notice &o) const
  {
    return line == o.line && user == o.user && offset == o.offset &&
           from == o.from && path == o.path;
  }
};
std::ostream &operator<<(std::ostream &os, const nt_notice &n);

struct nt_fake {
  time_t now = 1000000;
  std::vector<std::string> log;  // "PRI text", %m expanded
  std::vector<nt_notice> notices;
  bool signals_open_in_notify = false;  // SIGALRM or SIGCHLD not blocked
  int forks = 0;
  bool fail_fork = false;
  pid_t next_fake_pid = 0;  // > 0: fork hands out this id (then the next)
  std::function<void()> before_fork;  // between the checks and the child
};

extern nt_fake nt_f;

// The fake host: terminals under "/dev/", a 30-second child alarm.  Its
// notify records into nt_f.notices unless real_notify is set.  Resets nt_f.
notice_host nt_fake_host(bool real_notify = false);

// The mail of a bare datagram: the spool mailbox at offset.
notice_mail nt_spool(long offset);

// Waits at most timeout_ms for the child pid; returns 0 with its wait
// status, or -1 after killing it when it did not end in time.
int nt_wait(pid_t pid, int timeout_ms, int *status);

#endif
