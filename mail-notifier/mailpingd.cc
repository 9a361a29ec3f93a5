#include "mailpingd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "logind.h"
#include "notice.h"

mailpingd_state mailpingd_g;

namespace {

time_t system_now()
{
  return time(nullptr);
}

}  // namespace

mailpingd_host mailpingd_system_host()
{
  mailpingd_host h;
  h.sock_fd = 0;
  h.utmp_path = "/var/run/utmp";
  h.spool_dir = "/var/spool/mail";
  h.notify_socket = getenv("NOTIFY_SOCKET");
  h.debug_mode = mailpingd_debug_build;
  h.idle_seconds = 120;
  h.tick_seconds = 15;
  h.drop_log_seconds = 60;
  h.windows = true;
  h.alarm = alarm;
  h.sleep = sleep;
  h.realloc = realloc;
  h.notify = sd_notify;
  h.logind = logind_sdlogin_source;
  h.notice.dev_dir = "/dev/";
  h.notice.spool_dir = h.spool_dir;
  h.notice.spool_alias = "/var/mail";
  h.notice.child_seconds = 30;
  h.notice.now = system_now;
  h.notice.fork = fork;
  h.notice.vlog = vsyslog;
  h.notice.notify = notify_terminal;
  return h;
}

void mailpingd_init(const mailpingd_host *host)
{
  free(mailpingd_g.session_cache);
  free(mailpingd_g.windows);
  mailpingd_g = mailpingd_state();
  mailpingd_g.notice.debug_mode = host->debug_mode;
  mailpingd_g.host = host;
  utmpname(host->utmp_path);
}

void mailpingd_log(int priority, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  mailpingd_g.host->notice.vlog(priority, format, ap);
  va_end(ap);
}

namespace {

// Grows the cache to hold need bytes, with room for ten more records.
// Returns 0, or -1 with errno.
int grow_cache(int64_t need)
{
  mailpingd_state &g = mailpingd_g;
  if (need <= g.cache_bytes) return 0;
  int64_t want = need + MAILPINGD_SPARE_BYTES;
  if (want > INT32_MAX) {
    errno = ENOMEM;
    return -1;
  }
  void *grown = g.host->realloc(g.session_cache, static_cast<size_t>(want));
  if (grown == nullptr) return -1;
  g.session_cache = static_cast<struct utmp *>(grown);
  g.cache_bytes = static_cast<int32_t>(want);
  return 0;
}

void read_file(int32_t capacity)
{
  mailpingd_state &g = mailpingd_g;
  g.file_count = 0;
  setutent();
  while (struct utmp *u = getutent()) {
    if (g.file_count >= capacity) break;
    memcpy(&g.session_cache[g.file_count], u, MAILPINGD_RECORD);
    g.file_count++;
  }
  endutent();
}

bool same_time(const struct timespec &a, const struct timespec &b)
{
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool all_digits(const char *name)
{
  if (name[0] == '\0') return false;
  for (const char *p = name; *p != '\0'; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Calls f(name, st) for each pseudo-terminal of the open folder d, at
// most MAILPINGD_WINDOWS_MAX of them; f returns false to stop.
template <typename F>
void each_pts(DIR *d, F f)
{
  int32_t seen = 0;
  rewinddir(d);
  while (struct dirent *e = readdir(d)) {
    struct stat pt;
    if (!all_digits(e->d_name) || strlen(e->d_name) > NOTICE_NAME - 4 ||
        fstatat(dirfd(d), e->d_name, &pt, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISCHR(pt.st_mode))
      continue;
    if (seen++ >= MAILPINGD_WINDOWS_MAX || !f(e->d_name, pt)) return;
  }
}

// Reads the pseudo-terminals of the terminals' folder again when they have
// changed: a window opened, closed or given to someone else.  devpts keeps
// no time of its own for that, so each tick takes a digest of the names,
// owners and devices, and only a new digest rebuilds the list, with the
// owners' names looked up.  Each becomes a user process record of its
// owner on "pts/N"; the mode is not looked at here, as notify_terminal
// checks it for every notice.  Returns 0, or -1 when the list cannot grow.
int refresh_windows()
{
  mailpingd_state &g = mailpingd_g;
  const mailpingd_host &h = *g.host;
  if (!h.windows) return 0;
  char dir_path[PATH_MAX];
  snprintf(dir_path, sizeof dir_path, "%spts", h.notice.dev_dir);
  DIR *d = opendir(dir_path);
  if (d == nullptr) {
    g.window_count = 0;
    g.pts_digest = 0;
    return 0;
  }
  uint64_t digest = 14695981039346656037ull;  // FNV-1a
  auto mix = [&digest](const void *p, size_t n) {
    for (size_t k = 0; k < n; k++) {
      digest ^= static_cast<const unsigned char *>(p)[k];
      digest *= 1099511628211ull;
    }
  };
  each_pts(d, [&](const char *name, const struct stat &pt) {
    mix(name, strlen(name) + 1);
    mix(&pt.st_uid, sizeof pt.st_uid);
    mix(&pt.st_rdev, sizeof pt.st_rdev);
    return true;
  });
  if (digest == g.pts_digest) {
    closedir(d);
    return 0;
  }
  g.pts_digest = digest;
  g.window_count = 0;
  uid_t last_uid = static_cast<uid_t>(-1);
  char last_name[NOTICE_NAME + 1] = "";
  bool grown = true;
  each_pts(d, [&](const char *name, const struct stat &pt) {
    if (pt.st_uid != last_uid) {
      struct passwd *pw = getpwuid(pt.st_uid);
      if (pw == nullptr || strlen(pw->pw_name) > NOTICE_NAME) return true;
      snprintf(last_name, sizeof last_name, "%s", pw->pw_name);
      last_uid = pt.st_uid;
    }
    if (g.window_count == g.window_cap) {
      int32_t cap = g.window_cap == 0 ? 64 : g.window_cap * 2;
      void *block =
          h.realloc(g.windows, sizeof(struct utmp) * static_cast<size_t>(cap));
      if (block == nullptr) {
        grown = false;
        return false;
      }
      g.windows = static_cast<struct utmp *>(block);
      g.window_cap = cap;
    }
    struct utmp &r = g.windows[g.window_count++];
    memset(&r, 0, sizeof r);
    r.ut_type = USER_PROCESS;
    snprintf(r.ut_line, sizeof r.ut_line, "pts/%s", name);
    memcpy(r.ut_user, last_name, strlen(last_name));
    return true;
  });
  closedir(d);
  if (!grown) g.pts_digest = 0;
  return grown ? 0 : -1;
}

}  // namespace

int mailpingd_tick(int signo)
{
  mailpingd_state &g = mailpingd_g;
  const mailpingd_host &h = *g.host;
  if (signo != SIGALRM) {
    if (g.notice.debug_mode)
      mailpingd_log(LOG_DEBUG, "wild signal %d\n", signo);
    return -1;
  }
  if (h.notice.now() - g.last_activity >= static_cast<time_t>(h.idle_seconds))
    return 0;
  h.alarm(h.tick_seconds);
  if (refresh_windows() != 0) {
    mailpingd_log(LOG_ERR, "malloc failed: %m");
    return 1;
  }

  struct stat st;
  bool file_changed = false;
  if (stat(h.utmp_path, &st) != 0) {
    if (g.notice.debug_mode)
      mailpingd_log(LOG_DEBUG, "fstat of utmp failed: %m\n");
  } else if (st.st_mtime > g.utmp_mtime) {
    // Seconds only: a change within the second of the last reload waits
    // for the next change to be seen.
    g.utmp_mtime = st.st_mtime;
    file_changed = true;
  }
  // logind's folder in full precision: a session begun in the second of
  // the last reload is not missed.
  bool logind_on = h.logind.running();
  struct timespec stamp = {0, 0};
  if (logind_on && h.logind.stamp(&stamp) != 0) stamp = {-1, 0};
  bool logind_changed = logind_on != g.logind_on ||
                        (logind_on && !same_time(stamp, g.logind_stamp));
  if (!file_changed && !logind_changed) return -1;

  char **ids = nullptr;
  int n = logind_on ? logind_list(&h.logind, &ids) : 0;
  int64_t need = (file_changed ? static_cast<int64_t>(st.st_size)
                               : int64_t{g.file_count} * MAILPINGD_RECORD) +
                 int64_t{n} * MAILPINGD_RECORD;
  if (grow_cache(need) != 0) {
    mailpingd_log(LOG_ERR, "malloc failed: %m");
    logind_release(ids, n);
    return 1;
  }
  int32_t capacity = g.cache_bytes / MAILPINGD_RECORD;
  if (file_changed) read_file(capacity);
  g.session_count = g.file_count;
  logind_skips skips;
  int appended = logind_append(&h.logind, ids, n, g.session_cache,
                               &g.session_count, capacity, &skips);
  logind_release(ids, n);
  if (appended != 0) {
    mailpingd_log(LOG_ERR, "malloc failed: %m");
    return 1;
  }
  unsigned long held;
  if (skips.count > 0 &&
      lograte_pass(&g.logind_log, h.notice.now(), h.drop_log_seconds, 1, &held))
    mailpingd_log(LOG_WARNING,
                  "%d logind session(s) skipped: a session file that is not "
                  "a regular file, the last %s",
                  skips.count, skips.last);
  g.logind_on = logind_on;
  g.logind_stamp = stamp;
  return -1;
}

void alarm_tick(int signo)
{
  int status = mailpingd_tick(signo);
  if (status >= 0) exit(status);
}

void mailpingd_reap(int)
{
  int saved = errno;
  pid_t pid;
  while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0)
    notice_child_ended(&mailpingd_g.notice, pid);
  errno = saved;
}

bool mailpingd_from_loopback(const struct sockaddr *from, socklen_t len)
{
  if (from->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(from);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (from->sa_family == AF_INET6 && len >= sizeof(struct sockaddr_in6)) {
    const auto *in6 = reinterpret_cast<const struct sockaddr_in6 *>(from);
    const unsigned char *a = in6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && a[12] == 127;
  }
  return false;
}

namespace {

// A flood from outside must not fill the log: one line per period at most,
// counting what was dropped in between.
void note_foreign(const struct sockaddr *from)
{
  mailpingd_state &g = mailpingd_g;
  unsigned long held;
  if (!lograte_pass(&g.foreign_log, g.host->notice.now(),
                    g.host->drop_log_seconds, 1, &held))
    return;
  char addr[INET6_ADDRSTRLEN] = "?";
  if (from->sa_family == AF_INET)
    inet_ntop(AF_INET,
              &reinterpret_cast<const struct sockaddr_in *>(from)->sin_addr,
              addr, sizeof addr);
  else if (from->sa_family == AF_INET6)
    inet_ntop(AF_INET6,
              &reinterpret_cast<const struct sockaddr_in6 *>(from)->sin6_addr,
              addr, sizeof addr);
  mailpingd_log(LOG_AUTH | LOG_NOTICE,
                "dropped %lu datagram(s) not from this host, the last from %s",
                held + 1, addr);
}

}  // namespace

namespace {

// Neither a reload nor a reaped child changes the cache or the children
// while a datagram is looked at; and the reload, which reads files and
// allocates, then interrupts only the receive or the pause.
void hold_signals(bool hold)
{
  sigset_t held;
  sigemptyset(&held);
  if (hold) {
    sigaddset(&held, SIGALRM);
    sigaddset(&held, SIGCHLD);
  }
  sigprocmask(hold ? SIG_BLOCK : SIG_SETMASK, &held, nullptr);
}

}  // namespace

mailpingd_pass mailpingd_take(const char *data, size_t n,
                              const struct sockaddr *from, socklen_t from_len)
{
  mailpingd_state &g = mailpingd_g;
  if (!mailpingd_from_loopback(from, from_len)) {
    note_foreign(from);
    return MAILPINGD_FOREIGN;
  }
  // A legal empty datagram (n == 0) is no error: it goes on like one
  // without an at sign, with no pause, or a stream of them would stall the
  // daemon.
  if (g.session_count == 0 && g.window_count == 0) return MAILPINGD_NO_CACHE;
  g.last_activity = g.host->notice.now();
  notice_terminals terminals = {g.session_cache, g.session_count, g.windows,
                                g.window_count};
  handle_notice(&g.host->notice, &g.notice, &terminals, data, n);
  return MAILPINGD_HANDLED;
}

mailpingd_pass mailpingd_receive_once()
{
  mailpingd_state &g = mailpingd_g;
  // One byte more than is taken whole: a longer datagram is known as cut.
  char data[NOTICE_DATAGRAM_MAX + 1];
  struct sockaddr_storage from;
  socklen_t from_len = sizeof from;
  memset(&from, 0, sizeof from);
  ssize_t n = recvfrom(g.host->sock_fd, data, sizeof data, 0,
                       reinterpret_cast<struct sockaddr *>(&from), &from_len);
  if (n < 0) {
    if (errno != EINTR) g.host->sleep(1);
    errno = 0;
    return MAILPINGD_RECV_ERROR;
  }
  hold_signals(true);
  mailpingd_pass pass =
      mailpingd_take(data, static_cast<size_t>(n),
                     reinterpret_cast<struct sockaddr *>(&from), from_len);
  hold_signals(false);
  return pass;
}

int mailpingd_start()
{
  mailpingd_state &g = mailpingd_g;
  const mailpingd_host &h = *g.host;
  struct sockaddr local;  // 16 bytes; only the success matters
  socklen_t local_len = sizeof local;
  if (getsockname(h.sock_fd, &local, &local_len) != 0) {
    fprintf(stderr, "mailpingd: getsockname: %s.\n", strerror(errno));
    fprintf(stderr,
            "mailpingd: it is started by the super-server (inetd) or by "
            "mailpingd.socket, with its UDP socket as standard input\n");
    return 1;
  }
  openlog("mailpingd", LOG_PID, LOG_DAEMON);
  if (chdir(h.spool_dir) != 0) {
    mailpingd_log(LOG_ERR, "chdir: %s: %m", h.spool_dir);
    return 1;
  }
  // Which sources of sessions this host has, the first line the daemon
  // logs, so that an administrator sees why a session is or is not told.
  struct stat st;
  bool file = stat(h.utmp_path, &st) == 0;
  if (!h.logind.running())
    mailpingd_log(LOG_INFO, "sessions from %s", h.utmp_path);
  else if (file)
    mailpingd_log(LOG_INFO, "sessions from logind and %s", h.utmp_path);
  else
    mailpingd_log(LOG_INFO, "sessions from logind");
  g.last_activity = h.notice.now();
  gethostname(g.notice.host_name, sizeof g.notice.host_name);

  // The first load and the word to the manager run with the handlers held.
  hold_signals(true);
  signal(SIGTTOU, SIG_IGN);
  // The notice children are reaped as they end, so that none is left a
  // zombie and their terminals are free again.
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = mailpingd_reap;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = alarm_tick;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);

  alarm_tick(SIGALRM);
  // Serving from here on: a service manager that started the daemon hears
  // it now.
  // A manager that is never told would end the service by its time-out,
  // and every notice until then would be lost: end now and say why.
  int told = h.notify(0, "READY=1");
  hold_signals(false);
  if (told < 0) {
    errno = -told;
    mailpingd_log(LOG_ERR, "cannot tell the service manager %s: %m",
                  h.notify_socket ? h.notify_socket : "");
    return 1;
  }
  return 0;
}

void mailpingd_options(mailpingd_host *host, int argc, char *const *argv)
{
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--sessions-only") == 0) host->windows = false;
}

int mailpingd_main(const mailpingd_host *host)
{
  mailpingd_init(host);
  int status = mailpingd_start();
  if (status != 0) return status;
  for (;;) mailpingd_receive_once();
}
