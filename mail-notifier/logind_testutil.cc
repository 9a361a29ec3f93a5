#include "logind_testutil.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

lt_fake lt_f;

namespace {

bool fake_running()
{
  return lt_f.running;
}

int fake_stamp(struct timespec *when)
{
  if (lt_f.fail_stamp) return -1;
  *when = lt_f.stamp;
  return 0;
}

int fake_sessions(char ***ids)
{
  lt_f.lists++;
  if (lt_f.fail_list < 0) return lt_f.fail_list;
  size_t n = lt_f.sessions.size();
  *ids = static_cast<char **>(calloc(n + 1, sizeof(char *)));
  for (size_t i = 0; i < n; i++)
    (*ids)[i] = strdup(lt_f.sessions[i].id.c_str());
  return static_cast<int>(n);
}

const lt_session *find(const char *id)
{
  for (const lt_session &s : lt_f.sessions)
    if (s.id == id) return &s;
  return nullptr;
}

int fake_uid(const char *id, uid_t *uid)
{
  const lt_session *s = find(id);
  if (s == nullptr) return -ENXIO;
  if (s->no_uid) return -ENODATA;
  *uid = s->uid;
  return 0;
}

// A text field as sd-login hands it out: a copy, or -ENODATA when empty.
int text(const char *id, std::string lt_session::*field, char **out)
{
  const lt_session *s = find(id);
  if (s == nullptr) return -ENXIO;
  if ((s->*field).empty()) return -ENODATA;
  *out = strdup((s->*field).c_str());
  return 0;
}

int fake_class(const char *id, char **out)
{
  return text(id, &lt_session::cls, out);
}

int fake_state(const char *id, char **out)
{
  return text(id, &lt_session::state, out);
}

int fake_tty(const char *id, char **out)
{
  return text(id, &lt_session::tty, out);
}

struct passwd *fake_user(uid_t uid)
{
  static struct passwd pw;
  static std::string name;
  auto it = lt_f.users.find(uid);
  if (it == lt_f.users.end()) return nullptr;
  name = it->second;
  pw = {};
  pw.pw_name = name.data();
  pw.pw_uid = uid;
  return &pw;
}

}  // namespace

logind_source lt_fake_source()
{
  lt_f = lt_fake();
  return {
      .running = fake_running,
      .sessions = fake_sessions,
      .uid = fake_uid,
      .session_class = fake_class,
      .state = fake_state,
      .tty = fake_tty,
      .stamp = fake_stamp,
      .user = fake_user,
      .sessions_dir = nullptr,
  };
}

std::string lt_user_on_line(const struct utmp &r)
{
  return std::string(r.ut_user, strnlen(r.ut_user, sizeof r.ut_user)) + " on " +
         std::string(r.ut_line, strnlen(r.ut_line, sizeof r.ut_line));
}
