// mailpingd: a bound on log lines that senders and login records can
// trigger.  Each kind of line has its own lograte: at most a burst of lines
// in each period, the rest held back and counted.
#ifndef MAIL_NOTIFIER_LOGRATE_H
#define MAIL_NOTIFIER_LOGRATE_H

#include <time.h>

struct lograte {
  time_t start;        // when the current period began
  unsigned passed;     // lines let through in it
  unsigned long held;  // lines held back since the last one let through
  bool started;
};

// Returns whether one more line may go out at now: at most burst lines in a
// period of the given seconds, which begins with the first line let through
// after the last period ended.  On true, *held is the number of lines held back
// before this one (then counted afresh); on false that count grows.
bool lograte_pass(lograte *r, time_t now, unsigned period, unsigned burst,
                  unsigned long *held);

#endif
