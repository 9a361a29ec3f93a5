// Wait queues.  A queue is a pointer to its first sleeper; an empty queue
// is a null pointer, so "reset to empty" is init_waitqueue.
#ifndef KH_WAIT_H
#define KH_WAIT_H

extern "C" {

struct wait_queue;  // the host's sleeper entry, linked while asleep

// Task states, which double as __wake_up modes.
enum {
  TASK_INTERRUPTIBLE = 1,
  TASK_UNINTERRUPTIBLE = 2,
};

// Sleeps until the queue is woken by a mode that reaches this sleeper.
// Between the caller's steps, simulated time runs on to the next timer
// expiry and the due timer callbacks run.
void sleep_on(struct wait_queue **q);

// Sleeps as sleep_on does, but a pending signal also ends the sleep, at
// once when one is already pending.
void interruptible_sleep_on(struct wait_queue **q);

// mode 3 wakes every sleeper on the queue, mode 1 only the interruptible
// ones.  Woken sleepers stay linked until they run again.
void __wake_up(struct wait_queue **q, unsigned int mode);

}  // extern "C"

inline void init_waitqueue(struct wait_queue **q)
{
  *q = 0;
}
inline int waitqueue_active(struct wait_queue **q)
{
  return *q != 0;
}
inline void wake_up(struct wait_queue **q)
{
  __wake_up(q, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE);
}
inline void wake_up_interruptible(struct wait_queue **q)
{
  __wake_up(q, TASK_INTERRUPTIBLE);
}

#endif
