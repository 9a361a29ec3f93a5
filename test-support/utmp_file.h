// Login accounting records for tests: real struct utmp records written to a
// file that the program under test then sees (usually bind-mounted onto the
// system's utmp path in a private mount namespace).
#ifndef TEST_SUPPORT_UTMP_FILE_H
#define TEST_SUPPORT_UTMP_FILE_H

#include <utmp.h>

#include <string>
#include <vector>

// A record of the given type (USER_PROCESS, DEAD_PROCESS, LOGIN_PROCESS...)
// with its texts cut to their fields, without a terminating NUL when they
// fill them, as the login programs write them.
struct utmp ts_utmp_record(short type, const std::string &user,
                           const std::string &line, const std::string &host,
                           long login_time, pid_t pid = 1);

// Writes the records to path, replacing its contents.  Returns 0 or -1.
int ts_utmp_write(const std::string &path,
                  const std::vector<struct utmp> &recs);

#endif
