#include "lograte.h"

bool lograte_pass(lograte *r, time_t now, unsigned period, unsigned burst,
                  unsigned long *held)
{
  // A clock set back starts a new period too, so lines are never held
  // for longer than the period.
  if (!r->started || now - r->start >= static_cast<time_t>(period) ||
      now < r->start) {
    r->started = true;
    r->start = now;
    r->passed = 0;
  }
  if (r->passed >= burst) {
    r->held++;
    return false;
  }
  r->passed++;
  *held = r->held;
  r->held = 0;
  return true;
}
