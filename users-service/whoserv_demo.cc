// The demo's client and stage hand: opens pseudo-terminals, writes login
// records for them, and asks rpc.whoserv about them, first as the
// super-server would start it (a UDP socket on descriptor 0), then
// standalone through the portmapper.  Not installed.
//
//   whoserv_demo stage BINARY UTMP   write sessions to UTMP, then query
//   whoserv_demo query BINARY        query about the system's own sessions
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include "rusers_proc.h"

namespace {

const struct timeval kTotal = {5, 0};

int open_pty(char *name, size_t size)
{
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return -1;
  snprintf(name, size, "%s", ptsname(m));
  return m;
}

void put(char *field, size_t width, const char *text)
{
  memset(field, 0, width);
  memcpy(field, text, strnlen(text, width));
}

struct utmp session(const char *user, const char *line, const char *host,
                    time_t login)
{
  struct utmp u;
  memset(&u, 0, sizeof u);
  u.ut_type = USER_PROCESS;
  u.ut_pid = getpid();
  put(u.ut_user, sizeof u.ut_user, user);
  put(u.ut_line, sizeof u.ut_line, line);
  put(u.ut_host, sizeof u.ut_host, host);
  u.ut_tv.tv_sec = static_cast<int32_t>(login);
  return u;
}

void print_v3(const session_list_v3 *l)
{
  printf("  %u session(s), version 3:\n", l->count);
  for (unsigned i = 0; i < l->count; i++) {
    const session_v3 &s = l->entries[i];
    time_t t = s.login_time;
    char when[32];
    strftime(when, sizeof when, "%b %d %H:%M", localtime(&t));
    if (s.idle_minutes == 4294967295u)
      printf("    %-10s %-10s %-20s %s  idle ?\n", s.user, s.line, s.host,
             when);
    else
      printf("    %-10s %-10s %-20s %s  idle %u min\n", s.user, s.line, s.host,
             when, s.idle_minutes);
  }
}

void print_v2(const idle_list *l)
{
  printf("  %u session(s), version 2 (8, 8 and 16-byte fields):\n", l->count);
  for (unsigned i = 0; i < l->count; i++) {
    const idle_entry &e = *l->entries[i];
    printf("    %-8.8s %-8.8s %-16.16s idle %u min\n", e.login.name,
           e.login.line, e.login.host, e.idle_minutes);
  }
}

CLIENT *client_at(int port, unsigned long vers)
{
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int sock = RPC_ANYSOCK;
  struct timeval retry = {0, 200000};
  return clntudp_bufcreate(&a, RUSERSPROG, vers, retry, &sock, 65000, 65000);
}

// One question: procedure proc of version vers, printed.
void ask(CLIENT *c, unsigned long vers, unsigned long proc)
{
  if (proc == RUSERSPROC_NUM) {
    int n = -1;
    if (clnt_call(c, proc, rusers_xdrproc(xdr_void), nullptr,
                  rusers_xdrproc(xdr_int), reinterpret_cast<char *>(&n),
                  kTotal) != RPC_SUCCESS) {
      clnt_perror(c, "  procedure 1");
      return;
    }
    printf("  users logged in: %d\n", n);
  } else if (vers == RUSERSVERS_3) {
    session_list_v3 l = {};
    if (clnt_call(c, proc, rusers_xdrproc(xdr_void), nullptr,
                  rusers_xdrproc(xdr_session_list_v3),
                  reinterpret_cast<char *>(&l), kTotal) != RPC_SUCCESS) {
      clnt_perror(c, "  procedure 2");
      return;
    }
    print_v3(&l);
    clnt_freeres(c, rusers_xdrproc(xdr_session_list_v3),
                 reinterpret_cast<char *>(&l));
  } else {
    idle_list l = {};
    if (clnt_call(c, proc, rusers_xdrproc(xdr_void), nullptr,
                  rusers_xdrproc(xdr_idle_list), reinterpret_cast<char *>(&l),
                  kTotal) != RPC_SUCCESS) {
      clnt_perror(c, "  procedure 2");
      return;
    }
    print_v2(&l);
    clnt_freeres(c, rusers_xdrproc(xdr_idle_list),
                 reinterpret_cast<char *>(&l));
  }
}

// Starts the service as the super-server would, asks one question, and
// reports how the service ended.
void ask_super_server(const char *binary, unsigned long vers,
                      unsigned long proc)
{
  printf("super-server start, version %lu procedure %lu:\n", vers, proc);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    perror("whoserv_demo: socket");
    exit(1);
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(s, 0);
    execl(binary, "rpc.whoserv", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(s);
  CLIENT *c = client_at(ntohs(a.sin_port), vers);
  if (c != nullptr) {
    ask(c, vers, proc);
    clnt_destroy(c);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  printf("  rpc.whoserv exited with status %d\n",
         WIFEXITED(st) ? WEXITSTATUS(st) : -1);
}

void sleep_ms(long ms)
{
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Starts the service standalone, as from a shell; it detaches, and the
// starting process returns once the service is registered.  This process
// being a subreaper, the service becomes its child, so that it can be
// ended by its own pid.
void standalone(const char *binary)
{
  printf("standalone start:\n");
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t shell = fork();
  if (shell == 0) {
    execl(binary, "rpc.whoserv", static_cast<char *>(nullptr));
    _exit(127);
  }
  int st;
  waitpid(shell, &st, 0);
  printf(
      "  the starting process returned, once the service was registered, with status %d\n",
      WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned short port = 0;
  for (int i = 0; i < 250 && port == 0; i++, sleep_ms(20))
    port = pmap_getport(&a, RUSERSPROG, RUSERSVERS_3, IPPROTO_UDP);
  pid_t daemon_pid = waitpid(-1, &st, WNOHANG);  // still running: 0
  if (port == 0 || daemon_pid != 0) {
    printf("  not registered\n");
    return;
  }
  fflush(stdout);
  // The portmapper asked over loopback, as above: a bare rpcinfo asks
  // through rpcbind's local socket, which a root that shares another's
  // portmapper does not have, and Debian 13's rpcinfo then gives up.
  if (system("rpcinfo 127.0.0.1 | grep -w 100002 | sed 's/^/  /'") != 0) {
  }
  if (system("rpcinfo -u 127.0.0.1 100002 2 | sed 's/^/  /'") != 0) {
  }
  if (system("rpcinfo -T udp6 ::1 100002 3 | sed 's/^/  /'") != 0) {
  }
  CLIENT *c = clnt_create("127.0.0.1", RUSERSPROG, RUSERSVERS_3, "udp");
  if (c != nullptr) {
    ask(c, RUSERSVERS_3, RUSERSPROC_NUM);
    clnt_destroy(c);
  }
  // The detached service is our only child now.
  for (int i = 0; i < 50; i++) {
    char path[64];
    FILE *f;
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", getpid(),
             getpid());
    if ((f = fopen(path, "r")) != nullptr) {
      if (fscanf(f, "%d", &daemon_pid) != 1) daemon_pid = 0;
      fclose(f);
    }
    if (daemon_pid > 0) break;
    sleep_ms(20);
  }
  if (daemon_pid <= 0) return;
  kill(daemon_pid, SIGTERM);
  waitpid(daemon_pid, &st, 0);
  printf(
      "  SIGTERM: rpc.whoserv exited with status %d; version 3 %s registered\n",
      WIFEXITED(st) ? WEXITSTATUS(st) : -1,
      pmap_getport(&a, RUSERSPROG, RUSERSVERS_3, IPPROTO_UDP) ? "still"
                                                              : "no longer");
}

}  // namespace

int main(int argc, char **argv)
{
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Started from a shell, whatever manager started the shell.
  unsetenv("NOTIFY_SOCKET");
  if (argc == 3 && strcmp(argv[1], "query") == 0) {
    ask_super_server(argv[2], RUSERSVERS_3, RUSERSPROC_NUM);
    ask_super_server(argv[2], RUSERSVERS_3, RUSERSPROC_NAMES);
    return 0;
  }
  if (argc != 4 || strcmp(argv[1], "stage") != 0) {
    fprintf(stderr, "usage: whoserv_demo stage BINARY UTMP | query BINARY\n");
    return 1;
  }
  const char *binary = argv[2], *utmp = argv[3];
  char active[64], idle[64];
  int m1 = open_pty(active, sizeof active), m2 = open_pty(idle, sizeof idle);
  if (m1 < 0 || m2 < 0) {
    perror("whoserv_demo: pseudo-terminal");
    return 1;
  }
  time_t now = time(nullptr);
  struct timespec seven_min[2] = {{now - 7 * 60, 0}, {0, UTIME_OMIT}};
  utimensat(AT_FDCWD, idle, seven_min, 0);
  const char *me = getenv("USER") ? getenv("USER") : "demo";
  struct utmp recs[] = {
      session(me, active + 5, "localhost", now - 3600),
      session("operator", idle + 5, "console.example.org", now - 600),
      session("sleeper", active + 5, "", now),  // never shown
  };
  FILE *f = fopen(utmp, "w");
  if (f == nullptr || fwrite(recs, sizeof recs, 1, f) != 1 || fclose(f) != 0) {
    perror(utmp);
    return 1;
  }
  printf(
      "login records: %s on %s, operator on %s (idle 7 minutes), and sleeper\n\n",
      me, active + 5, idle + 5);
  ask_super_server(binary, RUSERSVERS_3, RUSERSPROC_NUM);
  ask_super_server(binary, RUSERSVERS_3, RUSERSPROC_NAMES);
  ask_super_server(binary, RUSERSVERS_IDLE, RUSERSPROC_ALLNAMES);
  standalone(binary);
  close(m1);
  close(m2);
  return 0;
}
