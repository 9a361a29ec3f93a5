// One fake of logind for every daemon's tests: the sessions, their fields,
// the sessions folder's time and the password database's users, all set by
// the test in ts_world.  Its calls follow sd-login(3)'s contracts, so each
// daemon's tests fill that daemon's own source table from them.
#ifndef TEST_SUPPORT_SESSION_WORLD_H
#define TEST_SUPPORT_SESSION_WORLD_H

#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

// One session.  An empty text is a field the session lacks: its call
// returns -ENODATA, as sd-login does for an empty one.  Every field but the
// id has a default, so a test names only the fields it reads.
struct ts_session {
  std::string id;
  uid_t uid = 0;
  std::string cls{}, state{}, tty{}, host{};
  uint64_t start_usec = 0;  // microseconds since the epoch
  // The call that fails with -ENXIO, as if the session ended while it was
  // read: "uid", "class", "state", "tty", "host" or "start"; "" for none.
  std::string gone{};
  bool no_uid = false;  // its uid call returns -ENODATA
};

struct ts_session_world {
  bool running = true;               // logind runs (its seats folder exists)
  struct timespec stamp = {100, 0};  // the sessions folder's time
  bool fail_stamp = false;
  int list_error = 0;  // when < 0, what listing the sessions returns
  std::vector<ts_session> sessions;  // listed in this order
  std::map<uid_t, std::string> users;
  int lists = 0;  // how often the sessions were listed
};

extern ts_session_world ts_world;

// Empties ts_world: logind runs, with no session and no user.
void ts_world_reset();

// logind runs.
bool ts_world_running();
// The sessions folder's time in *when.  Returns 0; -1 when fail_stamp.
int ts_world_stamp(struct timespec *when);
// The ids, a null-terminated array the caller frees (each id, then the
// array).  Returns their number, or list_error.
int ts_world_sessions(char ***ids);
// Return 0; -ENXIO for an unknown or gone session; -ENODATA for a field the
// session lacks (an empty text, no_uid).  A text is malloc'd; the caller
// frees it.
int ts_world_uid(const char *id, uid_t *uid);
int ts_world_class(const char *id, char **text);
int ts_world_state(const char *id, char **text);
int ts_world_tty(const char *id, char **text);
int ts_world_remote_host(const char *id, char **text);
int ts_world_start_time(const char *id, uint64_t *usec);
// The user of uid as getpwuid gives it (static storage), or null when the
// world has none.
struct passwd *ts_world_getpwuid(uid_t uid);
// As getpwuid_r: returns 0 with *result null for no such user, ERANGE when
// the name does not fit buf.
int ts_world_getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t len,
                        struct passwd **result);

#endif
