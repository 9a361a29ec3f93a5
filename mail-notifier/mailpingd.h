// mailpingd: the datagram loop and the session cache.
//
// The super-server, or systemd's mailpingd.socket, starts the daemon with a
// UDP socket as descriptor 0.  Each datagram "user@offset" comes from the
// local mail delivery agent; the daemon answers it from an in-memory list
// of sessions: a copy of the login records, followed, where logind runs,
// by a record for each of logind's sessions that the file does not name.
// A SIGALRM handler refreshes it every 15 seconds when utmp or logind's
// sessions have changed, and the daemon exits once it has been idle for
// 120 seconds.  The notices themselves are notice.h's; a SIGCHLD handler
// reaps their children.
#ifndef MAIL_NOTIFIER_MAILPINGD_H
#define MAIL_NOTIFIER_MAILPINGD_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <utmp.h>

#include "logind.h"
#include "lograte.h"
#include "notice.h"

// The cache holds whole records, copied byte for byte.
static_assert(sizeof(struct utmp) == 384, "a login record is 384 bytes");

enum {
  MAILPINGD_RECORD = 384,
  MAILPINGD_SPARE_BYTES = 10 * MAILPINGD_RECORD,  // growth room of the cache
  MAILPINGD_WINDOWS_MAX = 4096,  // pseudo-terminals read at most
};

// The debug lines are a build-time choice: debug_build.cc holds it
// (cmake -DMAILPINGD_DEBUG=ON turns it on).
extern const int mailpingd_debug_build;

// Everything the daemon reaches of the outside world.  main passes
// mailpingd_system_host(); tests pass fakes for the clock, the alarm, the
// pause, fork, allocation, the log, logind, the service manager and the
// per-terminal notice.
struct mailpingd_host {
  int sock_fd;                // the super-server's datagram socket
  const char *utmp_path;      // "/var/run/utmp"
  const char *spool_dir;      // "/var/spool/mail"
  const char *notify_socket;  // $NOTIFY_SOCKET, named in a failure's line
  int debug_mode;             // mailpingd_debug_build
  unsigned idle_seconds;      // 120: exit after this long without a datagram
  unsigned tick_seconds;      // 15: the alarm period
  unsigned drop_log_seconds;  // 60: at most one line this often on drops
  // Whether the pseudo-terminals under dev_dir's "pts/" that no session
  // names are told too (on; --sessions-only turns it off).
  bool windows;
  unsigned (*alarm)(unsigned seconds);
  unsigned (*sleep)(unsigned seconds);
  void *(*realloc)(void *block, size_t size);
  // sd_notify: tells the service manager named by $NOTIFY_SOCKET.  Returns
  // a positive number when told, 0 when none is named; returns a negated
  // errno.
  int (*notify)(int unset_environment, const char *state);
  logind_source logind;
  // The terminals' folder, the clock, fork and the log, which the notices
  // share.
  notice_host notice;
};

// The process-wide values; the signal handlers reach them here.
struct mailpingd_state {
  // Absent until a load finds a non-empty utmp or a session of logind:
  // the file's records first, then logind's.
  struct utmp *session_cache;
  int32_t cache_bytes;
  int32_t session_count;
  int32_t file_count;  // the records of the file, at the front
  time_t utmp_mtime;
  // The pseudo-terminal windows, as records of their owners, read again
  // at a tick when the digest of their names, owners and devices changes.
  struct utmp *windows;
  int32_t window_count;
  int32_t window_cap;
  uint64_t pts_digest;
  bool logind_on;                // logind ran at the last reload
  struct timespec logind_stamp;  // and its sessions folder was this old
  time_t last_activity;
  // The host name, the debug setting (the host's; nothing changes it) and
  // the children writing notices.
  notice_state notice;
  lograte foreign_log;  // datagrams from outside this host
  lograte logind_log;   // sessions whose files fail the check
  const mailpingd_host *host;
};

extern mailpingd_state mailpingd_g;

// Returns the real host: the paths and time-outs above, time(), alarm(),
// sleep(), fork(), realloc(), vsyslog(), sd_notify(), sd-login and
// notify_terminal on descriptor 0, and the service manager's socket from the
// environment.
mailpingd_host mailpingd_system_host();

// Resets every process-wide value (freeing the cache) and binds the host.
// Names the host's utmp path for the system's utmp reader.
void mailpingd_init(const mailpingd_host *host);

// Logs through the host (vsyslog: %m is the text of errno).
void mailpingd_log(int priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The work of one SIGALRM: the idle test, the next alarm, the windows read
// again when they have changed, and the reload of the cache when
// utmp's modification time has advanced (the file's records read again) or
// logind's sessions have changed, begun or ended (logind's records made
// again).  Returns -1 to go on; returns the status the process
// must exit with (0 when idle, 1 when the cache cannot grow).
int mailpingd_tick(int signo);

// The SIGALRM handler: mailpingd_tick, and exit when it says so.
void alarm_tick(int signo);

// The SIGCHLD handler: reaps every notice child that has ended, so that
// its terminal is free again.
void mailpingd_reap(int signo);

// Returns whether a sender address is a loopback address of this host
// (127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6).
bool mailpingd_from_loopback(const struct sockaddr *from, socklen_t len);

// What one pass of the receive loop did.
enum mailpingd_pass {
  MAILPINGD_RECV_ERROR,  // the receive failed (paused a second unless EINTR)
  MAILPINGD_FOREIGN,     // sender outside this host: dropped
  MAILPINGD_NO_CACHE,    // no login record nor window cached: dropped
  MAILPINGD_HANDLED,     // handed to handle_notice
};

// One received datagram of n bytes (more than NOTICE_DATAGRAM_MAX: it was
// cut) from the sender from, with SIGALRM and SIGCHLD held: dropped when
// the sender is not of this host or nothing is cached, else handed to
// handle_notice.  Returns what was done.
mailpingd_pass mailpingd_take(const char *data, size_t n,
                              const struct sockaddr *from, socklen_t from_len);

// One pass of the receive loop on host->sock_fd.  Only the receive itself
// and the pause after an error run with SIGALRM open, so that the reload
// never interrupts anything but them.
mailpingd_pass mailpingd_receive_once();

// Start-up: checks descriptor 0, opens the log, enters the spool, names
// the sources of sessions in its first log line ("sessions from logind and
// /var/run/utmp", "sessions from logind" where logind runs and the file is
// missing, "sessions from /var/run/utmp" where logind does not run), reads
// the host name, installs the signal handling, loads the cache and tells
// the service manager that the daemon is ready.  Returns 0; returns the
// exit status 1 after its message when descriptor 0 is no socket, the
// spool cannot be entered or a manager named by
// $NOTIFY_SOCKET cannot be told.
int mailpingd_start();

// The command line: "--sessions-only" turns host->windows off; any other
// argument is ignored, as a super-server may pass some.
void mailpingd_options(mailpingd_host *host, int argc, char *const *argv);

// Start-up and the receive loop.  Returns only the exit status of a failed
// start-up.
int mailpingd_main(const mailpingd_host *host);

#endif
