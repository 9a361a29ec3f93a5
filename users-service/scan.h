// One scan of the sessions: the login records that are users' sessions,
// in the file's order, then the logind sessions that no such record names
// with the same user and line, in start order.
#ifndef USERS_SERVICE_SCAN_H
#define USERS_SERVICE_SCAN_H

#include <stddef.h>
#include <time.h>

#include "rusers_logind.h"
#include "utmp_reader.h"

// What the scans read.
struct rusers_env {
  const rusers_utmp_reader *reader;
  const char *onepass_path;  // the file rusers_onepass_reader reads
  const char *dev_dir;       // prefix of the terminal path, with its '/'
  time_t (*clock)(time_t *);
  void (*lock_busy)();  // see rusers_utmp_pass
  // Where logind runs (sessions->running), each scan reads its sessions
  // from here as well.
  const rusers_session_source *sessions;
};

// The service's: the one-pass reader on the system's default database,
// logind's sessions through sd-login, terminals under "/dev/", the system
// clock, a 10 ms pause while a writer holds the file.
extern const rusers_env rusers_system_env;

// A scan under way: what it reads, the pass over the file and logind's
// sessions.  Several megabytes: the service keeps one in static storage.
struct rusers_scan_ctx {
  const rusers_env *env;
  rusers_utmp_pass utmp;
  rusers_logind_scan logind;
};

// Where a list stands: in the file, or at the next logind session.
struct scan_walk {
  bool file_done = false;
  size_t logind_next = 0;
  rusers_logind_entry record;  // the file's current one, as a list shows it
  const rusers_logind_entry *cur = nullptr;
};

// Returns buf, holding (cut to n) the sources a scan reads now, as the
// standalone service's first log line names them: "sessions from logind
// and PATH" (PATH the file onepass_path, when it exists), "sessions from
// logind", or "sessions from PATH" where logind does not run.
const char *rusers_sources(const rusers_env *env, char *buf, size_t n);

// Opens a scan of ctx->env: logind's sessions first (so that the file is
// locked no longer than its own pass takes), then the file.
void scan_begin(rusers_scan_ctx *ctx);
void scan_end(rusers_scan_ctx *ctx);

// Returns the next login record that is a user's session, valid until the
// next call; returns null at the end of the file.  The logind sessions with
// its user and line are marked as named by it.
const struct utmp *scan_next_record(rusers_scan_ctx *ctx);

// Returns the count of the logind sessions that no record read so far
// names.
size_t scan_unnamed(const rusers_scan_ctx *ctx);

// Returns whether a list takes one more session, then in walk->cur: the
// file's records first, then the logind sessions that none of them names.
// Returns false at the end, or when `filled` sessions are listed already
// (RUSERS_MAXUSERS).
bool scan_next_listed(rusers_scan_ctx *ctx, scan_walk *walk, unsigned filled);

#endif
