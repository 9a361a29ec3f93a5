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
  // The executable's identity (device and inode, both 0 when unreadable):
  // unlike its path, it is the same seen from inside a chroot or another
  // mount namespace.
  dev_t exe_dev;
  ino_t exe_ino;
};

// The processes whose parent is parent, zombies included.
std::vector<ts_proc_entry> ts_children(pid_t parent);

// Whether e runs the file at path (same device and inode).
bool ts_runs_file(const ts_proc_entry &e, const std::string &path);

#endif
