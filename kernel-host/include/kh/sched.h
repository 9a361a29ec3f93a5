// The process a module's process-context code runs for, as the module sees
// it: only whether a signal waits for it.  An interruptible sleeper asks
// this when it wakes, to tell a signal from the event it slept for.
#ifndef KH_SCHED_H
#define KH_SCHED_H

extern "C" {

struct task_struct;

// The process whose call the module is serving.
struct task_struct *get_current(void);

// Returns non-zero while a signal is pending for the process; a signal
// stays pending until the module's call returns to the caller.
int signal_pending(struct task_struct *task);

}  // extern "C"

#define current get_current()

#endif
