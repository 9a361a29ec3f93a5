// The detach routines the service carries itself.  daemon is exported under
// the system library's name so that it is the one every caller gets.
#ifndef USERS_SERVICE_DAEMON_H
#define USERS_SERVICE_DAEMON_H

#include <unistd.h>

// daemon(nochdir, noclose), declared by <unistd.h>: forks, the parent
// ends at once with _exit(0); the child becomes a session leader, moves to
// "/" unless nochdir, and unless noclose puts "/dev/null" on descriptors 0
// to 2 (left as they are when "/dev/null" cannot be opened).  Returns 0 in
// the child, -1 when fork or setsid fails.

// Like daemon(0, 0), except that the parent does not end at once: it waits
// for the child's word on a pipe, up to wait_ms.  Ready: the parent ends
// with _exit(0).  A failure line: the parent writes it to its standard
// error and ends with _exit(1).  No word (the child ended first, or the
// wait ran out): the parent writes "NAME: ..." saying so, sends the child
// SIGTERM if it still runs, and ends with _exit(1).
// Returns the pipe's write end for daemon_tell, in the child; returns -1
// when the pipe or the fork fails (the caller then goes on, still attached).
int daemon_with_word(const char *name, int wait_ms);

// Gives the waiting parent the word and closes fd: ready when line is null,
// otherwise a failure line (its text, newline included) for the parent's
// standard error.  Returns 0; returns -1 when the word could not be
// written.
int daemon_tell(int fd, const char *line);

// The parent's side of daemon_with_word: waits on word_fd (the pipe's read
// end) for the word of child, writes any failure line to err_fd, and
// returns the status the parent ends with.
int daemon_await_word(const char *name, int word_fd, pid_t child, int err_fd,
                      int wait_ms);

#endif
