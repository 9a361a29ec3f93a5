// make bench: a mount list of 1,000,000 entries (100,000 hosts, 10,000
// directories) served on loopback by mountd_stub.  For each mount list
// mode the real exportq runs as a user runs it, from its start to its exit
// (the portmapper step, the call, the decoding, the report), against
// `LC_ALL=C sort -u --parallel=1` on the very lines of the report, in the
// same run, taking turns (the order reversed every other round), nine times
// each; the figures are the medians, the ratio the median of the rounds'
// own ratios, so that a change of the machine's load reaches both alike.
// Goals: exportq's report equals sort's, and its time over sort's and its
// peak memory over the reply's size on the wire stay within each mode's
// targets, which guard against regression (see modes below).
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

#include "mountd_run_testutil.h"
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
  return r;
}

std::string slurp(const std::string &path)
{
  std::string s;
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main()
{
  const char *tmp = getenv("TMPDIR");
  std::string dir =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/exportq_bench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  std::string script = "lifetime 900\ngenerate " + std::to_string(entries) +
                       " " + std::to_string(hosts) + " " +
                       std::to_string(dirs) + "\n";
  std::string error;
  mountd_run stub;
  if (mountd_start(MOUNTD_STUB_BIN, script, &stub, &error) != 0) {
    fprintf(stderr, "exportq_bench: %s\n", error.c_str());
    return 1;
  }
  stub_script parsed;
  stub_parse(script, &parsed, &error);
  const double wire_mib = parsed.dump.size() / 1048576.0;
  parsed = stub_script();

  printf(
      "mount list: %zu entries, %zu hosts, %zu directories, %.1f MiB on "
      "the wire\n",
      entries, hosts, dirs, wire_mib);
  printf("medians of %d runs each, taking turns, whole processes\n", rounds);
  printf("%-6s %10s %10s %7s %6s %11s %9s %8s %6s\n", "mode", "exportq s",
         "sort -u s", "ratio", "max", "exportq MiB", "sort MiB", "x wire",
         "max");

  // The targets guard against regression.  Time: the median ratio of 3
  // bench runs at a load of 2 to 5 on 15 cores (hosts 1.47, -a 1.31, -d
  // 1.17; runs within 8% of it) plus 16%, which a 25% slower exportq
  // exceeds.  Memory is steady to 1%: 11% above today's peak.
  struct {
    const char *name, *option;
    double ratio, x_wire;  // the most each may show
  } modes[] = {{"hosts", "--no-headers", 1.70, 2.55},
               {"-a", "-a", 1.52, 3.60},
               {"-d", "-d", 1.36, 2.55}};
  bool all_ok = true;
  std::string missed;
  for (const auto &m : modes) {
    // sort gets the lines of the report, unsorted, as the list has them.
    std::string lines = dir + "/lines", sorted = dir + "/sorted",
                report = dir + "/report";
    FILE *f = fopen(lines.c_str(), "w");
    std::string host, d;
    for (size_t i = 0; i < entries; i++) {
      stub_generated_entry(i, hosts, dirs, &host, &d);
      if (m.option[1] == 'a')
        fprintf(f, "%s:%s\n", host.c_str(), d.c_str());
      else
        fprintf(f, "%s\n", m.option[1] == 'd' ? d.c_str() : host.c_str());
    }
    fclose(f);

    std::vector<double> qt, st, ratios;
    long q_kib = 0, s_kib = 0;
    bool ran = true, same = true;
    for (int r = 0; r < rounds; r++) {
      child_run q, s;
      auto query = [&] {
        q = run({EXPORTQ_BIN, "--no-headers", m.option, "127.0.0.1"}, report,
                false);
      };
      auto yardstick = [&] {
        s = run({"sort", "-u", "--parallel=1", lines}, sorted, true);
      };
      if (r % 2 == 0)
        query(), yardstick();
      else
        yardstick(), query();
      ran = ran && q.status == 0 && s.status == 0;
      if (r == 0) same = slurp(report) == slurp(sorted);
      qt.push_back(q.seconds);
      st.push_back(s.seconds);
      ratios.push_back(q.seconds / s.seconds);
      q_kib = std::max(q_kib, q.max_rss_kib);
      s_kib = std::max(s_kib, s.max_rss_kib);
    }
    double q_mib = q_kib / 1024.0, s_mib = s_kib / 1024.0;
    double ratio = median(ratios), x_wire = q_mib / wire_mib;
    bool ok = ran && same && ratio <= m.ratio && x_wire <= m.x_wire;
    if (!ok) {
      all_ok = false;
      char what[160];
      if (!ran)
        snprintf(what, sizeof what, "a run failed");
      else if (!same)
        snprintf(what, sizeof what, "the reports differ");
      else
        snprintf(what, sizeof what, "%s%s%s",
                 ratio > m.ratio ? "time over its target" : "",
                 ratio > m.ratio && x_wire > m.x_wire ? ", " : "",
                 x_wire > m.x_wire ? "memory over its target" : "");
      missed += std::string(" ") + m.name + ": " + what + ";";
    }
    printf("%-6s %10.3f %10.3f %7.2f %6.2f %11.1f %9.1f %8.2f %6.2f %s\n",
           m.name, median(qt), median(st), ratio, m.ratio, q_mib, s_mib, x_wire,
           m.x_wire, ok ? "ok" : "MISSED");
    for (const std::string &p : {lines, sorted, report}) unlink(p.c_str());
  }
  mountd_stop(&stub);
  rmdir(dir.c_str());
  printf("goals: time and peak memory within each mode's most: %s%s\n",
         all_ok ? "met" : "MISSED:", missed.c_str());
  return all_ok ? 0 : 1;
}
