/*
 * Answers session and user queries from the one global ts_world, which a test fills before the
 * code it exercises calls in. The per-session calls look the id up through session(), and the four
 * text calls also share text(), so they report errors alike. Nothing is cached between calls: a
 * change to ts_world shows in the next one. Results are either copies the caller frees, values
 * written to the caller's storage, or the static record of ts_world_getpwuid.
 */
#include "session_world.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

ts_session_world ts_world;

void ts_world_reset()
{
  // Assigning a fresh value also clears the lists counter and the failure switches, so nothing
  // carries over from an earlier test.
  ts_world = ts_session_world();
}

namespace {

// The session that call `what` reads, or null when it is unknown or gone.
const ts_session *session(const char *id, const char *what)
{
  for (const ts_session &s : ts_world.sessions)
    if (s.id == id) return s.gone != what ? &s : nullptr;
  return nullptr;
}

int text(const char *id, const char *what, std::string ts_session::*field,
         char **out)
{
  const ts_session *s = session(id, what);
  if (s == nullptr) return -ENXIO;
  if ((s->*field).empty()) return -ENODATA;
  *out = strdup((s->*field).c_str());
  return *out != nullptr ? 0 : -ENOMEM;
}

}  // namespace

bool ts_world_running()
{
  return ts_world.running;
}

int ts_world_stamp(struct timespec *when)
{
  if (ts_world.fail_stamp) return -1;
  *when = ts_world.stamp;
  return 0;
}

int ts_world_sessions(char ***ids)
{
  // Counted before the error check, so a failed listing counts too.
  ts_world.lists++;
  *ids = nullptr;
  if (ts_world.list_error < 0) return ts_world.list_error;
  size_t n = ts_world.sessions.size();
  *ids = static_cast<char **>(calloc(n + 1, sizeof(char *)));
  if (*ids == nullptr) return -ENOMEM;
  for (size_t i = 0; i < n; i++)
    (*ids)[i] = strdup(ts_world.sessions[i].id.c_str());
  return static_cast<int>(n);
}

int ts_world_uid(const char *id, uid_t *uid)
{
  const ts_session *s = session(id, "uid");
  if (s == nullptr) return -ENXIO;
  if (s->no_uid) return -ENODATA;
  *uid = s->uid;
  return 0;
}

int ts_world_class(const char *id, char **out)
{
  return text(id, "class", &ts_session::cls, out);
}

int ts_world_state(const char *id, char **out)
{
  return text(id, "state", &ts_session::state, out);
}

int ts_world_tty(const char *id, char **out)
{
  return text(id, "tty", &ts_session::tty, out);
}

int ts_world_remote_host(const char *id, char **out)
{
  return text(id, "host", &ts_session::host, out);
}

int ts_world_start_time(const char *id, uint64_t *usec)
{
  const ts_session *s = session(id, "start");
  if (s == nullptr) return -ENXIO;
  *usec = s->start_usec;
  return 0;
}

struct passwd *ts_world_getpwuid(uid_t uid)
{
  // Shared by all calls: the next successful lookup overwrites the record and name an earlier one
  // returned.
  static struct passwd pw;
  static std::string name;
  auto it = ts_world.users.find(uid);
  if (it == ts_world.users.end()) return nullptr;
  name = it->second;
  pw = {};
  pw.pw_name = name.data();
  pw.pw_uid = uid;
  return &pw;
}

int ts_world_getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t len,
                        struct passwd **result)
{
  *result = nullptr;
  auto it = ts_world.users.find(uid);
  if (it == ts_world.users.end()) return 0;
  const std::string &name = it->second;
  // The NUL needs room too: "alice" takes 6 bytes, so a len of 5 gives ERANGE.
  if (name.size() + 1 > len) return ERANGE;
  memcpy(buf, name.c_str(), name.size() + 1);
  *pw = {};
  pw->pw_name = buf;
  pw->pw_uid = uid;
  *result = pw;
  return 0;
}
