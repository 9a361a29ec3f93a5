// Load on loopback: requests per second that rpc.whoserv (standalone, 100
// sessions in its login database) answers for procedure 1 and procedure 2
// of both versions, from one client and from several concurrent clients,
// side by side with the portmapper's own null procedure measured the same
// way; and the share of requests that got no reply.  Each client keeps one
// request outstanding; every figure is bounded in count and time.  Also the
// cost of one 100-session scan through the system library's reader and
// through the one-pass reader.
//
// Needs root (the login database is replaced in a private mount namespace)
// and a portmapper; otherwise it says so and exits 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"
#include "run.h"
#include "rusers_proc.h"
#include "rusers_testutil.h"
#include "utmp_file.h"

namespace {

constexpr double kSecondsPerFigure = 1.0;
constexpr long kMaxRequestsPerClient = 200000;
constexpr int kReplyWaitMs = 200;
constexpr int kClients = 4;

double now_s()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct figure {
  double rate = 0;  // replies per second
  double lost = 0;  // share of requests without a reply
};

// One client: closed loop of calls until the time or the count runs out.
void client_loop(int port, uint32_t prog, uint32_t vers, uint32_t proc,
                 double until, long *sent, long *answered)
{
  int unused;
  int fd = rt_udp_socket(&unused);
  struct sockaddr_in to = rt_loopback(port);
  std::vector<char> buf(70000);
  uint32_t xid = static_cast<uint32_t>(rand());
  for (long i = 0; i < kMaxRequestsPerClient && now_s() < until; i++) {
    std::string msg = rt_call_message(++xid, prog, vers, proc);
    if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to),
               sizeof to) < 0)
      continue;
    ++*sent;
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, kReplyWaitMs) != 1) break;  // no reply: lost
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      uint32_t got;
      if (n >= 4 && (memcpy(&got, buf.data(), 4), ntohl(got) == xid)) {
        ++*answered;
        break;
      }
    }
  }
  close(fd);
}

figure measure(int port, uint32_t prog, uint32_t vers, uint32_t proc,
               int clients)
{
  std::vector<long> sent(static_cast<size_t>(clients)),
      answered(static_cast<size_t>(clients));
  double start = now_s(), until = start + kSecondsPerFigure;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; i++)
    threads.emplace_back(client_loop, port, prog, vers, proc, until, &sent[i],
                         &answered[i]);
  for (std::thread &t : threads) t.join();
  double elapsed = now_s() - start;
  long s = 0, a = 0;
  for (int i = 0; i < clients; i++) s += sent[i], a += answered[i];
  figure f;
  f.rate = static_cast<double>(a) / elapsed;
  f.lost = s ? static_cast<double>(s - a) / static_cast<double>(s) : 0;
  return f;
}

void sleep_ms(long ms)
{
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Microseconds per 100-session scan through each reader, in this process.
void scan_costs(const std::string &utmp)
{
  rusers_env.onepass_path = utmp.c_str();
  rusers_env.logind_seats = "/nonexistent";  // the file's readers alone
  utmpname(utmp.c_str());
  for (auto [name, reader] :
       {std::pair{"system library reader", &rusers_libc_reader},
        std::pair{"one-pass reader", &rusers_onepass_reader}}) {
    rusers_env.reader = reader;
    int rounds = 0;
    double start = now_s();
    while (rounds < 20000 && now_s() - start < 0.5) {
      list_sessions_v3(0);
      rounds++;
    }
    printf("  %-22s %8.1f us per 100-session list (stat included)\n", name,
           (now_s() - start) * 1e6 / rounds);
  }
  rusers_env.reader = &rusers_onepass_reader;
}

}  // namespace

int main()
{
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (geteuid() != 0 || !ts_can_unshare()) {
    printf("whoserv_bench: needs root for a private login database; skipped\n");
    return 0;
  }
  struct sockaddr_in lo = rt_loopback(0);
  if (pmap_getport(&lo, 100000, 2, IPPROTO_UDP) == 0) {
    printf("whoserv_bench: no portmapper answers; skipped\n");
    return 0;
  }
  if (pmap_getport(&lo, RUSERSPROG, RUSERSVERS_3, IPPROTO_UDP) != 0) {
    printf("whoserv_bench: program 100002 is already registered; skipped\n");
    return 0;
  }

  char tmpl[] = "/tmp/whoserv_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl, utmp = dir + "/utmp";
  std::vector<ts_pty> ptys(10);
  for (ts_pty &p : ptys)
    if (ts_pty_open(&p) != 0) return 1;
  std::vector<struct utmp> recs;
  for (int i = 0; i < 100; i++)
    recs.push_back(
        rt_user("user" + std::to_string(i), ptys[i % 10].slave_name.substr(5),
                "client" + std::to_string(i) + ".example.org", 1700000000 + i));
  if (ts_utmp_write(utmp, recs) != 0) return 1;

  printf("one scan, in process:\n");
  scan_costs(utmp);

  // The service, standalone in its own mount namespace; this process is a
  // subreaper, so the detached service becomes its child.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  ts_command command;
  command.path = rt_whoserv_binary;
  command.argv = {"rpc.whoserv"};
  command.binds = {{utmp, rt_utmp_target()}};
  std::string no_logind = dir + "/no-logind";
  if (mkdir(no_logind.c_str(), 0755) != 0) return 1;
  ts_hide_logind(&command, no_logind);
  command.unset_env = {
      "NOTIFY_SOCKET"};  // detached, whatever started the bench
  ts_result started = ts_run(command);
  int port = 0;
  for (int i = 0; i < 250 && port == 0; i++, sleep_ms(20))
    port = pmap_getport(&lo, RUSERSPROG, RUSERSVERS_3, IPPROTO_UDP);
  pid_t daemon_pid = 0;
  char children[64];
  snprintf(children, sizeof children, "/proc/%d/task/%d/children", getpid(),
           getpid());
  if (FILE *f = fopen(children, "r")) {
    if (fscanf(f, "%d", &daemon_pid) != 1) daemon_pid = 0;
    fclose(f);
  }
  if (started.status != 0 || port == 0 || daemon_pid <= 0) {
    printf("whoserv_bench: the service did not start\n");
    return 1;
  }

  struct row {
    const char *name;
    uint32_t prog, vers, proc;
    int port;
    double target;  // ratio to the portmapper's null rate, or 0
  } rows[] = {
      {"portmapper null", 100000, 2, 0, 111, 0},
      {"v3 procedure 1 (count)", RUSERSPROG, 3, 1, port, 0.5},
      {"v2 procedure 1 (count)", RUSERSPROG, 2, 1, port, 0.5},
      {"v3 procedure 2 (list)", RUSERSPROG, 3, 2, port, 0.2},
      {"v2 procedure 2 (list)", RUSERSPROG, 2, 2, port, 0.2},
  };
  printf(
      "\nloop-back load, 100 sessions, %.1f s per figure, one request outstanding per client:\n",
      kSecondsPerFigure);
  printf("  %-24s %12s %9s %7s %12s %9s %7s\n", "", "1 client/s", "no reply",
         "ratio", "4 clients/s", "no reply", "ratio");
  figure base[2];
  bool all_met = true;
  for (const row &r : rows) {
    figure f[2] = {measure(r.port, r.prog, r.vers, r.proc, 1),
                   measure(r.port, r.prog, r.vers, r.proc, kClients)};
    if (r.prog == 100000) base[0] = f[0], base[1] = f[1];
    double ratio[2] = {f[0].rate / base[0].rate, f[1].rate / base[1].rate};
    printf("  %-24s %12.0f %8.2f%% %7.2f %12.0f %8.2f%% %7.2f", r.name,
           f[0].rate, 100 * f[0].lost, ratio[0], f[1].rate, 100 * f[1].lost,
           ratio[1]);
    if (r.target > 0) {
      bool met = ratio[0] >= r.target && ratio[1] >= r.target;
      all_met &= met;
      printf("  (target >= %.1fx: %s)", r.target, met ? "met" : "MISSED");
    }
    printf("\n");
  }
  printf("targets %s\n", all_met ? "met" : "missed");

  kill(daemon_pid, SIGTERM);
  int st;
  waitpid(daemon_pid, &st, 0);
  for (ts_pty &p : ptys) ts_pty_close(&p);
  std::string cmd = "rm -rf '" + dir + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
