// A scripted NFSv4 server for exportq's tests, demo and benchmark: a
// pseudo-root tree, the minor versions it takes, and ways to misbehave.
// Test code only.
//
// One directive a line, fields separated by blanks, %XX escapes allowed in
// names; '#' starts a comment line.
//   minor 0|1             the one minor version served (default 0); the
//                         other is answered NFS4ERR_MINOR_VERS_MISMATCH
//   dir PATH FSID         a directory ("/" is one, fsid 0, unless given)
//   file PATH             a regular file
//   generate N FSID       N exports /export/e0 ... below a pseudo /export
//   page N                entries in one READDIR reply (default 1000)
//   refuse PATH STATUS    LOOKUP of PATH (READDIR of "/") answers STATUS
//   hostile MODE          stuck-cookie: READDIR always sends its first page
//                         and no EOF; endless: entries without end;
//                         fh-loop: every directory has the handle of "/";
//                         big-reply: a 2 MiB reply; bad-name NAME: one more
//                         entry of "/", a directory named NAME; silent:
//                         calls are taken and never answered
//   lifetime SECONDS      the server ends itself after this long (60)
#ifndef MOUNT_QUERY_NFS4D_STUB_TESTUTIL_H
#define MOUNT_QUERY_NFS4D_STUB_TESTUTIL_H

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct nfs4_stub_node {
  bool dir = true;
  uint64_t fsid = 0;
  std::vector<std::string> children;  // names, in READDIR order
};

struct nfs4_stub_script {
  uint32_t minor = 0;
  std::map<std::string, nfs4_stub_node> nodes;  // by path
  std::map<std::string, uint32_t> refused;      // path to status
  size_t page = 1000;
  std::string hostile;
  std::string bad_name;
  int lifetime = 60;
};

// Reads the script.  Returns 0, or -1 with a message in *error.
int nfs4_stub_parse(const std::string &text, nfs4_stub_script *s,
                    std::string *error);

// Answers one COMPOUND's arguments.  Writes the operations' names, one
// line a COMPOUND ("EXCHANGE_ID", "SEQUENCE PUTROOTFH GETFH ..."), to *log.
std::string nfs4_stub_compound(const nfs4_stub_script *s,
                               const std::string &args, std::string *log);

// Serves connections on n (at most 2) listening sockets, one at a time,
// until the script's lifetime is over; each COMPOUND's line goes to log_fd
// (-1: nowhere).
void nfs4_stub_serve(const nfs4_stub_script *s, const int *listen_fds, int n,
                     int log_fd);

// A server in a child process on 127.0.0.1 (or ::1 with inet6) at a port
// of the kernel's choosing, for tests that pass the port in.
struct nfs4_stub_run {
  pid_t pid = -1;
  uint16_t port = 0;
  int log_fd = -1;  // the compound lines
};
// Returns 0, or -1 with *error.
int nfs4_stub_start(const std::string &script, bool inet6, nfs4_stub_run *run,
                    std::string *error);
// The nfs4d_stub program at bin_path on script, on port 2049 of 127.0.0.1
// and ::1 (a network namespace of the test's own).  Returns 0 once it
// listens (within 5 s), or -1 with *error.
int nfs4_stub_spawn(const std::string &bin_path, const std::string &script,
                    nfs4_stub_run *run, std::string *error);
// Ends the child (SIGTERM, then waits) and returns its compound lines.
std::string nfs4_stub_stop(nfs4_stub_run *run);

#endif
