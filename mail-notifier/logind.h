// mailpingd: the sessions that logind knows, as login records.  Where
// logind runs, a user's terminals are also those of the user's logind
// sessions: on a host with no login-records file they are the only ones.
// The daemon reaches logind through a small table (sd-login from
// libsystemd, or a fake in the tests) and turns each session that counts
// into a record like a login record, so that the notices read one list.
#ifndef MAIL_NOTIFIER_LOGIND_H
#define MAIL_NOTIFIER_LOGIND_H

#include <pwd.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>
#include <utmp.h>

enum {
  // Sessions read at most in one reload, as rpc.whoserv reads them: a
  // host with more is not one whose every session gets its notices.
  LOGIND_SESSIONS_MAX = 8192,
};

// The session source.  Texts and lists it hands out are the caller's, to be
// released with free() (a list: each entry, then the list).
struct logind_source {
  // Returns whether logind runs here: its seats folder exists.
  bool (*running)();
  // sd_get_sessions.  Returns the number of ids stored in *ids, which the
  // caller owns; returns a negated errno when listing fails.
  int (*sessions)(char ***ids);
  // sd_session_get_uid, _class, _state, _tty.  Return 0, with a text the
  // caller owns; return a negated errno when the field is missing
  // (-ENODATA for a session without a terminal).
  int (*uid)(const char *id, uid_t *uid);
  int (*session_class)(const char *id, char **text);
  int (*state)(const char *id, char **text);
  int (*tty)(const char *id, char **text);
  // The modification time of logind's sessions folder, which changes with
  // every session made, changed or ended.  Returns 0; returns -1 when the
  // folder's status cannot be read.
  int (*stamp)(struct timespec *when);
  // The password database by id: getpwuid.  Returns null for no such user.
  struct passwd *(*user)(uid_t uid);
  // The folder of the session files that sd-login reads
  // ("/run/systemd/sessions/"); null: no files to check.
  const char *sessions_dir;
};

// sd-login, the password database and logind's folders.
extern const logind_source logind_sdlogin_source;

// Lists the ids of logind's sessions, at most LOGIND_SESSIONS_MAX.  Returns
// their number; returns 0 when listing fails.  The caller owns *ids and
// releases it with logind_release, also when 0.
int logind_list(const logind_source *src, char ***ids);
void logind_release(char **ids, int count);

// Returns whether a session's file under dir is safe for sd-login to read:
// opened without following a link and without blocking, it is a regular
// file.  A null dir is no check.
bool logind_session_file_ok(const char *dir, const char *id);

// What logind_append left out because a session's file failed the check.
struct logind_skips {
  int count;
  char last[64];  // the last such id, cut to fit
};

// Appends to records[0..*count) one record per session among ids that
// counts: its file passes logind_session_file_ok (before sd-login reads
// it), of class "user", not "closing", with a terminal whose name, less a
// leading "/dev/", fits a login record's line, of a user the password
// database names with at most 32 characters.  The record is a user process
// with the user's name and that line.  A session is left out when a user
// process of that user on that terminal is already among the records, the
// ones given or the ones appended before it.  Stops at capacity records.
// *count ends as the new number; skips (null: not wanted) counts what the
// file check left out.  Returns 0; returns -1 with errno ENOMEM when the
// merge's index cannot be made.
int logind_append(const logind_source *src, char *const *ids, int n,
                  struct utmp *records, int32_t *count, int32_t capacity,
                  logind_skips *skips);

#endif
