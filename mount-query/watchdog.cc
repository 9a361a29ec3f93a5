/*
 * A second thread sleeps until an absolute deadline, and either watchdog_stop wakes it or it
 * writes the message and ends the process. The lock guards message and stopped, which both threads
 * use; the deadline is fixed before the thread starts, so the time left is read without it.
 */
#include "watchdog.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

void *watch(void *arg)
{
  watchdog *w = static_cast<watchdog *>(arg);
  struct timespec until = {w->deadline_ms / 1000,
                           (w->deadline_ms % 1000) * 1000000};
  pthread_mutex_lock(&w->lock);
  // Testing stopped in a loop covers wakeups without cause and a stop that came before the first
  // wait.
  while (!w->stopped) {
    if (pthread_cond_timedwait(&w->wake, &w->lock, &until) == ETIMEDOUT &&
        !w->stopped) {
      // The lock stays held: the steps cannot stop the watch and go on to
      // print while the process ends.
      const char *m = w->message;
      size_t left = strlen(m);
      while (left > 0) {
        ssize_t n = write(w->fd, m, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        m += n;
        left -= static_cast<size_t>(n);
      }
      _exit(1);
    }
  }
  pthread_mutex_unlock(&w->lock);
  return nullptr;
}

}  // namespace

long watchdog_now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int watchdog_start(watchdog *w, int fd, long ms, const char *message)
{
  w->deadline_ms = watchdog_now_ms() + ms;
  w->message = message;
  w->fd = fd;
  w->stopped = false;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The wait must use the clock that deadline_ms was taken from; a condition variable's default is
  // the realtime clock.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&w->wake, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_init(&w->lock, nullptr);
  int e = pthread_create(&w->thread, nullptr, watch, w);
  if (e != 0) {
    pthread_cond_destroy(&w->wake);
    pthread_mutex_destroy(&w->lock);
    // pthread_create returns its error instead of setting errno, so it is stored after the cleanup
    // calls.
    errno = e;
    return -1;
  }
  w->running = true;
  return 0;
}

void watchdog_say(watchdog *w, const char *message)
{
  // Without a running watch the lock may not be initialized.
  if (!w->running) return;
  pthread_mutex_lock(&w->lock);
  w->message = message;
  pthread_mutex_unlock(&w->lock);
}

long watchdog_left_ms(const watchdog *w)
{
  long left = w->deadline_ms - watchdog_now_ms();
  return left > 0 ? left : 0;
}

struct timeval watchdog_left(const watchdog *w)
{
  long left = watchdog_left_ms(w);
  return {left / 1000, (left % 1000) * 1000};
}

void watchdog_stop(watchdog *w)
{
  if (!w->running) return;
  pthread_mutex_lock(&w->lock);
  w->stopped = true;
  pthread_cond_signal(&w->wake);
  pthread_mutex_unlock(&w->lock);
  // The thread must be gone before the condition and lock it uses are destroyed.
  pthread_join(w->thread, nullptr);
  pthread_cond_destroy(&w->wake);
  pthread_mutex_destroy(&w->lock);
  w->running = false;
}
