#include "logind.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>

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

// The order of records by user, then line; ties by position, so that the
// first of equal records is found first.
struct by_user_line {
  const struct utmp *records;
  bool operator()(int32_t a, int32_t b) const
  {
    int c = key_cmp(records[a], records[b]);
    return c != 0 ? c < 0 : a < b;
  }
  static int key_cmp(const struct utmp &x, const struct utmp &y)
  {
    int c = strncmp(x.ut_user, y.ut_user, sizeof x.ut_user);
    return c != 0 ? c : strncmp(x.ut_line, y.ut_line, sizeof x.ut_line);
  }
};

}  // namespace

const logind_source logind_sdlogin_source = {
    .running = system_running,
    .sessions = sd_get_sessions,
    .uid = sd_session_get_uid,
    .session_class = sd_session_get_class,
    .state = sd_session_get_state,
    .tty = sd_session_get_tty,
    .stamp = system_stamp,
    .user = getpwuid,
    .sessions_dir = "/run/systemd/sessions/",
};

int logind_list(const logind_source *src, char ***ids)
{
  *ids = nullptr;
  int n = src->sessions(ids);
  if (n <= 0 || *ids == nullptr) return 0;
  if (n > LOGIND_SESSIONS_MAX) {
    for (int i = LOGIND_SESSIONS_MAX; i < n; i++) free((*ids)[i]);
    n = LOGIND_SESSIONS_MAX;
  }
  return n;
}

void logind_release(char **ids, int count)
{
  if (ids == nullptr) return;
  for (int i = 0; i < count; i++) free(ids[i]);
  // The list itself is freed even when the count is 0.
  free(ids);
}

bool logind_session_file_ok(const char *dir, const char *id)
{
  if (dir == nullptr) return true;
  // An id is a name in the folder, never a path.
  if (id[0] == '\0' || id[0] == '.' || strchr(id, '/') != nullptr) return false;
  int d = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  // sd-login opens the file with a plain fopen: a link to a FIFO would
  // stop the daemon there for good.
  int fd = openat(d, id, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  close(d);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return ok;
}

int logind_append(const logind_source *src, char *const *ids, int n,
                  struct utmp *records, int32_t *count, int32_t capacity,
                  logind_skips *skips)
{
  if (skips != nullptr) *skips = logind_skips();
  const int32_t given = *count;
  // The given user processes by user and line, so that each session is
  // looked up in them, not compared with each.
  int32_t *order = static_cast<int32_t *>(malloc(
      sizeof(int32_t) * static_cast<size_t>(capacity > 0 ? capacity : 1)));
  if (order == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  int32_t known = 0;
  for (int32_t i = 0; i < given; i++)
    if (records[i].ut_type == USER_PROCESS) order[known++] = i;
  by_user_line less = {records};
  std::sort(order, order + known, less);
  auto in_given = [&](const struct utmp &r) {
    int32_t lo = 0, hi = known;
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (by_user_line::key_cmp(records[order[mid]], r) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < known && by_user_line::key_cmp(records[order[lo]], r) == 0;
  };
  for (int i = 0; i < n && *count < capacity; i++) {
    if (!logind_session_file_ok(src->sessions_dir, ids[i])) {
      if (skips != nullptr) {
        skips->count++;
        snprintf(skips->last, sizeof skips->last, "%s", ids[i]);
      }
      continue;
    }
    struct utmp r;
    if (session_record(src, ids[i], &r) && !in_given(r))
      records[(*count)++] = r;
  }
  // Among the appended, the first of each user and line stays, in the
  // order logind listed them.
  int32_t added = *count - given;
  for (int32_t i = 0; i < added; i++) order[i] = given + i;
  std::sort(order, order + added, less);
  for (int32_t i = 1; i < added; i++)
    if (by_user_line::key_cmp(records[order[i]], records[order[i - 1]]) == 0)
      records[order[i]].ut_type = EMPTY;
  int32_t kept = given;
  for (int32_t i = given; i < *count; i++)
    if (records[i].ut_type == USER_PROCESS) records[kept++] = records[i];
  *count = kept;
  free(order);
  return 0;
}
