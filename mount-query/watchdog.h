// A bound on the wall-clock time of steps that cannot be interrupted: the
// RPC library blocks every signal while it connects, calls and reads, and a
// server that trickles a reply or sends replies to other calls restarts its
// per-read wait.  A thread waits for the deadline; if the steps have not
// been stopped by then, it writes the message in force to a descriptor and
// ends the process with status 1.  Nothing else of the process is touched:
// the steps it bounds must come before any output that the message would
// contradict.
#ifndef MOUNT_QUERY_WATCHDOG_H
#define MOUNT_QUERY_WATCHDOG_H

#include <pthread.h>
#include <sys/time.h>

struct watchdog {
  pthread_t thread;
  pthread_mutex_t lock;
  pthread_cond_t wake;
  long deadline_ms = 0;           // on watchdog_now_ms's clock
  const char *message = nullptr;  // written whole when the time is up
  int fd = -1;                    // where it is written
  bool stopped = false;
  bool running = false;
};

// Milliseconds of the monotonic clock.
long watchdog_now_ms();

// Starts the watch: the time is up ms milliseconds from now.  message must
// stay valid until watchdog_stop.  Returns 0, or -1 with errno when the
// thread cannot be had.
int watchdog_start(watchdog *w, int fd, long ms, const char *message);

// The message for the steps from now on.
void watchdog_say(watchdog *w, const char *message);

// What is left of the time, never less than 0.
long watchdog_left_ms(const watchdog *w);
struct timeval watchdog_left(const watchdog *w);

// Ends the watch (the thread is gone when it returns).  Harmless on a watch
// that never started.
void watchdog_stop(watchdog *w);

#endif
