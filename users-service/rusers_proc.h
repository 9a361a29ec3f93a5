// The rusers answers: the scan of the login accounting database, the idle
// time of each session's terminal, the procedure handlers, the static
// records the replies are built in, and the XDR routines of both protocol
// versions (program 100002; version 3 and version 2, "idle").
//
// Ownership: every result lives in static storage that the next call of
// the same handler overwrites; nothing is allocated per request.
#ifndef USERS_SERVICE_RUSERS_PROC_H
#define USERS_SERVICE_RUSERS_PROC_H

#include <rpc/rpc.h>
#include <stddef.h>
#include <time.h>
#include <utmp.h>

#include "rusers_logind.h"

constexpr unsigned long RUSERSPROG = 100002;
constexpr unsigned long RUSERSVERS_IDLE = 2;
constexpr unsigned long RUSERSVERS_3 = 3;

constexpr unsigned long RUSERSPROC_NUM = 1;
constexpr unsigned long RUSERSPROC_NAMES = 2;
constexpr unsigned long RUSERSPROC_ALLNAMES = 3;

// Entries per list, for both scans and for the version 2 decoder.
constexpr unsigned RUSERS_MAXUSERS = 100;

// Text limits of version 3 (the host's wire maximum is one more).
constexpr unsigned RUSERS_MAXUSERLEN = 32;
constexpr unsigned RUSERS_MAXLINELEN = 32;
constexpr unsigned RUSERS_MAXHOSTLEN = 256;

// The only entry type that counts, the user-process type.
constexpr int RUSERS_USER_PROCESS = 7;

// Version 3.
struct session_v3 {
  char *user;
  char *line;
  char *host;
  int type;
  int login_time;
  unsigned idle_minutes;
};

struct session_list_v3 {
  unsigned count;
  session_v3 *entries;
};

// Version 2: fixed-width texts held inline.  login_time is a long because
// it goes on the wire through xdr_long (4 bytes).
struct login_entry {
  char line[8];
  char name[8];
  char host[16];
  long login_time;
};

struct idle_entry {
  login_entry login;
  unsigned idle_minutes;
};

struct idle_list {
  idle_entry **entries;
  unsigned count;
};

struct login_list {
  login_entry **entries;
  unsigned count;
};

// Largest reply bodies this server sends, in bytes (for the transport).
constexpr unsigned RUSERS_V3_ENTRY_MAX = (4 + RUSERS_MAXUSERLEN) +
                                         (4 + RUSERS_MAXLINELEN) +
                                         (4 + RUSERS_MAXHOSTLEN) + 3 * 4;
constexpr unsigned RUSERS_V3_REPLY_MAX =
    4 + RUSERS_MAXUSERS * RUSERS_V3_ENTRY_MAX;
constexpr unsigned RUSERS_V2_ENTRY_SIZE = (4 + 8) + (4 + 8) + (4 + 16) + 4 + 4;
constexpr unsigned RUSERS_V2_REPLY_MAX =
    4 + RUSERS_MAXUSERS * RUSERS_V2_ENTRY_SIZE;
static_assert(RUSERS_V2_ENTRY_SIZE == 52);

// How a scan reads the login records: begin opens a pass, next yields the
// next record or null at the end, end closes the pass.  A database that
// cannot be opened or locked yields no record.
struct rusers_utmp_reader {
  void (*begin)();
  const struct utmp *(*next)();
  void (*end)();
};

// The system library's setutent/getutent/endutent.
extern const rusers_utmp_reader rusers_libc_reader;
// The same default database read in one pass under one shared lock, a
// chunk of records per read; same records, same order, same end rules
// (a trailing partial record ends the pass).
extern const rusers_utmp_reader rusers_onepass_reader;

// What the scans read.  The defaults: the one-pass reader on the system's
// default database, logind's sessions through sd-login where its folder
// "/run/systemd/seats" exists, terminals under "/dev/", the system clock.
struct rusers_env_t {
  const rusers_utmp_reader *reader;
  const char *onepass_path;  // the file rusers_onepass_reader reads
  const char *dev_dir;       // prefix of the terminal path, with its '/'
  time_t (*clock)(time_t *);
  // Called each time the one-pass reader finds the database locked by a
  // writer, before it tries again: by default a 10 ms pause.
  void (*lock_busy)();
  // logind runs when this folder exists (sd-login's own test); then each
  // scan reads its sessions from this source as well.
  const char *logind_seats;
  const rusers_session_source *sessions;
};
extern rusers_env_t rusers_env;

// The sources a scan reads now, as the standalone service's first log line
// names them: "sessions from logind and PATH" (PATH the login-records file
// onepass_path, when it exists), "sessions from logind", or "sessions from
// PATH" where logind does not run.  Written into buf (cut to n); returns
// buf.
const char *rusers_sources(char *buf, size_t n);

// Whether a login record is a logged-in user's session.
bool is_user_session(const struct utmp *entry);

// Idle minutes of the terminal named by line (a text under dev_dir),
// rounded to the nearest minute, or -1 (4294967295) when it cannot be
// examined.  A line that is absolute, has a ".." component or leads out of
// dev_dir through a symbolic link is not looked up: its idle time is 0.
unsigned terminal_idle_minutes(const char *line);

// The scans: the login records that is_user_session takes, in the file's
// order, then the logind sessions that no such record names with the same
// user and line, in start order.  A session without a terminal has the
// line "" and idle 4294967295.  Login times go on the wire as their low 32
// bits.  `all` is accepted and has no effect.  Each returns its static
// result, never null.
session_list_v3 *list_sessions_v3(int all);
idle_list *list_sessions_idle(int all);

// Handlers, called by the dispatcher as handler(argument, request); both
// arguments are unused.  Each returns its static result, never null.
void *count_sessions(void *arg, struct svc_req *req);
void *rusers_names_3(void *arg, struct svc_req *req);
void *rusers_allnames_3(void *arg, struct svc_req *req);
void *rusers_names_idle(void *arg, struct svc_req *req);
void *rusers_allnames_idle(void *arg, struct svc_req *req);

// XDR routines: 1 on success, 0 at the first element that fails.
bool_t xdr_session_v3(XDR *xdrs, session_v3 *s);
bool_t xdr_session_list_v3(XDR *xdrs, session_list_v3 *list);
bool_t xdr_login_entry(XDR *xdrs, login_entry *e);
bool_t xdr_login_entry_ref(XDR *xdrs, login_entry **ep);
bool_t xdr_login_list(XDR *xdrs, login_list *list);
bool_t xdr_idle_entry(XDR *xdrs, idle_entry *e);
bool_t xdr_idle_entry_ref(XDR *xdrs, idle_entry **ep);
bool_t xdr_idle_list(XDR *xdrs, idle_list *list);

// A routine above in the library's xdrproc_t form (which takes the object
// as an untyped argument).
template <typename T>
xdrproc_t rusers_xdrproc(bool_t (*routine)(XDR *, T *))
{
  return reinterpret_cast<xdrproc_t>(routine);
}

// xdr_void takes no arguments; the library calls it like any routine.
inline xdrproc_t rusers_xdrproc(bool_t (*routine)())
{
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

#endif
