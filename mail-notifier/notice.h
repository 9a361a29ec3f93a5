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
  // A datagram "user@offset:path" is taken whole up to this length; the
  // user and the offset are read from its first 99 bytes alone.
  NOTICE_DATAGRAM_MAX = 1100,
  NOTICE_TEXT_MAX = 99,
  NOTICE_PATH_MAX = 1023,
  // Matched lines remembered per datagram, so that a window that a session
  // already names is not told twice.
  NOTICE_TOLD_MAX = 64,
};

// Which file a notice's excerpt comes from.
enum notice_from {
  NOTICE_FROM_SPOOL,  // the user's mailbox in the working directory
  NOTICE_FROM_FILE,   // path, beneath the folder its first base_len bytes name
  NOTICE_FROM_NONE,   // the notice alone
};

// Where the new message is.
struct notice_mail {
  long offset;
  notice_from from;
  char path[NOTICE_PATH_MAX + 1];
  size_t base_len;
};

struct notice_state;

// What the notices reach of the outside world.  The daemon passes the real
// one; tests pass fakes.
struct notice_host {
  const char *dev_dir;  // "/dev/", put before a terminal line
  // The spool folder by its two names ("/var/spool/mail", "/var/mail");
  // either may be null.
  const char *spool_dir;
  const char *spool_alias;
  unsigned child_seconds;  // 30: a notice child's life at most
  time_t (*now)();
  pid_t (*fork)();
  // The logger: vsyslog, where %m is the text of errno.
  void (*vlog)(int priority, const char *format, va_list ap);
  // Called by handle_notice for each session of the user: notify_terminal.
  void (*notify)(const notice_host *host, notice_state *state,
                 const struct utmp *record, const notice_mail *mail);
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
  lograte dot_log, passwd_log, busy_log, path_log;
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
// *user the text before the at sign (possibly empty); returns -1 when
// there is no at sign.
int notice_parse(char *text, const char **user, long *offset);

// Returns the byte as the terminal gets it: its low 7 bits, OR 0x40 unless
// printable or white space in the POSIX locale.
unsigned char notice_clean(unsigned char c);

// Copies the excerpt of the message at mbox's position to out: its From:
// and Subject: header lines, then body lines, each cleaned and ended with
// eol, within NOTICE_LINES and NOTICE_CHARS; then "...more..." when the
// budget ran out or "----" at the end of the file.
void notice_copy_excerpt(FILE *mbox, FILE *out, const char *eol);

// Returns the line end a terminal needs: "\n" when its output flags have
// both OPOST and ONLCR, else "\r\n" (also when its attributes cannot be read).
const char *notice_line_end(int fd);

// Opens a terminal for writing with the daemon's rights: nothing is
// created or truncated, it never becomes the controlling terminal, and
// only a terminal device is accepted.  Returns a blocking descriptor, which
// the caller owns; returns -1 with errno when it cannot be opened (ENOTTY
// when path is no terminal).
int notice_open_tty(const char *path);

// The terminals a datagram may reach: the login records (the daemon's
// session cache) and the pseudo-terminal windows found under the
// terminals' folder, each a user process record of its owner on its line.
struct notice_terminals {
  const struct utmp *sessions;
  int32_t session_count;
  const struct utmp *windows;  // null when there are none
  int32_t window_count;
};

// Places the path of a datagram "user@offset:path" (len bytes, which may
// hold NULs; cut when the datagram was longer than NOTICE_DATAGRAM_MAX).
// An empty path, or the user's own mailbox in the spool folder, is the
// spool; any other path must be absolute, at most NOTICE_PATH_MAX bytes,
// free of NUL, and lie beneath home (null: no home) or the spool folder.
// Returns 0 with *mail's from, path and base_len set; returns -1 with
// *reason a fixed text when the path is refused.
int notice_place(const notice_host *host, const char *user, const char *home,
                 const char *path, size_t len, bool cut, notice_mail *mail,
                 const char **reason);

// Opens mail's file beneath its folder without following a link and
// without blocking (openat2, RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS), with
// the caller's rights: O_PATH for a look, O_RDONLY to read.  It must be a
// regular file of uid's, and for O_PATH readable by its owner.  Returns the
// descriptor, which the caller owns; returns -1 with *reason a fixed text
// when the file is refused.
int notice_open_mail(const notice_mail *mail, int flags, uid_t uid,
                     const char **reason);

// One datagram of n bytes, with SIGALRM and SIGCHLD blocked: the user and
// the offset from its first NOTICE_TEXT_MAX bytes, the path after the
// first colon behind the at sign.  Every session that is a user process of
// the named user, last first, then every window of that user that no
// session named, goes to the host's notify, with the mail placed once.
void handle_notice(const notice_host *host, notice_state *state,
                   const notice_terminals *terminals, const char *data,
                   size_t n);

// The checks of one terminal, then a child that writes the notice and the
// excerpt on it (a terminal with the owner-execute bit), or two bells (one
// with the group-execute bit alone).  The parent returns at once; the child
// is counted in state until notice_child_ended hears of it.
void notify_terminal(const notice_host *host, notice_state *state,
                     const struct utmp *record, const notice_mail *mail);

// A child has ended (the daemon's SIGCHLD handler reaped it): its terminal
// is free again.  Safe in a signal handler.
void notice_child_ended(notice_state *state, pid_t pid);

// The excerpt of mail, read with the caller's rights, copied to tty.
// Writes nothing when the file cannot be opened.
void notice_read_mail(FILE *tty, const notice_user *user,
                      const notice_mail *mail, const char *eol);

// In the child: takes on the user's identity, then notice_read_mail.
// Writes nothing when the identity cannot be taken.
void write_excerpt(FILE *tty, const notice_user *user, const notice_mail *mail,
                   const char *eol);

#endif
