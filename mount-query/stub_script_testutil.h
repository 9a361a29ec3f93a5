// The script of mountd_stub, the MOUNT server our tests and benchmark talk
// to: which transports it offers, whether it answers, and the exact bytes of
// its two replies.  Test code only.
//
// One directive a line; fields are separated by blanks and may carry %XX
// escapes (any byte, blanks included); '#' starts a comment line.
//   transport udp|tcp...   the transports to register (default both)
//   version 1|3...         the MOUNT versions to register (default 1)
//   family inet|inet6...   IPv4 on 127.0.0.1, IPv6 on ::1 (default inet)
//   silent                 take calls but never answer them
//   lifetime SECONDS       exit by itself after this long (default 60)
//   mount HOST DIR         one more mount list entry
//   generate N HOSTS DIRS  N more entries (see stub_generated_entry)
//   export DIR [GROUP...]  one more export, with its groups
//   dump-raw HEX...        the mount list reply is exactly these bytes
//   export-raw HEX...      the export list reply is exactly these bytes
//   dump-cut N             drop the last N bytes of the mount list reply
//   export-cut N           drop the last N bytes of the export list reply
#ifndef MOUNT_QUERY_STUB_SCRIPT_TESTUTIL_H
#define MOUNT_QUERY_STUB_SCRIPT_TESTUTIL_H

#include <stddef.h>

#include <string>

struct stub_script {
  bool tcp = true;
  bool udp = true;
  bool v1 = true, v3 = false;
  bool inet = true, inet6 = false;
  bool silent = false;
  int lifetime = 60;
  std::string dump;     // the results of procedure 2, as sent
  std::string exports;  // the results of procedure 5, as sent
};

// Reads the script text.  Returns 0, or -1 with a message in *error.
int stub_parse(const std::string &text, stub_script *script,
               std::string *error);

// Entry i of "generate n hosts dirs": every host of the hosts appears once
// in each run of that many entries, in a scattered order, and the pairs are
// all distinct for n up to 3333 * hosts.
void stub_generated_entry(size_t i, size_t hosts, size_t dirs,
                          std::string *host, std::string *dir);

// XDR pieces, for tests that build replies by hand.
void stub_put_u32(std::string *to, unsigned long v);
void stub_put_string(std::string *to, const std::string &s);

#endif
