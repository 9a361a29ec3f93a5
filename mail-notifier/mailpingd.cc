#include "mailpingd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "notice.h"
#include "ready.h"

// The debug lines are a build-time choice (-DMAILPINGD_DEBUG=1).
#ifndef MAILPINGD_DEBUG
#define MAILPINGD_DEBUG 0
#endif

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
  h.idle_seconds = 120;
  h.tick_seconds = 15;
  h.drop_log_seconds = 60;
  h.alarm = alarm;
  h.sleep = sleep;
  h.realloc = realloc;
  h.notice.dev_dir = "/dev/";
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
  mailpingd_g = mailpingd_state();
  mailpingd_g.notice.debug_mode = MAILPINGD_DEBUG;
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

  struct stat st;
  if (stat(h.utmp_path, &st) != 0) {
    if (g.notice.debug_mode)
      mailpingd_log(LOG_DEBUG, "fstat of utmp failed: %m\n");
    return -1;
  }
  // Seconds only: a change within the second of the last reload waits for
  // the next change to be seen.
  if (!(st.st_mtime > g.utmp_mtime)) return -1;
  g.utmp_mtime = st.st_mtime;

  if (st.st_size > g.cache_bytes) {
    int64_t want = static_cast<int64_t>(st.st_size) + MAILPINGD_SPARE_BYTES;
    void *grown = nullptr;
    if (want <= INT32_MAX)
      grown = h.realloc(g.session_cache, static_cast<size_t>(want));
    else
      errno = ENOMEM;
    if (grown == nullptr) {
      mailpingd_log(LOG_ERR, "malloc failed: %m");
      return 1;
    }
    g.session_cache = static_cast<struct utmp *>(grown);
    g.cache_bytes = static_cast<int32_t>(want);
  }

  int32_t capacity = g.cache_bytes / MAILPINGD_RECORD;
  g.session_count = 0;
  setutent();
  while (struct utmp *u = getutent()) {
    if (g.session_count >= capacity) break;
    memcpy(&g.session_cache[g.session_count], u, MAILPINGD_RECORD);
    g.session_count++;
  }
  endutent();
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

mailpingd_pass mailpingd_receive_once()
{
  mailpingd_state &g = mailpingd_g;
  char text[MAILPINGD_DATAGRAM_MAX + 1];
  struct sockaddr_storage from;
  socklen_t from_len = sizeof from;
  memset(&from, 0, sizeof from);
  ssize_t n = recvfrom(g.host->sock_fd, text, MAILPINGD_DATAGRAM_MAX, 0,
                       reinterpret_cast<struct sockaddr *>(&from), &from_len);
  if (n < 0) {
    if (errno != EINTR) g.host->sleep(1);
    errno = 0;
    return MAILPINGD_RECV_ERROR;
  }
  if (!mailpingd_from_loopback(reinterpret_cast<struct sockaddr *>(&from),
                               from_len)) {
    note_foreign(reinterpret_cast<struct sockaddr *>(&from));
    return MAILPINGD_FOREIGN;
  }
  // A legal empty datagram (n == 0) is no error: it goes on like one
  // without an at sign, with no pause, or a stream of them would stall the
  // daemon.
  if (g.session_count == 0) return MAILPINGD_NO_CACHE;

  // Neither a reload nor a reaped child changes the cache or the children
  // while the notices are sent.
  sigset_t held, none;
  sigemptyset(&held);
  sigaddset(&held, SIGALRM);
  sigaddset(&held, SIGCHLD);
  sigemptyset(&none);
  sigprocmask(SIG_BLOCK, &held, nullptr);
  text[n] = '\0';
  g.last_activity = g.host->notice.now();
  handle_notice(&g.host->notice, &g.notice, g.session_cache, g.session_count,
                text);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  return MAILPINGD_HANDLED;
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
  g.last_activity = h.notice.now();
  gethostname(g.notice.host_name, sizeof g.notice.host_name);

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
  if (ready_notify(h.notify_socket) < 0)
    mailpingd_log(LOG_WARNING, "cannot tell the service manager %s: %m",
                  h.notify_socket);
  return 0;
}

int mailpingd_main(const mailpingd_host *host)
{
  mailpingd_init(host);
  int status = mailpingd_start();
  if (status != 0) return status;
  for (;;) mailpingd_receive_once();
}
