// What /proc says of processes, for tests that must find the children a
// daemon forked or detached (and end only those, by their id).
#ifndef TEST_SUPPORT_PROC_H
#define TEST_SUPPORT_PROC_H

#include <sys/types.h>

#include <string>
#include <vector>

struct ts_proc_entry {
  pid_t pid;
  char state;       // 'R', 'S', 'Z', ... as /proc/PID/stat gives it
  std::string exe;  // the executable's path, or "" when unreadable
};

// The processes whose parent is parent, zombies included.
std::vector<ts_proc_entry> ts_children(pid_t parent);

#endif
