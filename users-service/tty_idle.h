// The idle time of a session's terminal: the time since its last access,
// looked up only beneath the terminal folder.
#ifndef USERS_SERVICE_TTY_IDLE_H
#define USERS_SERVICE_TTY_IDLE_H

#include <time.h>

#include "wire.h"

// The idle minutes of a terminal that cannot be examined (4294967295 on
// the wire).
constexpr unsigned RUSERS_IDLE_UNKNOWN = static_cast<unsigned>(-1);

// The terminal folder as one scan sees it: the open folder (fd -1 when it
// cannot be opened), and the one subfolder (such as "pts") last found to be
// a real folder, not a link.
struct tty_idle_view {
  int fd = -1;
  char known_dir[RUSERS_MAXLINELEN + 1] = "";
  time_t (*clock)(time_t *) = nullptr;
};

// Returns the view of folder dev_dir (with its '/'), whose times are taken
// from clock; the caller releases it with tty_idle_close.
tty_idle_view tty_idle_open(const char *dev_dir, time_t (*clock)(time_t *));
void tty_idle_close(tty_idle_view *view);

// Returns the idle minutes of the terminal named by line (a text under the
// view's folder), rounded to the nearest minute; returns
// RUSERS_IDLE_UNKNOWN when it cannot be examined.  A line that is
// absolute, has a ".." component or leads out of the folder through a
// symbolic link is not looked up: its idle time is 0.
unsigned tty_idle_minutes(tty_idle_view *view, const char *line);

// tty_idle_minutes of line in a view of dev_dir opened for this one call.
unsigned terminal_idle_minutes(const char *dev_dir, time_t (*clock)(time_t *),
                               const char *line);

#endif
