// A fake logind for the tests: sessions, the password database and the
// sessions folder's time are what the test sets in lt_f.
#ifndef MAIL_NOTIFIER_LOGIND_TESTUTIL_H
#define MAIL_NOTIFIER_LOGIND_TESTUTIL_H

#include <sys/types.h>
#include <time.h>
#include <utmp.h>

#include <map>
#include <string>
#include <vector>

#include "logind.h"

// One session; an empty text is a field the session does not have.
struct lt_session {
  std::string id;
  uid_t uid;
  std::string cls;
  std::string state;
  std::string tty;
  bool no_uid = false;
};

struct lt_fake {
  bool running = true;
  struct timespec stamp = {100, 0};
  bool fail_stamp = false;
  int fail_list = 0;  // a negated errno from the listing, or 0
  std::vector<lt_session> sessions;
  std::map<uid_t, std::string> users = {{4101, "alice"}, {4102, "bob"}};
  int lists = 0;  // calls of the listing
};

extern lt_fake lt_f;

// The fake source over lt_f, with no session files to check.  Resets lt_f,
// logind running with no session.
logind_source lt_fake_source();

// A record as "user on line", for comparing lists of them.
std::string lt_user_on_line(const struct utmp &r);

#endif
