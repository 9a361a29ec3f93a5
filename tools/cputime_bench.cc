// The benchmarks' stopwatch: runs a command and prints the CPU time its
// process spent (user and system, from the kernel's own account of it) and
// the wall time, in nanoseconds, one line "CPU WALL" a run.  CPU time is
// what the benches judge: other jobs on the machine stretch a run's wall
// time, but much less the time its own process spends on a CPU.
//   cputime_bench [-n RUNS] COMMAND [ARG...]
// The command keeps standard input (a file that each run reads again from
// its start) and its standard output goes to /dev/null.  Exits 1 when a
// run fails or is killed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

long long nanos(const struct timeval &tv)
{
  return (long long)tv.tv_sec * 1000000000 + (long long)tv.tv_usec * 1000;
}

long long now()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// One run: returns 0 and the two times, or -1 after a message.
int run_once(char **argv, long long *cpu, long long *wall)
{
  // A file is read again from its start; a pipe is read on from where it
  // stands.
  (void)lseek(0, 0, SEEK_SET);
  long long start = now();
  pid_t pid = fork();
  if (pid == -1) {
    perror("cputime_bench: fork");
    return -1;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null == -1 || dup2(null, 1) == -1) _exit(127);
    execvp(argv[0], argv);
    fprintf(stderr, "cputime_bench: %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) {
    perror("cputime_bench: wait4");
    return -1;
  }
  *wall = now() - start;
  *cpu = nanos(ru.ru_utime) + nanos(ru.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "cputime_bench: %s failed (status %d)\n", argv[0], status);
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  int runs = 1, at = 1;
  if (argc > 2 && strcmp(argv[1], "-n") == 0) {
    runs = atoi(argv[2]);
    at = 3;
  }
  if (at >= argc || runs < 1) {
    fprintf(stderr, "usage: cputime_bench [-n RUNS] COMMAND [ARG...]\n");
    return 1;
  }
  for (int i = 0; i < runs; i++) {
    long long cpu, wall;
    if (run_once(argv + at, &cpu, &wall) != 0) return 1;
    printf("%lld %lld\n", cpu, wall);
  }
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
