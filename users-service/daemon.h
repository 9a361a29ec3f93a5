// The detach routine the service carries itself, exported under the
// system library's name so that it is the one every caller gets.
#ifndef USERS_SERVICE_DAEMON_H
#define USERS_SERVICE_DAEMON_H

#include <unistd.h>

// daemon(nochdir, noclose), declared by <unistd.h>: forks, the parent
// ends at once with _exit(0); the child becomes a session leader, moves to
// "/" unless nochdir, and unless noclose puts "/dev/null" on descriptors 0
// to 2 (left as they are when "/dev/null" cannot be opened).  Returns 0 in
// the child, -1 when fork or setsid fails.

#endif
