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

// The session source.  Texts and lists it hands out are the caller's, to be
// released with free() (a list: each entry, then the list).
struct logind_source {
  // Whether logind runs here: its seats folder exists.
  bool (*running)();
  // The modification time of logind's sessions folder, which changes with
  // every session made, changed or ended.  Returns 0, or -1.
  int (*stamp)(struct timespec *when);
  // sd_get_sessions: the number of ids stored in *ids, or a negated errno.
  int (*sessions)(char ***ids);
  // sd_session_get_uid, _class, _state, _tty: 0 or a negated errno
  // (-ENODATA for a session without a terminal).
  int (*uid)(const char *id, uid_t *uid);
  int (*session_class)(const char *id, char **text);
  int (*state)(const char *id, char **text);
  int (*tty)(const char *id, char **text);
  // The password database by id: getpwuid.
  struct passwd *(*user)(uid_t uid);
};

// sd-login and the password database.
logind_source logind_system_source();

// The ids of logind's sessions.  Returns their number (0 when listing
// fails); *ids is the caller's, for logind_release, also when 0.
int logind_list(const logind_source *src, char ***ids);
void logind_release(char **ids, int count);

// Appends to records[0..*count) one record per session among ids that
// counts: of class "user", not "closing", with a terminal whose name, less
// a leading "/dev/", fits a login record's line, of a user the password
// database names with at most 32 characters.  The record is a user process
// with the user's name and that line.  A session is left out when
// records[0..*count) already holds a user process of that user on that
// terminal.  Stops at capacity records.  *count ends as the new number.
void logind_append(const logind_source *src, char *const *ids, int n,
                   struct utmp *records, int32_t *count, int32_t capacity);

#endif
