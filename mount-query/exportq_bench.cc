// make bench: a mount list of 1,000,000 entries (100,000 hosts, 10,000
// directories) served on loopback by mountd_stub.  For each mount list
// mode the real exportq must finish cleanly with a peak memory under 4
// times the reply's size on the wire, and the report (everything after the
// reply has arrived and been decoded) must take at most twice as long as
// `LC_ALL=C sort -u --parallel=1` on the same lines, timed in this run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exportq.h"
#include "mountd_run.h"
#include "stub_script.h"

namespace {

const size_t entries = 1000000, hosts = 100000, dirs = 10000;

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

// Runs argv with stdout to out_path, waits, and reports its peak memory.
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
  std::string script = "lifetime 600\ngenerate " + std::to_string(entries) +
                       " " + std::to_string(hosts) + " " +
                       std::to_string(dirs) + "\n";
  std::string error;
  mountd_run stub;
  if (mountd_start(MOUNTD_STUB_BIN, script, &stub, &error) != 0) {
    fprintf(stderr, "exportq_bench: %s\n", error.c_str());
    return 1;
  }
  // The real program first, while this process is still small: a child's
  // peak memory counts what it was forked with.
  struct {
    const char *name, *option;
    exportq_mode mode;
  } modes[] = {{"hosts", "--no-headers", EXPORTQ_HOSTS},
               {"-a", "-a", EXPORTQ_ALL},
               {"-d", "-d", EXPORTQ_DIRS}};
  child_run q[3];
  std::string got[3];
  for (int i = 0; i < 3; i++) {
    std::string out = dir + "/exportq.out";
    q[i] = run({EXPORTQ_BIN, "--no-headers", modes[i].option, "127.0.0.1"}, out,
               false);
    got[i] = slurp(out);
    unlink(out.c_str());
  }
  stub_script parsed;
  stub_parse(script, &parsed, &error);
  const double wire = parsed.dump.size();
  parsed = stub_script();

  printf(
      "mount list: %zu entries, %zu hosts, %zu directories, %.1f MB on the "
      "wire\n",
      entries, hosts, dirs, wire / 1e6);
  printf("%-6s %10s %7s %9s %9s %9s %9s %7s %s\n", "mode", "peak MB", "x wire",
         "total s", "fetch s", "report s", "sort s", "x sort", "");

  bool all_ok = true;
  for (int i = 0; i < 3; i++) {
    const auto &m = modes[i];
    std::string lines = dir + "/lines", sorted = dir + "/sorted",
                report = dir + "/report";

    // The same query in this process, timed in its two halves.
    struct sockaddr_in addr;
    exportq_server_address("127.0.0.1", &exportq_system_host, &addr);
    CLIENT *client = exportq_connect(&addr, stderr);
    mount_entry *list = nullptr;
    double t0 = now_s();
    if (client == nullptr || exportq_fetch_mounts(client, &list, stderr) != 0)
      return 1;
    double t1 = now_s();
    FILE *f = fopen(report.c_str(), "w");
    exportq_options opts;
    opts.mode = m.mode;
    opts.show_headers = 0;
    exportq_print_mounts(f, stderr, "exportq", "127.0.0.1", &opts, list,
                         &exportq_system_host);
    fclose(f);
    double t2 = now_s();

    // sort gets the very lines of the report, unsorted.
    f = fopen(lines.c_str(), "w");
    for (const mount_entry *e = list; e != nullptr; e = e->next) {
      if (m.mode == EXPORTQ_ALL)
        fprintf(f, "%s:%s\n", e->host_name, e->directory);
      else
        fprintf(f, "%s\n",
                m.mode == EXPORTQ_DIRS ? e->directory : e->host_name);
    }
    fclose(f);
    xdr_free(reinterpret_cast<xdrproc_t>(
                 reinterpret_cast<void (*)()>(xdr_mount_list)),
             reinterpret_cast<char *>(&list));
    auth_destroy(client->cl_auth);
    clnt_destroy(client);
    child_run s = run({"sort", "-u", "--parallel=1", lines}, sorted, true);

    bool same = got[i] == slurp(sorted) && got[i] == slurp(report);
    double mem_ratio = q[i].max_rss_kib * 1024.0 / wire;
    double time_ratio = (t2 - t1) / s.seconds;
    bool ok = q[i].status == 0 && s.status == 0 && same && mem_ratio < 4 &&
              time_ratio <= 2;
    all_ok = all_ok && ok;
    printf("%-6s %10.1f %7.2f %9.3f %9.3f %9.3f %9.3f %7.2f %s%s\n", m.name,
           q[i].max_rss_kib / 1024.0, mem_ratio, q[i].seconds, t1 - t0, t2 - t1,
           s.seconds, time_ratio, ok ? "ok" : "FAILED",
           q[i].status != 0 ? " (exportq failed)"
           : !same          ? " (reports differ)"
                            : "");
    for (const std::string &p : {lines, sorted, report}) unlink(p.c_str());
  }
  mountd_stop(&stub);
  rmdir(dir.c_str());
  printf("goals: peak memory < 4x wire, report time <= 2x sort -u: %s\n",
         all_ok ? "met" : "MISSED");
  return all_ok ? 0 : 1;
}
