// mailpingd's logind in the tests: test-support's session world (ts_world)
// behind mailpingd's own source table.
#ifndef MAIL_NOTIFIER_LOGIND_TESTUTIL_H
#define MAIL_NOTIFIER_LOGIND_TESTUTIL_H

#include <utmp.h>

#include <string>

#include "logind.h"
#include "session_world.h"

// The session world's calls, with no session files to check.
extern const logind_source lt_source;

// Empties the session world: logind runs, with no session; the password
// database names alice (4101) and bob (4102).
void lt_world_reset();

// A record as "user on line", for comparing lists of them.
std::string lt_user_on_line(const struct utmp &r);

#endif
