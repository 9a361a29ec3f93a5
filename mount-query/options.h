// exportq's command line: getopt_long with the short options of the modes
// table (modes.h) and "4hv", their long forms, "nfs4", "json",
// "no-headers", "version" and "help", and at most one operand, the server.
#ifndef MOUNT_QUERY_OPTIONS_H
#define MOUNT_QUERY_OPTIONS_H

#include <stdio.h>

#include "modes.h"

struct exportq_options {
  exportq_mode mode = EXPORTQ_HOSTS;
  int show_headers = 1;
  int json = 0;       // the report as one JSON document
  int nfs4_only = 0;  // -4: the NFSv4 pseudo-root, without asking MOUNT
  const char *server = nullptr;  // the operand, or null for this host
  // Non-zero: the report goes to a terminal, and control characters in the
  // server's texts are shown as \xHH instead of reaching it.
  int visible_controls = 0;
};

// Options and operand.  Returns -1 when the program goes on with *opts
// filled in, or the exit status when it ends here (usage, version, errors:
// messages written to out or err; getopt_long's own diagnostics go to the
// process's standard error).  argv may be permuted, as getopt_long does;
// opts->server points into it.
int exportq_parse(int argc, char **argv, exportq_options *opts, FILE *out,
                  FILE *err);

#endif
