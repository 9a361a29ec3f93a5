// Reading the login-records file: the system library's reader and our own
// one-pass reader behind one table, and the filter of the records that are
// users' sessions.
#ifndef USERS_SERVICE_UTMP_READER_H
#define USERS_SERVICE_UTMP_READER_H

#include <stddef.h>
#include <utmp.h>

// Records the one-pass reader takes with one read.
constexpr size_t RUSERS_ONEPASS_CHUNK = 64;

// One pass over the file: what the reader is given, and where it stands.
struct rusers_utmp_pass {
  const char *path;  // the file the one-pass reader reads
  // Called each time the one-pass reader finds the file locked by a
  // writer, before it tries again.
  void (*lock_busy)();
  int fd = -1;
  bool at_end = true;
  size_t have = 0;  // records in chunk
  size_t next = 0;  // the next record of chunk to hand out
  struct utmp chunk[RUSERS_ONEPASS_CHUNK];
};

// begin opens a pass, next returns the next record (valid until the next
// call) or null at the end, end closes the pass.  A file that cannot be
// opened or locked yields no record.
struct rusers_utmp_reader {
  void (*begin)(rusers_utmp_pass *pass);
  const struct utmp *(*next)(rusers_utmp_pass *pass);
  void (*end)(rusers_utmp_pass *pass);
};

// The system library's setutent/getutent/endutent on its own default
// database (the pass is not used).
extern const rusers_utmp_reader rusers_libc_reader;
// pass->path read in one pass under one shared lock, a chunk of records per
// read; the same records, order and end rules as the library (a trailing
// partial record ends the pass).
extern const rusers_utmp_reader rusers_onepass_reader;

// The lock_busy of the service: a 10 ms pause (the system library gives up
// on a held lock after 10 seconds, as the one-pass reader does).
void rusers_onepass_pause();

// Whether a login record is a logged-in user's session.
bool is_user_session(const struct utmp *entry);

#endif
