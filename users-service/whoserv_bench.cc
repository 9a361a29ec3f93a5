// Load on loopback: requests per second that rpc.whoserv (standalone, 100
// sessions in its login database) answers for procedure 1 and procedure 2
// of both versions, from one client and from several concurrent clients,
// side by side with the portmapper's own null procedure measured the same
// way; and the share of requests that got no reply.  Each client keeps one
// request outstanding; every figure is bounded in count and time.  Each
// row's rate and the portmapper's are taken in turn, the order reversed
// every other round, and each is the best of its rounds: on a shared
// machine, and with other programs using the same portmapper, a round's
// rate moves by a third, and the others' load only ever takes rate away.  Also
// the cost of one 100-session scan through the system library's reader and
// through the one-pass reader.  Exits 1 naming every ratio under its target.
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

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"
#include "run.h"
#include "rusers_proc.h"
#include "rusers_testutil.h"
#include "scratch.h"
#include "session_world.h"
#include "utmp_file.h"

namespace {

constexpr double kSecondsPerFigure = 0.3;
constexpr int kRounds = 9;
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

// A row's best figures over kRounds rounds, each round one figure of the
// row and one of the portmapper's null procedure; lost is the worst
// round's share.
struct row_figures {
  double rate, lost, ratio, null_rate;
};

row_figures measure_rounds(int port, uint32_t prog, uint32_t vers,
                           uint32_t proc, int clients)
{
  std::vector<double> rates, nulls;
  double lost = 0;
  for (int r = 0; r < kRounds; r++) {
    figure f, n;
    if (r % 2 == 0) {
      n = measure(111, 100000, 2, 0, clients);
      f = measure(port, prog, vers, proc, clients);
    } else {
      f = measure(port, prog, vers, proc, clients);
      n = measure(111, 100000, 2, 0, clients);
    }
    rates.push_back(f.rate);
    nulls.push_back(n.rate);
    lost = std::max(lost, f.lost);
  }
  double best = *std::max_element(rates.begin(), rates.end()),
         best_null = *std::max_element(nulls.begin(), nulls.end());
  return {best, lost, best_null > 0 ? best / best_null : 0, best_null};
}

void sleep_ms(long ms)
{
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// The most the one-pass reader's scan may cost against the system
// library's: the median of 4 bench runs was 0.24 (0.24 to 0.25) at a load
// of 2 to 10 on 15 cores; 0.28 is 17% above it, and a 25% slower reader
// shows 0.30.
constexpr double kScanTarget = 0.28;

// Microseconds per 100-session scan through each reader, in this process,
// the two taking turns; returns the one-pass reader's over the system
// library's, the median of the rounds' own.
double scan_costs(const std::string &utmp)
{
  static rusers_env env = rusers_system_env;
  env.onepass_path = utmp.c_str();
  env.sessions = &rt_fake_sessions;  // the file's readers alone
  ts_world_reset();
  ts_world.running = false;
  rusers_proc_ctx *ctx = rt_proc_storage();
  ctx->scan.env = &env;
  utmpname(utmp.c_str());
  auto per_list = [ctx](const rusers_utmp_reader *reader) {
    env.reader = reader;
    int rounds = 0;
    double start = now_s();
    while (rounds < 4000 && now_s() - start < 0.1) {
      list_sessions_v3(ctx, 0);
      rounds++;
    }
    return (now_s() - start) * 1e6 / rounds;
  };
  std::vector<double> libc, onepass, ratios;
  for (int r = 0; r < kRounds; r++) {
    double a, b;
    if (r % 2 == 0)
      a = per_list(&rusers_libc_reader), b = per_list(&rusers_onepass_reader);
    else
      b = per_list(&rusers_onepass_reader), a = per_list(&rusers_libc_reader);
    libc.push_back(a);
    onepass.push_back(b);
    ratios.push_back(b / a);
  }
  std::sort(libc.begin(), libc.end());
  std::sort(onepass.begin(), onepass.end());
  std::sort(ratios.begin(), ratios.end());
  printf("  %-22s %8.1f us per 100-session list (stat included)\n",
         "system library reader", libc[kRounds / 2]);
  printf("  %-22s %8.1f us per 100-session list (stat included)\n",
         "one-pass reader", onepass[kRounds / 2]);
  printf("  one-pass over system library: %.2f (target at most %.2f)\n",
         ratios[kRounds / 2], kScanTarget);
  env.reader = &rusers_onepass_reader;
  return ratios[kRounds / 2];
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

  ts_scratch scratch("whoserv_bench_");
  if (scratch.path.empty()) return 1;
  std::string dir = scratch.path, utmp = dir + "/utmp";
  std::vector<ts_pty> ptys(10);
  for (ts_pty &p : ptys)
    if (ts_pty_open(&p) != 0) return 1;
  std::vector<struct utmp> recs;
  for (int i = 0; i < 100; i++)
    recs.push_back(
        rt_user("user" + std::to_string(i), ptys[i % 10].slave_name.substr(5),
                "client" + std::to_string(i) + ".example.org", 1700000000 + i));
  if (ts_utmp_write(utmp, recs) != 0) return 1;

  printf("one scan, in process, medians of %d rounds:\n", kRounds);
  const double scan_ratio = scan_costs(utmp);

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

  // These rates hang on how fast an idle core wakes and on what else asks
  // the same portmapper: over 7 bench runs at a load of 2 to 10 on 15
  // cores the portmapper's best rate ranged from 4,700 to 33,500 a second,
  // and the ratios by a factor of two to three (count 0.90 to 1.43, lists
  // 0.14 to 0.53).  So these targets catch only a collapse, about half of
  // the lowest ratio seen; the scan's target above is the one that a 25%
  // slower list breaks.
  struct row {
    const char *name;
    uint32_t prog, vers, proc;
    double target[2];  // the least ratio, 1 client and kClients
  } rows[] = {
      {"v3 procedure 1 (count)", RUSERSPROG, 3, 1, {0.45, 0.45}},
      {"v2 procedure 1 (count)", RUSERSPROG, 2, 1, {0.45, 0.45}},
      {"v3 procedure 2 (list)", RUSERSPROG, 3, 2, {0.1, 0.07}},
      {"v2 procedure 2 (list)", RUSERSPROG, 2, 2, {0.1, 0.07}},
  };
  printf(
      "\nloop-back load, 100 sessions, %.1f s per figure, one request "
      "outstanding per client, best of %d rounds beside the portmapper's "
      "null procedure:\n",
      kSecondsPerFigure, kRounds);
  printf("  %-24s %12s %9s %7s %5s %12s %9s %7s %5s\n", "", "1 client/s",
         "no reply", "ratio", "min", "4 clients/s", "no reply", "ratio", "min");
  std::string missed;
  if (scan_ratio > kScanTarget) {
    char what[96];
    snprintf(what, sizeof what, "\n  one-pass scan: %.2f, target %.2f",
             scan_ratio, kScanTarget);
    missed += what;
  }
  std::vector<double> nulls[2];
  for (const row &r : rows) {
    row_figures f[2] = {measure_rounds(port, r.prog, r.vers, r.proc, 1),
                        measure_rounds(port, r.prog, r.vers, r.proc, kClients)};
    printf("  %-24s", r.name);
    for (int c = 0; c < 2; c++) {
      nulls[c].push_back(f[c].null_rate);
      printf(" %12.0f %8.2f%% %7.2f %5.2f", f[c].rate, 100 * f[c].lost,
             f[c].ratio, r.target[c]);
      if (f[c].ratio < r.target[c]) {
        char what[160];
        snprintf(what, sizeof what, "\n  %s, %d client%s: %.2fx, target %.2fx",
                 r.name, c ? kClients : 1, c ? "s" : "", f[c].ratio,
                 r.target[c]);
        missed += what;
      }
    }
    printf("\n");
  }
  printf("  %-24s %12.0f %9s %7s %5s %12.0f\n", "portmapper null (best)",
         *std::max_element(nulls[0].begin(), nulls[0].end()), "", "", "",
         *std::max_element(nulls[1].begin(), nulls[1].end()));
  if (missed.empty())
    printf("targets met\n");
  else
    printf("missed targets:%s\n", missed.c_str());

  kill(daemon_pid, SIGTERM);
  int st;
  waitpid(daemon_pid, &st, 0);
  for (ts_pty &p : ptys) ts_pty_close(&p);
  return missed.empty() ? 0 : 1;
}
