// The tick counter and one-shot timers, as a module sees them.  Timer
// callbacks run in timer context: between two steps of process-context
// code, never inside another callback, and they must not sleep.
#ifndef KH_TIMER_H
#define KH_TIMER_H

#define HZ 100  // ticks a second: one tick is 10 ms of simulated time

extern "C" {

extern volatile unsigned long jiffies;

// A one-shot timer.  The module owns the record; while it is pending the
// host links it through next/prev, so it must stay alive until it has run
// or been deleted.
struct timer_list {
  struct timer_list *next;
  struct timer_list *prev;
  unsigned long expires;  // tick at which function(data) runs
  unsigned long data;
  void (*function)(unsigned long);
};

// Marks the record idle (not pending).
void init_timer(struct timer_list *timer);

// Makes the timer pending: function(data) runs once, in timer context, when
// jiffies reaches expires (at the next chance when expires has passed).
// Adding a timer that is already pending is a module fault; the host
// reports it and leaves the timer as it was.
void add_timer(struct timer_list *timer);

// Cancels a pending timer.  Returns 1 when it was pending, 0 otherwise.
int del_timer(struct timer_list *timer);

}  // extern "C"

#endif
