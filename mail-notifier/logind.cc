/*
 * Turns logind's sessions into login records through a table of function pointers, so a test can
 * replace the real calls. A caller lists the ids, appends records for the sessions that count, and
 * then releases the ids. Filtering happens in session_record, and a user and terminal already in
 * the list are not added twice.
 */
#include "logind.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

namespace {

// sd-login's own test of whether logind runs.
bool system_running()
{
  return access("/run/systemd/seats/", F_OK) == 0;
}

// Reports the folder's modification time; *when is left untouched on failure.
int system_stamp(struct timespec *when)
{
  struct stat st;
  if (stat("/run/systemd/sessions", &st) != 0) return -1;
  *when = st.st_mtim;
  return 0;
}

// Reads one text field of a session; true when it is there.  *text is
// null or the caller's.
bool field(int (*get)(const char *, char **), const char *id, char **text)
{
  *text = nullptr;
  // A successful call that leaves the text null counts as missing too, so callers can compare the
  // text without a null check.
  return get(id, text) >= 0 && *text != nullptr;
}

// Whether text fits a login record's field (a full one has no NUL).
template <size_t N>
bool fits(const char (&)[N], const char *text)
{
  // N is taken from the field's array type, and a text of exactly N characters is accepted.
  return strlen(text) <= N;
}

bool already_there(const struct utmp *records, int32_t count,
                   const struct utmp &r)
{
  // Bounded compares, because a name that fills its field has no NUL to stop at.
  for (int32_t i = 0; i < count; i++)
    if (records[i].ut_type == USER_PROCESS &&
        strncmp(records[i].ut_user, r.ut_user, sizeof r.ut_user) == 0 &&
        strncmp(records[i].ut_line, r.ut_line, sizeof r.ut_line) == 0)
      return true;
  return false;
}

// Fills r from the session; false when the session does not count.
bool session_record(const logind_source *src, const char *id, struct utmp *r)
{
  uid_t uid;
  // Null from the start: the checks below stop at the first failure, and the frees at the end must
  // be valid for texts never fetched.
  char *cls = nullptr, *state = nullptr, *tty = nullptr;
  const char *line = nullptr;
  struct passwd *pw = nullptr;
  bool counts = src->uid(id, &uid) >= 0 &&
                field(src->session_class, id, &cls) &&
                strcmp(cls, "user") == 0 && field(src->state, id, &state) &&
                strcmp(state, "closing") != 0 && field(src->tty, id, &tty);
  if (counts) {
    // "/dev/pts/3" becomes "pts/3" and "tty2" stays as it is. The line points into tty, so tty
    // must live until the copy is made.
    line = strncmp(tty, "/dev/", 5) == 0 ? tty + 5 : tty;
    pw = src->user(uid);
    counts = line[0] != '\0' && fits(r->ut_line, line) && pw != nullptr &&
             fits(r->ut_user, pw->pw_name);
  }
  if (counts) {
    // Zeroing first supplies the NUL padding after shorter texts, since the copies below leave out
    // the terminator.
    memset(r, 0, sizeof *r);
    r->ut_type = USER_PROCESS;
    memcpy(r->ut_line, line, strlen(line));
    memcpy(r->ut_user, pw->pw_name, strlen(pw->pw_name));
  }
  free(cls);
  free(state);
  free(tty);
  return counts;
}

}  // namespace

logind_source logind_system_source()
{
  logind_source s;
  s.running = system_running;
  s.stamp = system_stamp;
  s.sessions = sd_get_sessions;
  s.uid = sd_session_get_uid;
  s.session_class = sd_session_get_class;
  s.state = sd_session_get_state;
  s.tty = sd_session_get_tty;
  s.user = getpwuid;
  return s;
}

int logind_list(const logind_source *src, char ***ids)
{
  *ids = nullptr;
  int n = src->sessions(ids);
  // A negated errno from the listing becomes 0, so callers can use the result directly as a loop
  // bound.
  return n > 0 && *ids != nullptr ? n : 0;
}

void logind_release(char **ids, int count)
{
  if (ids == nullptr) return;
  for (int i = 0; i < count; i++) free(ids[i]);
  // The list itself is freed even when the count is 0.
  free(ids);
}

void logind_append(const logind_source *src, char *const *ids, int n,
                   struct utmp *records, int32_t *count, int32_t capacity)
{
  for (int i = 0; i < n && *count < capacity; i++) {
    struct utmp r;
    // Records added earlier in this loop are compared as well, so two sessions of one user on one
    // terminal give one record.
    if (session_record(src, ids[i], &r) && !already_there(records, *count, r))
      records[(*count)++] = r;
  }
}
