// mailpingd: the notices of one datagram.  handle_notice finds the user's
// sessions among the login records it is given; notify_terminal forks a
// child per terminal that writes "New mail for ..." and write_excerpt's few
// lines of the message.  The unit knows nothing of the daemon around it:
// the daemon passes in its host (clock, fork, log) and the state the
// notices keep between datagrams.
#ifndef MAIL_NOTIFIER_NOTICE_H
#define MAIL_NOTIFIER_NOTICE_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>
#include <utmp.h>

#include "lograte.h"

enum {
  NOTICE_LINES = 7,    // excerpt lines at most
  NOTICE_CHARS = 560,  // excerpt characters, counted at the start of a line
  NOTICE_LINE_MAX = 8192,
  NOTICE_NAME = 32,  // ut_user and ut_line, NUL-padded, no NUL when full
  NOTICE_HOST_NAME = 64,
  // Children writing at the same time, at most one per terminal: a flood
  // of datagrams for a terminal that takes no output forks one, not
  // thousands.
  NOTICE_CHILDREN = 32,
  // Lines that datagrams and login records can trigger: at most a burst
  // of each kind a period.
  NOTICE_LOG_PERIOD = 60,
  NOTICE_LOG_BURST = 5,
};

struct notice_state;

// What the notices reach of the outside world.  The daemon passes the real
// one; tests pass fakes.
struct notice_host {
  const char *dev_dir;     // "/dev/", put before a terminal line
  unsigned child_seconds;  // 30: a notice child's life at most
  time_t (*now)();
  pid_t (*fork)();
  // The logger: vsyslog, where %m is the text of errno.
  void (*vlog)(int priority, const char *format, va_list ap);
  // Called by handle_notice for each session of the user: notify_terminal.
  void (*notify)(const notice_host *host, notice_state *state,
                 const struct utmp *record, long offset);
};

// A child still writing to a terminal (pid 0: a free slot).
struct notice_child {
  pid_t pid;
  dev_t tty;  // the terminal's device number
};

// What the notices keep from one datagram to the next.  Zeroed, then the
// host name and the debug setting filled in, it is ready.
struct notice_state {
  char host_name[NOTICE_HOST_NAME];  // not NUL-terminated when full
  int debug_mode;
  notice_child children[NOTICE_CHILDREN];
  int live;  // slots in use
  lograte dot_log, passwd_log, busy_log;
};

// The user a notice is for, as the password file has it.
struct notice_user {
  const char *name;
  uid_t uid;
  gid_t gid;
};

// Logs through the host's logger.
void notice_log(const notice_host *host, int priority, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Splits "user@offset" in place: ends the text at the first at sign and
// reads the offset after it with strtol's rules (leading blanks and a sign
// taken, reading stops at a non-digit, no digits give 0).  Returns 0 with
// *user the text before the at sign (possibly empty), or -1 when there is
// no at sign.
int notice_parse(char *text, const char **user, long *offset);

// One byte as the terminal gets it: its low 7 bits, OR 0x40 unless
// printable or white space in the POSIX locale.
unsigned char notice_clean(unsigned char c);

// Copies the excerpt of the message at mbox's position to out: its From:
// and Subject: header lines, then body lines, each cleaned and ended with
// eol, within NOTICE_LINES and NOTICE_CHARS; then "...more..." when the
// budget ran out or "----" at the end of the file.
void notice_copy_excerpt(FILE *mbox, FILE *out, const char *eol);

// The line end a terminal needs: "\n" when its output flags have both
// OPOST and ONLCR, else "\r\n" (also when its attributes cannot be read).
const char *notice_line_end(int fd);

// Opens a terminal for writing with the daemon's rights: nothing is
// created or truncated, it never becomes the controlling terminal, and
// only a terminal device is accepted.  Returns a blocking descriptor, or
// -1 (errno ENOTTY when path is no terminal).
int notice_open_tty(const char *path);

// One datagram, with SIGALRM and SIGCHLD blocked: every one of the count
// login records that is a user process of the named user, last first, goes
// to the host's notify.
void handle_notice(const notice_host *host, notice_state *state,
                   const struct utmp *sessions, int32_t count, char *text);

// The checks of one terminal, then a child that writes the notice and the
// excerpt on it.  The parent returns at once; the child is counted in
// state until notice_child_ended hears of it.
void notify_terminal(const notice_host *host, notice_state *state,
                     const struct utmp *record, long offset);

// A child has ended (the daemon's SIGCHLD handler reaped it): its terminal
// is free again.  Safe in a signal handler.
void notice_child_ended(notice_state *state, pid_t pid);

// In the child: takes on the user's identity, then writes the excerpt of
// the message at offset in the mailbox named by the user in the working
// directory.  Writes nothing when the identity cannot be taken or the
// mailbox cannot be opened.
void write_excerpt(FILE *tty, const notice_user *user, long offset,
                   const char *eol);

#endif
