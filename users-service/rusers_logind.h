// The sessions that logind knows, as the rusers lists show them: read
// through a table of sd-login's calls (the real library, or a fake in the
// tests), kept only for class "user" and not closing, in start order.
//
// A scan lives in storage that the caller owns; what the source hands out
// is freed before rusers_logind_read returns.
#ifndef USERS_SERVICE_RUSERS_LOGIND_H
#define USERS_SERVICE_RUSERS_LOGIND_H

#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "wire.h"

// Sessions one scan takes, logind's own default limit: further ones are
// neither counted nor listed, so that memory and time stay bounded.
constexpr size_t RUSERS_LOGIND_MAX = 8192;

// Where the sessions come from: sd-login's calls by their contracts
// (sd-login(3)), or a fake in the tests.  Each returns 0 or more; returns
// a negative errno on failure, -ENODATA for a field the session lacks.
// Texts and the id array are malloc'd and become the caller's, who frees
// them with free().
struct rusers_session_source {
  // Whether logind runs: its seats folder exists (sd-login's own test).
  bool (*running)();
  // Returns the count of the current sessions; their ids in *ids, a
  // null-terminated array.
  int (*sessions)(char ***ids);
  int (*uid)(const char *id, uid_t *uid);
  int (*session_class)(const char *id, char **text);
  int (*state)(const char *id, char **text);
  int (*tty)(const char *id, char **text);
  int (*remote_host)(const char *id, char **text);
  // Microseconds since the epoch at which the session began.
  int (*start_time)(const char *id, uint64_t *usec);
  // The system library's.
  int (*getpwuid_r)(uid_t uid, struct passwd *pw, char *buf, size_t len,
                    struct passwd **result);
};

// sd-login of libsystemd, with logind's folders under "/run/systemd/".
// Sessions whose file under "sessions/" is no regular file are left out
// before sd-login reads them.  The start time comes from the session's
// file (its REALTIME= key, the one sd-login reads where it has
// sd_session_get_start_time): the library of Debian 12 has no call for it.
extern const rusers_session_source rusers_sdlogin_source;

// Returns whether folder seats exists as a folder: logind runs.
bool rusers_logind_running(const char *seats);

// One session as the lists show it.
struct rusers_logind_entry {
  char user[RUSERS_MAXUSERLEN + 1];  // the uid's name, or its number
  char line[RUSERS_MAXLINELEN + 1];  // without "/dev/"; "" without one
  char host[RUSERS_MAXHOSTLEN + 1];  // "" when local
  int64_t start;                     // seconds since the epoch
  char id[64];                       // for the order only (cut)
  bool named;  // the login-records file names the same user and line
};

// The sessions of one scan, and the room its look-ups of users need.
struct rusers_logind_scan {
  size_t count;
  rusers_logind_entry entries[RUSERS_LOGIND_MAX];  // by start, then id
  uint32_t by_name[RUSERS_LOGIND_MAX];  // entry indices by user, then line
  // Room for a password entry with long fields; a user whose entry does
  // not fit is shown by number.
  char pw_buf[16384];
};

// Returns the count of sessions read into scan: those of class exactly
// "user" whose state is not "closing", none of them named yet.  A session
// that vanishes while it is read (any failing call but a missing tty or
// host) is left out.  Returns 0 when the source cannot list the sessions.
size_t rusers_logind_read(const rusers_session_source *source,
                          rusers_logind_scan *scan);

// Marks as named every session of scan with this user and line (the texts
// of a login record's fields).
void rusers_logind_mark(rusers_logind_scan *scan, const char *user,
                        const char *line);

// Returns the count of sessions of scan that are not named.
size_t rusers_logind_unnamed(const rusers_logind_scan *scan);

// Returns 0 with the value of the first "REALTIME=" line of text (len
// bytes, not necessarily terminated) in *usec; returns -1 when there is
// none or it is not a decimal number of 64 bits.
int rusers_logind_realtime(const char *text, size_t len, uint64_t *usec);

// Returns 0 when the file of session id in folder dir (with its '/') is a
// regular file, opened without following a link and without waiting for a
// writer; returns -EINVAL for an id that is not letters and digits, -ELOOP
// for a link, -ENODATA for a FIFO, device or folder, or another negative
// errno when it cannot be opened.
int rusers_logind_file_ok(const char *dir, const char *id);

// Returns 0 with the start time of session id in *usec, read by
// rusers_logind_realtime from its file in folder dir (with its '/');
// returns the errors of rusers_logind_file_ok, -ENODATA when the file has
// no valid REALTIME=, or another negative errno when it cannot be read.
int rusers_logind_start_time(const char *dir, const char *id, uint64_t *usec);

#endif
