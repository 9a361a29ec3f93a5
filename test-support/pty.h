// Pseudo-terminals for tests of programs that write to terminals.
#ifndef TEST_SUPPORT_PTY_H
#define TEST_SUPPORT_PTY_H

#include <string>

struct ts_pty {
  int master = -1;
  int slave = -1;          // kept open so that output is not lost
  std::string slave_name;  // e.g. "/dev/pts/3"
};

// Opens a new pseudo-terminal pair.  Returns 0, or -1 with errno.
int ts_pty_open(ts_pty *pty);

// Reads what has arrived on the master within timeout_ms of quiet.
std::string ts_pty_read(const ts_pty &pty, int timeout_ms);

void ts_pty_close(ts_pty *pty);

#endif
