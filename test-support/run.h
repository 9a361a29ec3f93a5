// Running a built program the way a user, a shell or a super-server would:
// arguments, standard input (text or a descriptor), environment, and, for
// tests that need a private view of the file system, bind mounts inside a
// new mount namespace.  The result is the exit status and what the program
// wrote on standard output and standard error.
#ifndef TEST_SUPPORT_RUN_H
#define TEST_SUPPORT_RUN_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// A missing target is created as an empty file or directory, in the host's
// file system, except under /dev, where the program then fails to start:
// for a path such as /dev/log, bind a directory of the test's over /dev.
struct ts_bind {
  std::string source;  // a path of the test (file, directory or socket)
  std::string target;  // where the program sees it
};

struct ts_command {
  std::string path;  // what to execute; empty: argv[0]
  std::vector<std::string>
      argv;           // argv[0] is what the program sees as its name
  std::string input;  // written to standard input, then closed
  int stdin_fd = -1;  // when >= 0, becomes descriptor 0 instead
  // Variables set (or, with an empty value and unset_env, removed) on top of
  // the test's own environment; clear_env starts from an empty one.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  bool clear_env = false;
  // Non-empty: the child enters a new mount namespace, makes every mount
  // private and applies these bind mounts before it executes the program.
  // Where / is not a mount point (a chroot into a plain folder), the root
  // is first bound onto itself; should the mount holding that folder be
  // shared with the host, this one bind is seen there too (the same files).
  std::vector<ts_bind> binds;
  int timeout_ms = 10000;  // the child is killed (SIGKILL) after this
};

struct ts_result {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

// A started program whose output is still being collected.
struct ts_proc {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  int in_fd = -1;
  std::string pending_input;
};

// Starts the program.  Returns 0, or -1 with errno when it could not start
// (a failing exec shows as exit status 127 with the reason on stderr).
int ts_spawn(const ts_command &command, ts_proc *proc);

// Feeds the input, collects the output until the program exits, and waits
// for it; kills it after timeout_ms.  Releases the descriptors of proc.
ts_result ts_finish(ts_proc *proc, int timeout_ms);

// ts_spawn followed by ts_finish.
ts_result ts_run(const ts_command &command);

// ts_run of the program at path with argv (argv[0] the name it sees) and
// nothing else set.
ts_result ts_run_program(const std::string &path,
                         std::vector<std::string> argv);

// Hides the host's logind from the program: where /run/systemd exists, the
// empty folder empty_dir (the test's own) is bound over it, so that sd-login
// finds no seats folder and reports no sessions.  Tests that write their own
// login records thus see only those, on a host with logind too.  Where
// /run/systemd does not exist nothing is added, and nothing is created.
void ts_hide_logind(ts_command *command, const std::string &empty_dir);

// Whether mount namespaces can be made here (root and unshare allowed).
bool ts_can_unshare();

#endif
