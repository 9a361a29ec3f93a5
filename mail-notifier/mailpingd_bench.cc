// make bench: what one datagram costs with a large login file, and a burst
// of datagrams against the real daemon.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logind.h"
#include "mailpingd.h"
#include "notice.h"
#include "proc.h"
#include "scratch.h"
#include "utmp_file.h"
#include "world_testutil.h"

namespace {

const int kRecords = 10000;
const double kReloadTarget = 2.2;
int notified = 0;

void count_notify(const notice_host *, notice_state *, const struct utmp *,
                  const notice_mail *)
{
  notified++;
}

double now_s()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Loads 10,000 login records of other users through the daemon's reload.
mailpingd_host big_cache_host;
std::string big_utmp;

int load_big_cache()
{
  ts_scratch dir("mailpingd-bench-");
  if (dir.path.empty()) return -1;
  big_utmp = dir.path + "/utmp";
  std::vector<struct utmp> recs;
  for (int i = 0; i < kRecords; i++)
    recs.push_back(ts_utmp_record(USER_PROCESS, "user" + std::to_string(i),
                                  "pts/" + std::to_string(i), "", 100));
  if (ts_utmp_write(big_utmp, recs) != 0) return -1;
  big_cache_host = mailpingd_system_host();
  big_cache_host.utmp_path = big_utmp.c_str();
  big_cache_host.alarm = [](unsigned) -> unsigned { return 0; };
  big_cache_host.notice.notify = count_notify;
  big_cache_host.windows = false;
  // The file's records alone: the host's own sessions stay out of the
  // count.
  big_cache_host.logind.running = [] { return false; };
  mailpingd_init(&big_cache_host);
  mailpingd_g.last_activity = time(nullptr);
  mailpingd_tick(SIGALRM);
  return mailpingd_g.session_count == kRecords ? 0 : -1;
}

// What the receive loop does with a datagram's text.
void one_notice(char *text)
{
  notice_terminals terminals = {mailpingd_g.session_cache,
                                mailpingd_g.session_count, nullptr, 0};
  handle_notice(&mailpingd_g.host->notice, &mailpingd_g.notice, &terminals,
                text, strlen(text));
}

void BM_DatagramForUserWithoutSession(benchmark::State &state)
{
  char text[32];
  for (auto _ : state) {
    memcpy(text, "nosuchuser@4096", 16);
    one_notice(text);
  }
}
BENCHMARK(BM_DatagramForUserWithoutSession);

// The floor: one comparison of the name with every cached record.
void BM_PlainScanOfTheCache(benchmark::State &state)
{
  for (auto _ : state) {
    int hits = 0;
    for (int32_t i = 0; i < mailpingd_g.session_count; i++)
      hits +=
          strncmp(mailpingd_g.session_cache[i].ut_user, "nosuchuser", 32) == 0;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_PlainScanOfTheCache);

double us_per_call(void (*fn)(), int rounds)
{
  double t0 = now_s();
  for (int i = 0; i < rounds; i++) fn();
  return (now_s() - t0) * 1e6 / rounds;
}

void one_datagram()
{
  char text[32];
  memcpy(text, "nosuchuser@4096", 16);
  one_notice(text);
  benchmark::ClobberMemory();
}

void one_scan()
{
  int hits = 0;
  for (int32_t i = 0; i < mailpingd_g.session_count; i++)
    hits +=
        strncmp(mailpingd_g.session_cache[i].ut_user, "nosuchuser", 32) == 0;
  benchmark::DoNotOptimize(hits);
}

// The burst: 2,000 datagrams for 20 logged-in users, each with one
// terminal, in rounds of one datagram a user, against the real daemon in
// its own world.  A 21st user's terminal takes no output, and each round
// also sends 50 datagrams for that user: the flood must neither slow the
// others nor add children.
int burst()
{
  const int users = 20, rounds = 100, flood = 50;
  if (geteuid() != 0) {
    printf("burst: skipped, needs root to make mount namespaces\n");
    return 0;
  }
  mp_world w;
  if (mp_world_make(&w) != 0) return 1;
  std::vector<std::string> names;
  std::string passwd, group;
  std::vector<struct utmp> recs;
  for (int i = 0; i <= users; i++) {
    char name[8];
    snprintf(name, sizeof name, i < users ? "u%02d" : "stuck", i);
    names.push_back(name);
    int uid = 4200 + i;
    std::string line =
        mp_world_pty(&w, static_cast<uid_t>(uid), 0700, OPOST | ONLCR, 0);
    if (line.empty()) return 1;
    recs.push_back(ts_utmp_record(USER_PROCESS, name, line, "", 100));
    passwd += std::string(name) + ":x:" + std::to_string(uid) + ":" +
              std::to_string(uid) + "::/nonexistent:/bin/sh\n";
    group += std::string(name) + ":x:" + std::to_string(uid) + ":\n";
    mp_world_mailbox(&w, name, "From: bench\n\nhello\n",
                     static_cast<uid_t>(uid));
  }
  tcflow(w.ptys.back().slave, TCOOFF);
  FILE *f = fopen((w.dir + "/passwd").c_str(), "a");
  fputs(passwd.c_str(), f);
  fclose(f);
  f = fopen((w.dir + "/group").c_str(), "a");
  fputs(group.c_str(), f);
  fclose(f);
  std::string utmp = w.dir + "/run/utmp";
  if (mp_world_utmp(&w, recs) != 0) return 1;
  int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Closes too: two opens in a row would be merged into one event.
  inotify_add_watch(ino, utmp.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);

  double started = now_s();
  if (mp_world_spawn(&w, MAILPINGD_BIN, {"mailpingd"}, true) != 0) return 1;
  usleep(200000);

  // utmp's time is moved on every 0.5 s all along, for 31 seconds (two
  // reload ticks) at least.
  double last_touch = 0;
  auto touch = [&](double t0) {
    double t = now_s();
    if (t - last_touch <= 0.5) return;
    struct timespec ts[2] = {
        {time(nullptr) + 1000, 0},
        {time(nullptr) + 1000 + static_cast<time_t>((t - t0) * 2), 0}};
    utimensat(AT_FDCWD, utmp.c_str(), ts, 0);
    last_touch = t;
  };
  const std::string mark = "New mail for ";
  std::vector<std::string> got(users);
  std::vector<int> counted(users, 0);
  // Reads what has come, and counts the notices of each terminal.
  auto collect = [&](int wait_ms) {
    std::vector<struct pollfd> fds;
    for (int i = 0; i < users; i++)
      fds.push_back({w.ptys[static_cast<size_t>(i)].master, POLLIN, 0});
    poll(fds.data(), fds.size(), wait_ms);
    for (size_t i = 0; i < fds.size(); i++) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) got[i].append(buf, static_cast<size_t>(n));
      int c = 0;
      for (size_t at = 0; (at = got[i].find(mark, at)) != std::string::npos;
           at++)
        c++;
      counted[i] = c;
    }
  };
  auto delivered = [&] {
    int sum = 0;
    for (int c : counted) sum += c;
    return sum;
  };

  double t0 = now_s(), busiest = 0;
  size_t most_children = 0;
  int done_rounds = 0;
  for (int r = 0; r < rounds && now_s() - t0 < 30.0; r++) {
    double round_start = now_s();
    for (int i = 0; i < users; i++)
      mp_send(w.port, names[static_cast<size_t>(i)] + "@0");
    for (int i = 0; i < flood; i++) mp_send(w.port, "stuck@0");
    most_children = std::max(most_children, mp_world_live_children(&w).size());
    // The round's notices, 5 seconds at most.
    while (delivered() < (r + 1) * users && now_s() - round_start < 5.0) {
      collect(20);
      touch(t0);
    }
    most_children = std::max(most_children, mp_world_live_children(&w).size());
    busiest = std::max(busiest, now_s() - round_start);
    // The children of the round end before the next: only the stuck one
    // stays (2 seconds at most).
    for (int i = 0; i < 400 && mp_world_live_children(&w).size() > 1; i++)
      usleep(5000);
    done_rounds++;
  }
  double all_at = now_s() - t0;
  while (now_s() - t0 < 31.0) {
    collect(50);
    touch(t0);
  }
  double elapsed = now_s() - t0;
  int opens = 0;
  char ev[4096];
  ssize_t n;
  while ((n = read(ino, ev, sizeof ev)) > 0)
    for (ssize_t at = 0; at < n;) {
      auto *e = reinterpret_cast<struct inotify_event *>(ev + at);
      if (e->mask & IN_OPEN) opens++;
      at += static_cast<ssize_t>(sizeof *e + e->len);
    }
  close(ino);
  int zombies = 0, left = 0;
  for (const ts_proc_entry &kid : ts_children(w.proc.pid)) {
    left++;
    zombies += kid.state == 'Z';
    if (kid.state != 'Z') kill(kid.pid, SIGKILL);  // the stuck one, by id
  }
  mp_world_free(&w);

  // One load at start-up, then at most one per 15-second tick.
  const int datagrams = rounds * users;
  double lived = now_s() - started;
  int allowed = 1 + static_cast<int>(lived / 15.0);
  printf(
      "burst: %d rounds of %d notices, each with %d datagrams for a stuck "
      "terminal\n",
      done_rounds, users, flood);
  printf(
      "burst: %d of %d notices delivered in %.3f s (%.0f notices/s), the "
      "slowest round %.1f ms\n",
      delivered(), datagrams, all_at, all_at > 0 ? delivered() / all_at : 0.0,
      busiest * 1e3);
  printf("burst: at most %zu children at once (one a terminal: %d allowed)\n",
         most_children, users + 1);
  printf(
      "burst: utmp read %d times in %.1f s with its time moved every 0.5 s "
      "(at most %d allowed)\n",
      opens, elapsed, allowed);
  printf("burst: %d children left at the end, %d zombies\n", left, zombies);
  // It must also have seen the changes at all: more than the first load.
  bool ok = delivered() == datagrams && zombies == 0 && opens <= allowed &&
            opens >= 2 && most_children <= static_cast<size_t>(users + 1) &&
            left <= 1;
  printf("burst: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

double cpu_s()
{
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The best of rounds of fn's CPU time: what load on other cores moves
// least.
template <typename F>
double best_cpu(int rounds, F fn)
{
  double best = 1e9;
  for (int i = 0; i < rounds; i++) {
    double t0 = cpu_s();
    fn();
    best = std::min(best, cpu_s() - t0);
  }
  return best;
}

// A logind of bench_sessions sessions whose fields come from their ids at
// once, so that what is measured is the reload, not a fake's look-ups:
// session i is of user "u<i>" (uid 10000 + i) on "pts/<i>".
int bench_sessions = 0;
time_t bench_stamp = 1;

int bench_list(char ***ids)
{
  *ids = static_cast<char **>(
      calloc(static_cast<size_t>(bench_sessions) + 1, sizeof(char *)));
  if (*ids == nullptr) return -ENOMEM;
  for (int i = 0; i < bench_sessions; i++) {
    char id[16];
    snprintf(id, sizeof id, "%d", i);
    (*ids)[i] = strdup(id);
  }
  return bench_sessions;
}

int bench_uid(const char *id, uid_t *uid)
{
  *uid = static_cast<uid_t>(10000 + atoi(id));
  return 0;
}

int bench_text(const char *text, char **out)
{
  *out = strdup(text);
  return 0;
}

int bench_class(const char *, char **out)
{
  return bench_text("user", out);
}

int bench_state(const char *, char **out)
{
  return bench_text("active", out);
}

int bench_tty(const char *id, char **out)
{
  char tty[24];
  snprintf(tty, sizeof tty, "pts/%s", id);
  return bench_text(tty, out);
}

struct passwd *bench_user(uid_t uid)
{
  static char name[24];
  static struct passwd pw;
  snprintf(name, sizeof name, "u%u", static_cast<unsigned>(uid - 10000));
  pw = {};
  pw.pw_name = name;
  pw.pw_uid = uid;
  return &pw;
}

const logind_source bench_source = {
    .running = [] { return true; },
    .sessions = bench_list,
    .uid = bench_uid,
    .session_class = bench_class,
    .state = bench_state,
    .tty = bench_tty,
    .stamp =
        [](struct timespec *when) {
          *when = {bench_stamp, 0};
          return 0;
        },
    .user = bench_user,
    .sessions_dir = nullptr,
};

// The yardstick of a reload: every session listed and its fields read
// through the same source into a record, as the reload does, without the
// merge with the file's records and among themselves.
void read_sessions_plainly(const logind_source *src, struct utmp *out)
{
  char **ids;
  int n = logind_list(src, &ids);
  for (int i = 0; i < n; i++) {
    uid_t uid;
    char *cls = nullptr, *state = nullptr, *tty = nullptr;
    src->uid(ids[i], &uid);
    src->session_class(ids[i], &cls);
    src->state(ids[i], &state);
    src->tty(ids[i], &tty);
    struct passwd *pw = src->user(uid);
    memset(&out[i], 0, sizeof out[i]);
    out[i].ut_type = USER_PROCESS;
    if (tty != nullptr)
      memcpy(out[i].ut_line, tty, strnlen(tty, sizeof out[i].ut_line));
    if (pw != nullptr)
      memcpy(out[i].ut_user, pw->pw_name,
             strnlen(pw->pw_name, sizeof out[i].ut_user));
    free(cls);
    free(state);
    free(tty);
  }
  logind_release(ids, n);
  benchmark::ClobberMemory();
}

// A reload of the cache with sessions logind sessions (of which the daemon
// reads LOGIND_SESSIONS_MAX at most) and 200 records in the file, which
// name 100 of the sessions' terminals, beside the yardstick.  The reload
// must stay linear: its cost over the yardstick's, judged on the best of
// fifteen rounds' CPU time, stays under the target at both sizes, which a
// reload 25% slower breaks.
bool reload_figure(int sessions, double target)
{
  ts_scratch dir("mailpingd-bench-");
  if (dir.path.empty()) return false;
  std::string utmp = dir.path + "/utmp";
  std::vector<struct utmp> recs;
  for (int i = 0; i < 100; i++) {
    recs.push_back(ts_utmp_record(USER_PROCESS, "u" + std::to_string(i * 5),
                                  "pts/" + std::to_string(i * 5), "", 100));
    recs.push_back(ts_utmp_record(USER_PROCESS, "f" + std::to_string(i),
                                  "tty" + std::to_string(i), "", 100));
  }
  if (ts_utmp_write(utmp, recs) != 0) return false;
  mailpingd_host h = mailpingd_system_host();
  h.utmp_path = utmp.c_str();
  h.alarm = [](unsigned) -> unsigned { return 0; };
  h.windows = false;
  h.logind = bench_source;
  bench_sessions = sessions;
  mailpingd_init(&h);
  mailpingd_g.last_activity = time(nullptr);
  mailpingd_tick(SIGALRM);
  const int read = std::min(sessions, int{LOGIND_SESSIONS_MAX});
  bool loaded = mailpingd_g.session_count == 200 + read - 100;
  double reload = best_cpu(15, [] {
    bench_stamp++;  // a changed sessions folder: a reload
    mailpingd_g.last_activity = time(nullptr);
    mailpingd_tick(SIGALRM);
  });
  std::vector<struct utmp> out(static_cast<size_t>(read));
  double yard =
      best_cpu(15, [&] { read_sessions_plainly(&h.logind, out.data()); });
  mailpingd_init(&big_cache_host);
  double ratio = reload / yard;
  bool ok = loaded && ratio <= target;
  printf(
      "reload with %d logind sessions (%d read) and 200 file records: "
      "%.2f ms CPU, the yardstick %.2f ms (a plain read of the sessions), "
      "ratio %.2f; judged on the best of 15 rounds' CPU time, target %.2f: "
      "%s\n",
      sessions, read, reload * 1e3, yard * 1e3, ratio, target,
      ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main(int argc, char **argv)
{
  if (load_big_cache() != 0) {
    fprintf(stderr, "could not load %d records\n", kRecords);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double per = us_per_call(one_datagram, 2000);
  double floor = us_per_call(one_scan, 2000);
  printf(
      "no session among %d cached records: %.2f us per datagram, "
      "%.2f us for a plain scan (ratio %.2f), %d notified\n",
      kRecords, per, floor, per / floor, notified);
  mailpingd_init(&big_cache_host);
  if (notified != 0) return 1;
  bool reloads =
      reload_figure(1000, kReloadTarget) && reload_figure(20000, kReloadTarget);
  return burst() == 0 && reloads ? 0 : 1;
}
