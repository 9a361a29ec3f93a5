// The sessions that logind knows, as the rusers lists show them: read
// through a table of sd-login's calls (the real library, or a fake in the
// tests), kept only for class "user" and not closing, in start order.
//
// Ownership: a scan lives in storage its caller owns (static in the
// service); what sd-login hands out is freed before rusers_logind_read
// returns.
#ifndef USERS_SERVICE_RUSERS_LOGIND_H
#define USERS_SERVICE_RUSERS_LOGIND_H

#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Text widths of a listed session: those of a login record's fields.
constexpr unsigned RUSERS_LOGIND_USERLEN = 32;
constexpr unsigned RUSERS_LOGIND_LINELEN = 32;
constexpr unsigned RUSERS_LOGIND_HOSTLEN = 256;

// Sessions one scan takes, logind's own default limit: further ones are
// neither counted nor listed, so that memory and time stay bounded.
constexpr size_t RUSERS_LOGIND_MAX = 8192;

// sd-login's calls by their contracts (sd-login(3)): 0 or more on success,
// a negative errno on failure, -ENODATA for a field the session lacks.
// Texts and the id array are malloc'd and become the caller's, who frees
// them with free().  getpwuid_r is the system library's.
struct rusers_session_source {
  // The ids of the current sessions, a null-terminated array; their count.
  int (*get_sessions)(char ***ids);
  int (*get_uid)(const char *id, uid_t *uid);
  int (*get_class)(const char *id, char **text);
  int (*get_state)(const char *id, char **text);
  int (*get_tty)(const char *id, char **text);
  int (*get_remote_host)(const char *id, char **text);
  // Microseconds since the epoch at which the session began.
  int (*get_start_time)(const char *id, uint64_t *usec);
  int (*getpwuid_r)(uid_t uid, struct passwd *pw, char *buf, size_t len,
                    struct passwd **result);
};

// sd-login of libsystemd.  The start time comes from the session's file
// under "/run/systemd/sessions/" (its REALTIME= key, the one sd-login
// reads where it has sd_session_get_start_time): the library of Debian
// 12 has no call for it.
extern const rusers_session_source rusers_sdlogin_source;

// One session as the lists show it.
struct rusers_logind_entry {
  char user[RUSERS_LOGIND_USERLEN + 1];  // the uid's name, or its number
  char line[RUSERS_LOGIND_LINELEN + 1];  // without "/dev/"; "" without one
  char host[RUSERS_LOGIND_HOSTLEN + 1];  // "" when local
  int64_t start;                         // seconds since the epoch
  char id[64];                           // for the order only (cut)
  bool named;  // the login-records file names the same user and line
};

struct rusers_logind_scan {
  size_t count;
  rusers_logind_entry entries[RUSERS_LOGIND_MAX];  // by start, then id
  uint32_t by_name[RUSERS_LOGIND_MAX];  // entry indices by user, then line
};

// Fills scan with the sessions of class exactly "user" whose state is not
// "closing", none of them named yet.  A session that vanishes while it is
// read (any failing call but a missing tty or host) is left out.  Returns
// the count; 0 when sd-login cannot list the sessions.
size_t rusers_logind_read(const rusers_session_source *source,
                          rusers_logind_scan *scan);

// Marks every session of scan with this user and line (texts as a login
// record's fields give them) as named by the login-records file.
void rusers_logind_mark(rusers_logind_scan *scan, const char *user,
                        const char *line);

// The sessions of scan that no login record names.
size_t rusers_logind_unnamed(const rusers_logind_scan *scan);

// The value of the first "REALTIME=" line of a session file's text (len
// bytes, not necessarily terminated), in *usec.  Returns 0, or -1 when
// there is none or it is not a decimal number of 64 bits.
int rusers_logind_realtime(const char *text, size_t len, uint64_t *usec);

// Whether session id's file in folder dir is a regular file, opened
// without following a link and without waiting for a writer.  Returns 0;
// returns -EINVAL for an id that is not letters and digits, -ELOOP for a link,
// -ENODATA for a FIFO, device or folder, or another negative errno when it
// cannot be opened.
int rusers_logind_file_ok(const char *dir, const char *id);

// The start time of session id from its file in folder dir (with its '/'),
// as rusers_logind_realtime reads it.  Returns 0; returns the errors of
// rusers_logind_file_ok, -ENODATA when the file has no valid REALTIME=, or
// another negative errno when it cannot be read.
int rusers_logind_start_time(const char *dir, const char *id, uint64_t *usec);

#endif
