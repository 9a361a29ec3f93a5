#include "rusers_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <paths.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ---- readers of the login database ----

void libc_begin()
{
  setutent();
}
const struct utmp *libc_next()
{
  return getutent();
}
void libc_end()
{
  endutent();
}

// The one-pass reader keeps the file open and read-locked from begin to
// end, and reads a chunk of records at a time: one lock and a few reads
// per scan instead of a lock, a read and an unlock per record.
constexpr size_t ONEPASS_CHUNK = 64;
// The system library gives up on a held lock after 10 seconds.
constexpr int ONEPASS_LOCK_TRIES = 1000;
constexpr long ONEPASS_LOCK_WAIT_NS = 10 * 1000 * 1000;

struct onepass_state {
  int fd = -1;
  bool at_end = true;
  size_t have = 0;  // records in chunk
  size_t next = 0;  // the next record of chunk to hand out
  struct utmp chunk[ONEPASS_CHUNK];
};
onepass_state onepass;

int onepass_lock(int fd, short type)
{
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (type == F_UNLCK) return fcntl(fd, F_SETLK, &fl);
  for (int i = 0; i < ONEPASS_LOCK_TRIES; i++) {
    if (fcntl(fd, F_SETLK, &fl) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return -1;
    rusers_env.lock_busy();
  }
  return -1;
}

void onepass_pause()
{
  struct timespec ts = {0, ONEPASS_LOCK_WAIT_NS};
  nanosleep(&ts, nullptr);
}

void onepass_begin()
{
  if (onepass.fd >= 0) close(onepass.fd);
  onepass.have = onepass.next = 0;
  onepass.at_end = true;
  onepass.fd = open(rusers_env.onepass_path, O_RDONLY | O_CLOEXEC);
  if (onepass.fd < 0) return;
  if (onepass_lock(onepass.fd, F_RDLCK) != 0) {
    close(onepass.fd);
    onepass.fd = -1;
    return;
  }
  onepass.at_end = false;
}

// Fills the chunk with whole records; a short chunk is the end of the file
// (a trailing partial record is dropped, as the system library does).
void onepass_fill()
{
  char *buf = reinterpret_cast<char *>(onepass.chunk);
  size_t want = sizeof onepass.chunk, got = 0;
  while (got < want) {
    ssize_t n = read(onepass.fd, buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  onepass.have = got / sizeof(struct utmp);
  onepass.next = 0;
  if (got < want) onepass.at_end = true;
}

const struct utmp *onepass_next()
{
  if (onepass.next == onepass.have) {
    if (onepass.at_end) return nullptr;
    onepass_fill();
    if (onepass.have == 0) return nullptr;
  }
  return &onepass.chunk[onepass.next++];
}

void onepass_end()
{
  if (onepass.fd >= 0) {
    onepass_lock(onepass.fd, F_UNLCK);
    close(onepass.fd);
  }
  onepass.fd = -1;
  onepass.have = onepass.next = 0;
  onepass.at_end = true;
}

// ---- texts of login records ----

// Copies a field's text (up to its first NUL, or the whole field) into a
// slot of width n: at most n - 1 characters, terminated.
template <size_t N, size_t M>
void copy_text(char (&slot)[N], const char (&field)[M])
{
  static_assert(N > M);
  size_t len = strnlen(field, M);
  memcpy(slot, field, len);
  slot[len] = '\0';
}

// Copies the first bytes of a field into an inline version 2 text of width
// N.  The text ends at its first NUL and every byte after it is NUL, so no
// byte of the login record beyond the text (nor of an earlier reply) ever
// reaches the wire.
template <size_t N, size_t M>
void copy_inline(char (&dst)[N], const char (&field)[M])
{
  static_assert(N <= M);
  size_t len = strnlen(field, N);
  memcpy(dst, field, len);
  memset(dst + len, 0, N - len);
}

// ---- terminals ----

constexpr unsigned IDLE_UNKNOWN = static_cast<unsigned>(-1);

// Whether a line names a path under the terminal folder by its own
// letters: not absolute, no ".." component.
bool line_stays_below(const char *line)
{
  if (line[0] == '/') return false;
  for (const char *p = line; *p != '\0';) {
    const char *end = strchrnul(p, '/');
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end == '/' ? end + 1 : end;
  }
  return true;
}

// The terminal folder as one scan sees it: the open folder, and the one
// subfolder (such as "pts") last found to be a real folder, not a link.
struct dev_view {
  int fd = -1;
  char known_dir[RUSERS_MAXLINELEN + 1] = "";
};

dev_view open_dev_view()
{
  dev_view v;
  v.fd = open(rusers_env.dev_dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return v;
}

void close_dev_view(dev_view *v)
{
  if (v->fd >= 0) close(v->fd);
  v->fd = -1;
}

// The terminal's status, looked up beneath the folder only: a symbolic
// link that leads out of it is refused (1).  Returns 0, 1, or -1 when the
// terminal cannot be examined.
int stat_beneath(int dev, const char *line, struct stat *st)
{
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  // O_PATH: the terminal itself is never opened, only looked up.
  long fd = syscall(SYS_openat2, dev, line, &how, sizeof how);
  if (fd >= 0) {
    int r = fstat(static_cast<int>(fd), st);
    close(static_cast<int>(fd));
    return r == 0 ? 0 : -1;
  }
  if (errno == EXDEV) return 1;
  // Kernels before 5.6: the letters of the line were checked already.
  if (errno == ENOSYS) return fstatat(dev, line, st, 0) == 0 ? 0 : -1;
  return -1;
}

// Whether line is "NAME" or "DIR/NAME" with DIR a real folder beneath the
// view (not a link): then a look-up that does not follow the last
// component cannot leave the folder.
bool plain_below(dev_view *v, const char *line)
{
  const char *slash = strchr(line, '/');
  if (slash == nullptr) return true;
  if (strchr(slash + 1, '/') != nullptr) return false;
  size_t n = static_cast<size_t>(slash - line);
  if (n >= sizeof v->known_dir) return false;
  if (strncmp(v->known_dir, line, n) == 0 && v->known_dir[n] == '\0')
    return true;
  char dir[sizeof v->known_dir];
  memcpy(dir, line, n);
  dir[n] = '\0';
  struct stat st;
  if (fstatat(v->fd, dir, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode))
    return false;
  memcpy(v->known_dir, dir, n + 1);
  return true;
}

// The terminal's status as stat_beneath gives it, in one stat for the
// usual lines (a device, or a device in a subfolder such as "pts").
int stat_terminal(dev_view *v, const char *line, struct stat *st)
{
  if (plain_below(v, line)) {
    if (fstatat(v->fd, line, st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(st->st_mode)) return 0;
  }
  return stat_beneath(v->fd, line, st);
}

// Idle minutes of the terminal line under the view's folder.  A line that
// would lead outside the folder is never looked up there: its idle time is
// 0, so no other file's access time reaches a client.
unsigned idle_minutes_at(dev_view *v, const char *line)
{
  if (!line_stays_below(line)) return 0;
  if (v->fd < 0) return IDLE_UNKNOWN;
  struct stat st;
  int found = stat_terminal(v, line, &st);
  if (found < 0) return IDLE_UNKNOWN;
  if (found > 0) return 0;
  // 64-bit seconds: an access time or a clock past 2038 stays exact.
  int64_t now = rusers_env.clock(nullptr);
  int64_t atime = st.st_atime;
  uint64_t idle =
      now < atime ? 0
                  : static_cast<uint64_t>(now) - static_cast<uint64_t>(atime);
  uint64_t minutes = idle / 60 + (idle % 60 >= 30);
  // Centuries of idleness stay distinct from a terminal not examined.
  return minutes < IDLE_UNKNOWN ? static_cast<unsigned>(minutes)
                                : IDLE_UNKNOWN - 1;
}

// ---- static results ----

int session_count;

session_list_v3 v3_list;
session_v3 v3_records[RUSERS_MAXUSERS];
char v3_users[RUSERS_MAXUSERS][RUSERS_MAXUSERLEN + 1];
char v3_lines[RUSERS_MAXUSERS][RUSERS_MAXLINELEN + 1];
char v3_hosts[RUSERS_MAXUSERS][RUSERS_MAXHOSTLEN + 1];

idle_list v2_list;
idle_entry v2_records[RUSERS_MAXUSERS];
idle_entry *v2_pointers[RUSERS_MAXUSERS];

static_assert(sizeof(((struct utmp *)nullptr)->ut_user) == RUSERS_MAXUSERLEN);
static_assert(sizeof(((struct utmp *)nullptr)->ut_line) == RUSERS_MAXLINELEN);
static_assert(sizeof(((struct utmp *)nullptr)->ut_host) == RUSERS_MAXHOSTLEN);

// The logind sessions of the scan under way (none where logind does not
// run).
rusers_logind_scan logind_scan;

// A list copies a session's texts whole into the static results.
static_assert(sizeof v3_users[0] == sizeof logind_scan.entries[0].user &&
              sizeof v3_lines[0] == sizeof logind_scan.entries[0].line &&
              sizeof v3_hosts[0] == sizeof logind_scan.entries[0].host);

bool logind_runs()
{
  struct stat st;
  return stat(rusers_env.logind_seats, &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens a scan: logind's sessions first (so that the login-records file is
// locked no longer than its own pass takes), then the file.
void scan_begin()
{
  logind_scan.count = 0;
  if (logind_runs()) rusers_logind_read(rusers_env.sessions, &logind_scan);
  rusers_env.reader->begin();
}

void scan_end()
{
  rusers_env.reader->end();
}

// The next login record that counts, or null at the end of the file; the
// logind sessions with its user and line are marked as named by it.
const struct utmp *next_record()
{
  for (;;) {
    const struct utmp *u = rusers_env.reader->next();
    if (u == nullptr) return nullptr;
    if (!is_user_session(u)) continue;
    if (logind_scan.count > 0) {
      char user[RUSERS_MAXUSERLEN + 1], line[RUSERS_MAXLINELEN + 1];
      copy_text(user, u->ut_user);
      copy_text(line, u->ut_line);
      rusers_logind_mark(&logind_scan, user, line);
    }
    return u;
  }
}

// Where a list scan stands: in the file, or at the next logind session.
struct list_walk {
  bool file_done = false;
  size_t logind_next = 0;
  rusers_logind_entry record;  // the file's current one, as a list shows it
  const rusers_logind_entry *cur = nullptr;
};

// The next session a list takes into w->cur: the file's records first,
// then the logind sessions that none of them names.  False at the end, or
// when `filled` sessions are listed already.
bool next_listed(list_walk *w, unsigned filled)
{
  if (filled >= RUSERS_MAXUSERS) return false;
  if (!w->file_done) {
    const struct utmp *u = next_record();
    if (u != nullptr) {
      copy_text(w->record.user, u->ut_user);
      copy_text(w->record.line, u->ut_line);
      copy_text(w->record.host, u->ut_host);
      w->record.start = u->ut_tv.tv_sec;
      w->cur = &w->record;
      return true;
    }
    w->file_done = true;
  }
  while (w->logind_next < logind_scan.count) {
    const rusers_logind_entry *e = &logind_scan.entries[w->logind_next++];
    if (e->named) continue;
    w->cur = e;
    return true;
  }
  return false;
}

// The protocol's 32-bit time fields carry the low 32 bits (readers take
// them as unsigned: right until 2106).
int32_t wire_time(int64_t t)
{
  return static_cast<int32_t>(static_cast<uint32_t>(t));
}

// A session without a terminal cannot be examined.
unsigned listed_idle(dev_view *dev, const rusers_logind_entry &s)
{
  return s.line[0] == '\0' ? IDLE_UNKNOWN : idle_minutes_at(dev, s.line);
}

}  // namespace

const rusers_utmp_reader rusers_libc_reader = {
    .begin = libc_begin, .next = libc_next, .end = libc_end};
const rusers_utmp_reader rusers_onepass_reader = {
    .begin = onepass_begin, .next = onepass_next, .end = onepass_end};

rusers_env_t rusers_env = {
    .reader = &rusers_onepass_reader,
    .onepass_path = _PATH_UTMP,
    .dev_dir = "/dev/",
    .clock = time,
    .lock_busy = onepass_pause,
    .logind_seats = "/run/systemd/seats",
    .sessions = &rusers_sdlogin_source,
};

const char *rusers_sources(char *buf, size_t n)
{
  if (!logind_runs())
    snprintf(buf, n, "sessions from %s", rusers_env.onepass_path);
  else if (access(rusers_env.onepass_path, F_OK) == 0)
    snprintf(buf, n, "sessions from logind and %s", rusers_env.onepass_path);
  else
    snprintf(buf, n, "sessions from logind");
  return buf;
}

bool is_user_session(const struct utmp *entry)
{
  return entry->ut_user[0] != '\0' && entry->ut_line[0] != '\0' &&
         memcmp(entry->ut_user, "sleeper", 8) != 0 &&
         entry->ut_type == RUSERS_USER_PROCESS;
}

unsigned terminal_idle_minutes(const char *line)
{
  dev_view dev = open_dev_view();
  unsigned idle = idle_minutes_at(&dev, line);
  close_dev_view(&dev);
  return idle;
}

void *count_sessions(void *, struct svc_req *)
{
  session_count = 0;
  scan_begin();
  while (next_record() != nullptr) session_count++;
  scan_end();
  session_count += static_cast<int>(rusers_logind_unnamed(&logind_scan));
  return &session_count;
}

session_list_v3 *list_sessions_v3(int)
{
  unsigned i = 0;
  v3_list.count = 0;
  v3_list.entries = v3_records;
  dev_view dev = open_dev_view();
  list_walk w;
  scan_begin();
  while (next_listed(&w, i)) {
    session_v3 *s = &v3_records[i];
    memcpy(v3_users[i], w.cur->user, sizeof v3_users[i]);
    memcpy(v3_lines[i], w.cur->line, sizeof v3_lines[i]);
    memcpy(v3_hosts[i], w.cur->host, sizeof v3_hosts[i]);
    s->user = v3_users[i];
    s->line = v3_lines[i];
    s->host = v3_hosts[i];
    s->type = RUSERS_USER_PROCESS;
    s->login_time = wire_time(w.cur->start);
    s->idle_minutes = listed_idle(&dev, *w.cur);
    i++;
  }
  v3_list.count = i;
  scan_end();
  close_dev_view(&dev);
  return &v3_list;
}

idle_list *list_sessions_idle(int)
{
  unsigned i = 0;
  v2_list.entries = v2_pointers;
  v2_list.count = 0;
  dev_view dev = open_dev_view();
  list_walk w;
  scan_begin();
  while (next_listed(&w, i)) {
    idle_entry *e = &v2_records[i];
    v2_pointers[i] = e;
    e->login.login_time = wire_time(w.cur->start);
    e->idle_minutes = listed_idle(&dev, *w.cur);
    copy_inline(e->login.line, w.cur->line);
    copy_inline(e->login.name, w.cur->user);
    copy_inline(e->login.host, w.cur->host);
    i++;
  }
  v2_list.count = i;
  scan_end();
  close_dev_view(&dev);
  return &v2_list;
}

void *rusers_names_3(void *, struct svc_req *)
{
  return list_sessions_v3(0);
}
void *rusers_allnames_3(void *, struct svc_req *)
{
  return list_sessions_v3(1);
}
void *rusers_names_idle(void *, struct svc_req *)
{
  return list_sessions_idle(0);
}
void *rusers_allnames_idle(void *, struct svc_req *)
{
  return list_sessions_idle(1);
}

// ---- XDR ----

bool_t xdr_session_v3(XDR *xdrs, session_v3 *s)
{
  return xdr_string(xdrs, &s->user, RUSERS_MAXUSERLEN) &&
         xdr_string(xdrs, &s->line, RUSERS_MAXLINELEN) &&
         xdr_string(xdrs, &s->host, RUSERS_MAXHOSTLEN + 1) &&
         xdr_int(xdrs, &s->type) && xdr_int(xdrs, &s->login_time) &&
         xdr_u_int(xdrs, &s->idle_minutes);
}

// Bounded by what the protocol allows, so that a decoder never asks for
// more than 100 entries whatever count the wire claims.
bool_t xdr_session_list_v3(XDR *xdrs, session_list_v3 *list)
{
  return xdr_array(xdrs, reinterpret_cast<char **>(&list->entries),
                   &list->count, RUSERS_MAXUSERS, sizeof(session_v3),
                   rusers_xdrproc(xdr_session_v3));
}

bool_t xdr_login_entry(XDR *xdrs, login_entry *e)
{
  // The texts are inline: there is nothing to free.
  if (xdrs->x_op != XDR_FREE) {
    struct {
      char *text;
      u_int width;
    } fields[] = {{e->line, sizeof e->line},
                  {e->name, sizeof e->name},
                  {e->host, sizeof e->host}};
    for (auto &f : fields) {
      char *p = f.text;
      u_int len = f.width;
      if (!xdr_bytes(xdrs, &p, &len, f.width)) return 0;
    }
  }
  return xdr_long(xdrs, &e->login_time);
}

bool_t xdr_login_entry_ref(XDR *xdrs, login_entry **ep)
{
  return xdr_reference(xdrs, reinterpret_cast<char **>(ep), sizeof(login_entry),
                       rusers_xdrproc(xdr_login_entry));
}

bool_t xdr_login_list(XDR *xdrs, login_list *list)
{
  return xdr_array(xdrs, reinterpret_cast<char **>(&list->entries),
                   &list->count, RUSERS_MAXUSERS, sizeof(login_entry *),
                   rusers_xdrproc(xdr_login_entry_ref));
}

bool_t xdr_idle_entry(XDR *xdrs, idle_entry *e)
{
  return xdr_login_entry(xdrs, &e->login) && xdr_u_int(xdrs, &e->idle_minutes);
}

bool_t xdr_idle_entry_ref(XDR *xdrs, idle_entry **ep)
{
  return xdr_reference(xdrs, reinterpret_cast<char **>(ep), sizeof(idle_entry),
                       rusers_xdrproc(xdr_idle_entry));
}

bool_t xdr_idle_list(XDR *xdrs, idle_list *list)
{
  return xdr_array(xdrs, reinterpret_cast<char **>(&list->entries),
                   &list->count, RUSERS_MAXUSERS, sizeof(idle_entry *),
                   rusers_xdrproc(xdr_idle_entry_ref));
}
