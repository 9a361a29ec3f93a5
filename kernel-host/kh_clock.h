// The simulated clock behind kh_time.h and kh_wait.h, and its controls for
// tests and tools.  Time stands still unless someone lets it run: a test
// steps it, a sleeping module caller lets it run to the next event, or
// (when a cost is set) process-context port accesses spend it.  Due timer
// callbacks run only at those points, in timer context, one at a time, in
// order of expiry and then of adding; that is everywhere the kernel could
// run them between two steps of process-context code, and nowhere else.
#ifndef KH_CLOCK_H
#define KH_CLOCK_H

#include <stddef.h>

#include <string>
#include <vector>

struct kh_clock_stats {
  unsigned long sleeps;       // sleeps begun
  unsigned long ticks_slept;  // ticks that passed while a caller slept
  unsigned long timer_runs;   // callbacks run
  unsigned long signals;      // sleeps a signal ended
  unsigned long watchdogs;    // interruptible sleeps the sleep limit ended
};

// Back to tick 0 with no pending timer, no signal, no cost, zero counts and
// the default sleep limit.  Timer records still pending are forgotten.
void kh_clock_reset();

// Lets time run n ticks from process context, running every timer that
// falls due on the way at its own tick.  Scheduled signals become pending
// at their tick.
void kh_clock_step(unsigned long n);

// A process-context step (a port access): spends the access cost and runs
// whatever that made due.  No-op in timer context.
void kh_clock_port_step();

// Every n-th process-context port access takes one tick (0: accesses take
// no time).  With n = 1, a timer can fall due between any two accesses.
void kh_clock_set_port_cost(unsigned n);

// A sleep that nothing ends within this many ticks is a fault: an
// interruptible sleeper gets a signal (counted as a watchdog), an
// uninterruptible one ends the process with a message.  Default 100000.
void kh_clock_set_sleep_limit(unsigned long ticks);

const kh_clock_stats &kh_clock_stats_get();
size_t kh_clock_timers_pending();
bool kh_clock_in_timer();

// Signals to the one simulated process: raise one now, or at a tick (one
// scheduled tick at a time; 0 cancels).  A pending signal ends an
// interruptible sleep; it is delivered, and so cleared, when the current
// device call returns (kh_signal_deliver).
void kh_signal_raise();
void kh_signal_at(unsigned long tick);
bool kh_signal_pending();
void kh_signal_deliver();

// Module faults the host caught (a pending timer added again, ...), in
// order; kh_clock_reset clears them.
const std::vector<std::string> &kh_host_faults();
void kh_host_fault(const std::string &text);

#endif
