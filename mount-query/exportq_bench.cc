// make bench: a mount list of 1,000,000 entries (100,000 hosts, 10,000
// directories) served on loopback by mountd_stub.  For each mount list
// mode the real exportq runs as a user runs it, from its start to its exit
// (the portmapper step, the call, the decoding, the report), against
// exportq_mini, the least client that prints the same report (one call,
// large reads, a flat decoding, repeats dropped before a sort of the
// distinct lines): the same server, the same list, the same work, taking
// turns (the order reversed every other round), nine rounds each.  Then
// the walk of an NFSv4 pseudo-root of 10,000 exports (nfs4d_stub on port
// 2049) against the MOUNT export list of the same 10,000 paths.
//
// Each target is judged on the best round's CPU time (user and system) of
// each side, which the machine's load moves far less than wall time; peak
// memory on the most of the rounds.  The wall times are shown beside them.
// Goals: the same report as the yardstick's, and exportq within each
// target, which a 25% slower exportq breaks.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_text.h"
#include "mountd_run_testutil.h"
#include "nfs4d_stub_testutil.h"
#include "scratch.h"
#include "stub_script_testutil.h"

namespace {

const size_t entries = 1000000, hosts = 100000, dirs = 10000;
const int rounds = 9;

double now_s()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct child_run {
  int status = -1;
  double seconds = 0;
  double cpu = 0;  // user and system seconds
  long max_rss_kib = 0;
};

// Runs argv with stdout to out_path, waits, and reports its peak memory
// (the kernel counts it in KiB).
child_run run(const std::vector<std::string> &args, const std::string &out_path,
              bool c_locale)
{
  child_run r;
  double t0 = now_s();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    if (c_locale) setenv("LC_ALL", "C", 1);
    std::vector<char *> argv;
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru;
  wait4(pid, &st, 0, &ru);
  r.seconds = now_s() - t0;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.max_rss_kib = ru.ru_maxrss;
  r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
          ru.ru_stime.tv_usec / 1e6;
  return r;
}

// Whether two files hold the same bytes, read a block at a time: the
// runs are forked from this process, so it must stay small.
bool same_files(const std::string &a, const std::string &b)
{
  FILE *fa = fopen(a.c_str(), "r"), *fb = fopen(b.c_str(), "r");
  bool same = fa != nullptr && fb != nullptr;
  static char ba[65536], bb[65536];
  while (same) {
    size_t na = fread(ba, 1, sizeof ba, fa), nb = fread(bb, 1, sizeof bb, fb);
    same = na == nb && memcmp(ba, bb, na) == 0;
    if (na == 0) break;
  }
  if (fa != nullptr) fclose(fa);
  if (fb != nullptr) fclose(fb);
  return same;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both sides' figures over the rounds.
struct figures {
  double best_cpu_q = 1e9, best_cpu_y = 1e9;
  std::vector<double> wall_q, wall_y;
  long kib_q = 0, kib_y = 0;
  bool ran = true, same = true;
};

// Rounds of query and yardstick in turn; same is judged on the first.
template <typename Q, typename Y, typename S>
figures rounds_of(Q query, Y yardstick, S same)
{
  figures f;
  for (int r = 0; r < rounds; r++) {
    child_run q, y;
    if (r % 2 == 0)
      q = query(), y = yardstick();
    else
      y = yardstick(), q = query();
    f.ran = f.ran && q.status == 0 && y.status == 0;
    if (r == 0) f.same = same();
    f.best_cpu_q = std::min(f.best_cpu_q, q.cpu);
    f.best_cpu_y = std::min(f.best_cpu_y, y.cpu);
    f.wall_q.push_back(q.seconds);
    f.wall_y.push_back(y.seconds);
    f.kib_q = std::max(f.kib_q, q.max_rss_kib);
    f.kib_y = std::max(f.kib_y, y.max_rss_kib);
  }
  return f;
}

// One line of the table; returns whether the targets hold, adding what
// was missed to *missed.
bool judge(const char *name, const figures &f, double most_time,
           double most_memory, std::string *missed)
{
  double ratio = f.best_cpu_q / std::max(f.best_cpu_y, 1e-3);
  double mem = static_cast<double>(f.kib_q) / std::max(f.kib_y, 1L);
  bool ok = f.ran && f.same && ratio <= most_time && mem <= most_memory;
  if (!ok) {
    std::string what = !f.ran    ? "a run failed"
                       : !f.same ? "the reports differ"
                                 : "";
    if (f.ran && f.same && ratio > most_time) what += "time over its target";
    if (f.ran && f.same && mem > most_memory)
      what += std::string(what.empty() ? "" : ", ") + "memory over its target";
    *missed += std::string(" ") + name + ": " + what + ";";
  }
  printf(
      "%-6s %7.3f %7.3f %6.2f %5.2f %7.3f %7.3f %7.1f %7.1f %5.2f %5.2f %s\n",
      name, f.best_cpu_q, f.best_cpu_y, ratio, most_time, median(f.wall_q),
      median(f.wall_y), f.kib_q / 1024.0, f.kib_y / 1024.0, mem, most_memory,
      ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main()
{
  ts_scratch scratch("exportq_bench.");
  if (scratch.path.empty()) {
    perror("exportq_bench: scratch folder");
    return 1;
  }
  const std::string &dir = scratch.path;
  std::string script = "lifetime 900\ngenerate " + std::to_string(entries) +
                       " " + std::to_string(hosts) + " " +
                       std::to_string(dirs) + "\n";
  std::string error;
  mountd_run stub;
  if (mountd_start(MOUNTD_STUB_BIN, script, &stub, &error) != 0) {
    fprintf(stderr, "exportq_bench: %s\n", error.c_str());
    return 1;
  }
  // The reply's size, counted without building it: every run is forked
  // from here, and a child's peak memory counts what this process held at
  // the fork.
  size_t wire = 4;
  std::string host, d;
  for (size_t i = 0; i < entries; i++) {
    stub_generated_entry(i, hosts, dirs, &host, &d);
    wire += 4 + 4 + ((host.size() + 3) & ~size_t{3}) + 4 +
            ((d.size() + 3) & ~size_t{3});
  }
  const double wire_mib = wire / 1048576.0;

  printf(
      "mount list: %zu entries, %zu hosts, %zu directories, %.1f MiB on "
      "the wire\n",
      entries, hosts, dirs, wire_mib);
  printf(
      "judged: best CPU time (user+system) of %d rounds each, taking turns, "
      "whole processes; peak memory: the most of the rounds\n",
      rounds);
  printf("%-6s %7s %7s %6s %5s %7s %7s %7s %7s %5s %5s\n", "mode", "cpu s",
         "yard s", "ratio", "max", "wall s", "yard s", "MiB", "yard", "x mem",
         "max");

  // The targets guard against regression, far inside the goals of 2 times
  // the minimal client's time and 3 times its memory.  Time: the ratios of
  // bench runs on 15 cores at a load of 15 to 31 (hosts 1.02 to 1.14, -a
  // 0.79 to 0.89, -d 1.05 to 1.08), with room that a 25% slower exportq
  // still exceeds.  Memory is steady to 2%: about 15% above today's.
  struct {
    const char *name, *option, *mini;
    double ratio, memory;  // the most each may show
  } modes[] = {{"hosts", "--no-headers", "hosts", 1.25, 1.10},
               {"-a", "-a", "-a", 0.95, 1.30},
               {"-d", "-d", "-d", 1.25, 0.90}};
  bool all_ok = true;
  std::string missed;
  const std::string report = dir + "/report", yard = dir + "/yard";
  for (const auto &m : modes) {
    figures f = rounds_of(
        [&] {
          return run({EXPORTQ_BIN, "--no-headers", m.option, "127.0.0.1"},
                     report, false);
        },
        [&] {
          return run({EXPORTQ_MINI_BIN, m.mini, "127.0.0.1"}, yard, false);
        },
        [&] { return same_files(report, yard); });
    all_ok = judge(m.name, f, m.ratio, m.memory, &missed) && all_ok;
  }
  mountd_stop(&stub);

  // The NFSv4 walk of 10,000 exports against the MOUNT export list of the
  // same paths, each from exportq.
  const int exports = 10000;
  std::string mount_script = "lifetime 900\n", paths;
  for (int i = 0; i < exports; i++) {
    mount_script += "export /export/e" + std::to_string(i) + "\n";
    paths += "/export/e" + std::to_string(i) + "\n";
  }
  nfs4_stub_run nfs4;
  if (mountd_start(MOUNTD_STUB_BIN, mount_script, &stub, &error) != 0 ||
      nfs4_stub_spawn(
          NFS4D_STUB_BIN,
          "lifetime 900\ngenerate " + std::to_string(exports) + " 7\n", &nfs4,
          &error) != 0) {
    fprintf(stderr, "exportq_bench: %s\n", error.c_str());
    return 1;
  }
  figures f = rounds_of(
      [&] {
        return run({EXPORTQ_BIN, "--no-headers", "-4", "127.0.0.1"}, report,
                   false);
      },
      [&] {
        return run({EXPORTQ_BIN, "--no-headers", "-e", "127.0.0.1"}, yard,
                   false);
      },
      [&] {
        // The walk lists the paths in byte order, MOUNT in its own.
        std::string walked = ts_read_file(report), listed = ts_read_file(yard);
        std::vector<std::string> a, b;
        size_t at = 0, nl;
        while ((nl = walked.find('\n', at)) != std::string::npos)
          a.push_back(walked.substr(at, nl - at)), at = nl + 1;
        at = 0;
        while ((nl = listed.find(' ', at)) != std::string::npos) {
          b.push_back(listed.substr(at, nl - at));
          at = listed.find('\n', nl) + 1;
        }
        std::sort(b.begin(), b.end());
        return a.size() == static_cast<size_t>(exports) && a == b;
      });
  // The walk reads 10,000 entries in a few READDIR replies, some 6 ms of
  // CPU time, mostly the process's start: too little for a 25% slower walk
  // to show through the noise, so this target (the ratio was 1.48 to 1.71,
  // memory 1.11 to 1.13) catches a walk gone wrong, such as one that grows
  // with the square of the exports.
  all_ok = judge("nfsv4", f, 2.20, 1.30, &missed) && all_ok;
  nfs4_stub_stop(&nfs4);
  mountd_stop(&stub);
  (void)paths;
  printf(
      "goals: the same reports, time and peak memory within each target: "
      "%s%s\n",
      all_ok ? "met" : "MISSED:", missed.c_str());
  return all_ok ? 0 : 1;
}
