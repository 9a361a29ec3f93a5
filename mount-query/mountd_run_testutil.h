// Starting and ending mountd_stub from a test or the benchmark: the script
// goes to a file of a fresh temporary folder, the stub is started on it and
// awaited until it has registered with the portmapper.
#ifndef MOUNT_QUERY_MOUNTD_RUN_TESTUTIL_H
#define MOUNT_QUERY_MOUNTD_RUN_TESTUTIL_H

#include <sys/types.h>

#include <string>

struct mountd_run {
  pid_t pid = -1;
  int out_fd = -1;    // the stub's standard output: "call ..." lines
  std::string dir;    // the temporary folder, removed by mountd_stop
  bool clean = true;  // false once the stub has ended other than by SIGTERM
};

// Starts stub_path on script_text.  Returns 0 once the stub is registered,
// or -1 with the reason in *error (the stub, if started, is ended).
int mountd_start(const std::string &stub_path, const std::string &script_text,
                 mountd_run *run, std::string *error);

// Ends the stub (SIGTERM, then waits; SIGKILL after 5 s) and returns what
// it printed after "ready": one "call PROTO PROC CREDENTIAL" line a call.  A
// stub that crashed or failed clears run->clean and says so on stderr.
std::string mountd_stop(mountd_run *run);

#endif
