/*
 * Runs simulated time, the kernel timers, the wait queues and the signals of one process from a
 * single state record. Time moves when a step, a sleep or a costed port access advances jiffies to
 * a tick; a signal scheduled by then is raised first, and due timers run after it. Callbacks do
 * not nest, and sleeping or stepping from one ends the program. A wake only marks sleepers, and
 * the sleep loop notices the mark on its next pass.
 */
#include "kh_clock.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "kh/sched.h"
#include "kh/timer.h"
#include "kh/wait.h"

volatile unsigned long jiffies;

struct wait_queue {
  wait_queue *next;
  bool interruptible;
  bool woken;
};

namespace {

const unsigned long default_sleep_limit = 100000;

struct clock_state {
  std::vector<timer_list *> pending;  // in order of adding
  bool in_timer = false;
  unsigned port_cost = 0;
  unsigned long port_steps = 0;
  unsigned long sleep_limit = default_sleep_limit;
  bool signal = false;
  unsigned long signal_tick = 0;  // 0: none scheduled
  kh_clock_stats stats{};
  std::vector<std::string> faults;
};

clock_state cs;

bool reached(unsigned long tick)
{
  // The signed difference keeps the order right when the tick counter wraps.
  return static_cast<long>(jiffies - tick) >= 0;
}

[[noreturn]] void die(const char *what)
{
  fprintf(stderr, "kernel-host: %s\n", what);
  abort();
}

// The due timer that runs first: earliest expiry, then earliest added.
timer_list **first_due()
{
  // The strict comparison leaves a tie with the timer added earlier. The result points into
  // pending, so it goes stale once that list changes.
  timer_list **best = nullptr;
  for (auto &t : cs.pending)
    if (reached(t->expires) &&
        (!best || static_cast<long>(t->expires - (*best)->expires) < 0))
      best = &t;
  return best;
}

void run_due()
{
  if (cs.in_timer) return;
  for (timer_list **t; (t = first_due());) {
    timer_list *timer = *t;
    // Taken off the list before its callback runs, so that the callback may add the same timer
    // again without a fault.
    cs.pending.erase(cs.pending.begin() + (t - cs.pending.data()));
    timer->next = timer->prev = nullptr;
    cs.in_timer = true;
    cs.stats.timer_runs++;
    timer->function(timer->data);
    cs.in_timer = false;
  }
}

void note_signal()
{
  if (cs.signal_tick && reached(cs.signal_tick)) {
    cs.signal = true;
    cs.signal_tick = 0;
  }
}

// The next tick at which something happens, if anything is waiting.
bool next_event(unsigned long *tick)
{
  // Until any is set, *tick holds no candidate and is not compared.
  bool any = false;
  for (timer_list *t : cs.pending)
    if (!any || static_cast<long>(t->expires - *tick) < 0) {
      *tick = t->expires;
      any = true;
    }
  if (cs.signal_tick &&
      (!any || static_cast<long>(cs.signal_tick - *tick) < 0)) {
    *tick = cs.signal_tick;
    any = true;
  }
  return any;
}

void advance_to(unsigned long tick)
{
  if (static_cast<long>(tick - jiffies) > 0) jiffies = tick;
  note_signal();
  run_due();
}

void sleep(wait_queue **q, bool interruptible)
{
  if (cs.in_timer) die("sleep in timer context");
  // The queue entry lives in this stack frame, so it must be off the queue before the function
  // returns.
  wait_queue self{nullptr, interruptible, false};
  wait_queue **tail = q;
  while (*tail) tail = &(*tail)->next;
  *tail = &self;
  cs.stats.sleeps++;
  unsigned long start = jiffies;
  for (;;) {
    run_due();
    // A wake is tested before a signal, so when both are there the sleep ends as woken and is not
    // counted as ended by a signal.
    if (self.woken) break;
    if (interruptible && cs.signal) {
      cs.stats.signals++;
      break;
    }
    unsigned long tick = 0;
    bool any = next_event(&tick);
    // Either no event is left that could end the sleep, or the next one lies beyond the limit
    // counted from its start.
    if (!any || tick - start > cs.sleep_limit) {
      if (!interruptible) die("uninterruptible sleep that nothing ends");
      cs.stats.watchdogs++;
      // The next pass ends the sleep through the signal branch, so it counts under both watchdogs
      // and signals.
      cs.signal = true;
      continue;
    }
    cs.stats.ticks_slept += tick > jiffies ? tick - jiffies : 0;
    advance_to(tick);
  }
  // The module may have reset the queue meanwhile; unlink only if linked.
  for (wait_queue **p = q; *p; p = &(*p)->next)
    if (*p == &self) {
      *p = self.next;
      break;
    }
}

}  // namespace

extern "C" {

void init_timer(timer_list *timer)
{
  timer->next = timer->prev = nullptr;
}

void add_timer(timer_list *timer)
{
  if (std::find(cs.pending.begin(), cs.pending.end(), timer) !=
      cs.pending.end()) {
    // The first entry stays as it is; a second one would run the callback twice.
    kh_host_fault("add_timer on a pending timer");
    return;
  }
  cs.pending.push_back(timer);
}

int del_timer(timer_list *timer)
{
  auto it = std::find(cs.pending.begin(), cs.pending.end(), timer);
  if (it == cs.pending.end()) return 0;
  cs.pending.erase(it);
  timer->next = timer->prev = nullptr;
  return 1;
}

void sleep_on(wait_queue **q)
{
  sleep(q, false);
}
void interruptible_sleep_on(wait_queue **q)
{
  sleep(q, true);
}

void __wake_up(wait_queue **q, unsigned int mode)
{
  // Mode 1 passes over uninterruptible sleepers, while mode 3 marks them all.
  for (wait_queue *w = *q; w; w = w->next)
    if ((mode & TASK_UNINTERRUPTIBLE) ||
        ((mode & TASK_INTERRUPTIBLE) && w->interruptible))
      w->woken = true;
}

}  // extern "C"

void kh_clock_reset()
{
  cs = clock_state{};
  jiffies = 0;
}

void kh_clock_step(unsigned long n)
{
  if (cs.in_timer) die("time stepped from timer context");
  unsigned long end = jiffies + n;
  run_due();
  for (;;) {
    unsigned long tick = end;
    // Stops at each event on the way, so callbacks see their own tick: from 2 to 12 with timers at
    // 3 and 7, time goes to 3, 7 and 12.
    if (!next_event(&tick) || static_cast<long>(tick - end) > 0) tick = end;
    advance_to(tick);
    if (jiffies == end) break;
  }
}

void kh_clock_port_step()
{
  if (cs.in_timer || cs.port_cost == 0) return;
  // With a cost of 3, the third, sixth and ninth accesses each take a tick.
  if (++cs.port_steps % cs.port_cost == 0) advance_to(jiffies + 1);
}

void kh_clock_set_port_cost(unsigned n)
{
  cs.port_cost = n;
  cs.port_steps = 0;
}

void kh_clock_set_sleep_limit(unsigned long ticks)
{
  cs.sleep_limit = ticks;
}
const kh_clock_stats &kh_clock_stats_get()
{
  return cs.stats;
}
size_t kh_clock_timers_pending()
{
  return cs.pending.size();
}
bool kh_clock_in_timer()
{
  return cs.in_timer;
}

void kh_signal_raise()
{
  cs.signal = true;
}
void kh_signal_at(unsigned long tick)
{
  cs.signal_tick = tick;
  // A tick already reached raises the signal at once, and 0 leaves none scheduled.
  note_signal();
}
bool kh_signal_pending()
{
  return cs.signal;
}

// The one simulated process.
struct task_struct {
  int unused;
};

namespace {
task_struct the_process;
}

extern "C" {
task_struct *get_current(void)
{
  return &the_process;
}
int signal_pending(task_struct *task)
{
  return task == &the_process && cs.signal;
}
}
void kh_signal_deliver()
{
  cs.signal = false;
}

const std::vector<std::string> &kh_host_faults()
{
  return cs.faults;
}
void kh_host_fault(const std::string &text)
{
  cs.faults.push_back(text);
}
