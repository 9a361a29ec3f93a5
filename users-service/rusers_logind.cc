#include "rusers_logind.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-login.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr char SESSIONS_DIR[] = "/run/systemd/sessions/";
constexpr char SEATS_DIR[] = "/run/systemd/seats";

// A session file is a few hundred bytes; what lies beyond this is not read.
constexpr size_t SESSION_FILE_MAX = 65536;

bool sdlogin_running()
{
  return rusers_logind_running(SEATS_DIR);
}

int sdlogin_start_time(const char *id, uint64_t *usec)
{
  return rusers_logind_start_time(SESSIONS_DIR, id, usec);
}

// An id of letters and digits names a file of the folder, nothing else.
bool plain_id(const char *id)
{
  if (id[0] == '\0') return false;
  for (const char *p = id; *p != '\0'; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
          (*p >= '0' && *p <= '9')))
      return false;
  return true;
}

// Files in the sessions folder are made by whoever can write there: a
// skipped one is logged at most once a minute.
constexpr time_t SKIP_LOG_INTERVAL = 60;
// The process's, since the limit spans requests.
time_t skip_logged_at = -SKIP_LOG_INTERVAL;

void log_skipped(const char *id)
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec - skip_logged_at < SKIP_LOG_INTERVAL) return;
  skip_logged_at = now.tv_sec;
  if (plain_id(id))
    syslog(LOG_WARNING, "logind session %s skipped: no regular file", id);
  else
    syslog(LOG_WARNING, "logind session skipped: no regular file");
}

// sd-login reads a session's file with a plain open, which follows a link
// and waits for a writer on a FIFO: the ids whose file is not a regular
// file are dropped here, before any call of sd-login about them.
int sdlogin_sessions(char ***ids)
{
  int n = sd_get_sessions(ids);
  if (*ids == nullptr) return n;
  int kept = 0;
  for (int i = 0; i < n && (*ids)[i] != nullptr; i++) {
    char *id = (*ids)[i];
    if (rusers_logind_file_ok(SESSIONS_DIR, id) == 0) {
      (*ids)[kept++] = id;
    } else {
      log_skipped(id);
      free(id);
    }
  }
  (*ids)[kept] = nullptr;
  return kept;
}

template <size_t N>
void copy_cut(char (&slot)[N], const char *text)
{
  size_t len = strnlen(text, N - 1);
  memcpy(slot, text, len);
  slot[len] = '\0';
}

// The session's text from get, without a leading strip, cut to the slot:
// "" when the session lacks the field.  False when the call fails
// otherwise (the session is gone).
template <size_t N>
bool take_text(int (*get)(const char *, char **), const char *id,
               const char *strip, char (&slot)[N])
{
  char *text = nullptr;
  int r = get(id, &text);
  // Emptied before the result is looked at, so a missing field leaves "" and not the text of an
  // earlier scan.
  slot[0] = '\0';
  if (r < 0) {
    free(text);
    return r == -ENODATA;
  }
  const char *p = text != nullptr ? text : "";
  size_t n = strip != nullptr ? strlen(strip) : 0;
  // Only one prefix at the very start goes: "/dev/pts/1" becomes "pts/1", while "pts/dev/tty3"
  // stays whole.
  if (n > 0 && strncmp(p, strip, n) == 0) p += n;
  copy_cut(slot, p);
  free(text);
  return true;
}

// Whether the session's text from get is exactly want (false when it
// cannot be read).
bool text_is(int (*get)(const char *, char **), const char *id,
             const char *want)
{
  char *text = nullptr;
  bool is = get(id, &text) >= 0 && text != nullptr && strcmp(text, want) == 0;
  free(text);
  return is;
}

void user_name(const rusers_session_source *src, rusers_logind_scan *scan,
               uid_t uid, char (&slot)[RUSERS_MAXUSERLEN + 1])
{
  struct passwd pw, *found = nullptr;
  if (src->getpwuid_r(uid, &pw, scan->pw_buf, sizeof scan->pw_buf, &found) ==
          0 &&
      found != nullptr && found->pw_name != nullptr &&
      found->pw_name[0] != '\0')
    copy_cut(slot, found->pw_name);
  else
    snprintf(slot, sizeof slot, "%u", static_cast<unsigned>(uid));
}

// Fills e from session id; false when it does not count (another class,
// closing) or is gone.
bool take_session(const rusers_session_source *src, rusers_logind_scan *scan,
                  const char *id, rusers_logind_entry *e)
{
  if (!text_is(src->session_class, id, "user")) return false;
  char *state = nullptr;
  int r = src->state(id, &state);
  bool closing = r >= 0 && state != nullptr && strcmp(state, "closing") == 0;
  free(state);
  if (r < 0 || closing) return false;
  uid_t uid;
  uint64_t usec;
  if (src->uid(id, &uid) < 0 || !take_text(src->tty, id, "/dev/", e->line) ||
      !take_text(src->remote_host, id, nullptr, e->host) ||
      src->start_time(id, &usec) < 0)
    return false;
  e->start = static_cast<int64_t>(usec / 1000000);
  user_name(src, scan, uid, e->user);
  copy_cut(e->id, id);
  e->named = false;
  return true;
}

// Orders by user, then line. The sort of by_name and the search in rusers_logind_mark must both
// use this order, or the search misses entries.
int by_name_cmp(const rusers_logind_entry &e, const char *user,
                const char *line)
{
  int c = strcmp(e.user, user);
  return c != 0 ? c : strcmp(e.line, line);
}

}  // namespace

const rusers_session_source rusers_sdlogin_source = {
    .running = sdlogin_running,
    .sessions = sdlogin_sessions,
    .uid = sd_session_get_uid,
    .session_class = sd_session_get_class,
    .state = sd_session_get_state,
    .tty = sd_session_get_tty,
    .remote_host = sd_session_get_remote_host,
    .start_time = sdlogin_start_time,
    .getpwuid_r = getpwuid_r,
};

bool rusers_logind_running(const char *seats)
{
  struct stat st;
  return stat(seats, &st) == 0 && S_ISDIR(st.st_mode);
}

size_t rusers_logind_read(const rusers_session_source *source,
                          rusers_logind_scan *scan)
{
  scan->count = 0;
  char **ids = nullptr;
  int n = source->sessions(&ids);
  if (ids == nullptr) return 0;
  for (int i = 0; i < n && ids[i] != nullptr; i++) {
    if (scan->count < RUSERS_LOGIND_MAX &&
        take_session(source, scan, ids[i], &scan->entries[scan->count]))
      scan->count++;
    free(ids[i]);
  }
  free(ids);
  rusers_logind_entry *e = scan->entries;
  std::sort(e, e + scan->count,
            [](const rusers_logind_entry &a, const rusers_logind_entry &b) {
              if (a.start != b.start) return a.start < b.start;
              return strcmp(a.id, b.id) < 0;
            });
  for (size_t i = 0; i < scan->count; i++)
    scan->by_name[i] = static_cast<uint32_t>(i);
  std::sort(scan->by_name, scan->by_name + scan->count,
            [e](uint32_t a, uint32_t b) {
              return by_name_cmp(e[a], e[b].user, e[b].line) < 0;
            });
  return scan->count;
}

void rusers_logind_mark(rusers_logind_scan *scan, const char *user,
                        const char *line)
{
  rusers_logind_entry *e = scan->entries;
  uint32_t *end = scan->by_name + scan->count;
  // Binary search for the first entry not below the wanted pair; equal pairs lie next to each
  // other, so the loop after it stops at the first difference.
  uint32_t *at = std::partition_point(scan->by_name, end, [&](uint32_t i) {
    return by_name_cmp(e[i], user, line) < 0;
  });
  for (; at != end && by_name_cmp(e[*at], user, line) == 0; at++)
    e[*at].named = true;
}

size_t rusers_logind_unnamed(const rusers_logind_scan *scan)
{
  size_t n = 0;
  for (size_t i = 0; i < scan->count; i++) n += !scan->entries[i].named;
  return n;
}

int rusers_logind_realtime(const char *text, size_t len, uint64_t *usec)
{
  static constexpr char KEY[] = "REALTIME=";
  constexpr size_t KEYLEN = sizeof KEY - 1;
  for (size_t at = 0; at < len;) {
    const char *line = text + at;
    const char *nl = static_cast<const char *>(memchr(line, '\n', len - at));
    size_t n = nl != nullptr ? static_cast<size_t>(nl - line) : len - at;
    // Without a final newline this lands one past len, which ends the loop.
    at += n + 1;
    // A line of just the key, with no value, is passed over like any foreign line.
    if (n <= KEYLEN || memcmp(line, KEY, KEYLEN) != 0) continue;
    uint64_t v = 0;
    for (size_t i = KEYLEN; i < n; i++) {
      unsigned d = static_cast<unsigned char>(line[i]) - '0';
      // Characters below '0' wrap to large unsigned values, so one comparison rejects all
      // non-digits. The second test stops overflow beforehand: after 1844674407370955161 a digit 5
      // still fits and a 6 does not.
      if (d > 9 || v > (UINT64_MAX - d) / 10) return -1;
      v = v * 10 + d;
    }
    *usec = v;
    return 0;
  }
  return -1;
}

namespace {

// Opens session id's file in folder dir without following a link and
// without waiting for a writer; only a regular file is kept open.  Returns
// the descriptor, or a negative errno: -EINVAL for an id that is not
// letters and digits, -ENODATA for a file that is not a regular file.
int open_session_file(const char *dir, const char *id)
{
  if (!plain_id(id)) return -EINVAL;
  int dfd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -errno;
  int fd = openat(dfd, id,
                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  int saved = errno;
  close(dfd);
  if (fd < 0) return -saved;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -ENODATA;
  }
  return fd;
}

}  // namespace

int rusers_logind_file_ok(const char *dir, const char *id)
{
  int fd = open_session_file(dir, id);
  if (fd < 0) return fd;
  close(fd);
  return 0;
}

int rusers_logind_start_time(const char *dir, const char *id, uint64_t *usec)
{
  int fd = open_session_file(dir, id);
  if (fd < 0) return fd;
  char session_file[SESSION_FILE_MAX];
  size_t got = 0;
  while (got < sizeof session_file) {
    ssize_t n = read(fd, session_file + got, sizeof session_file - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      return -saved;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return rusers_logind_realtime(session_file, got, usec) == 0 ? 0 : -ENODATA;
}
