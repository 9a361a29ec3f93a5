// tripleidx's command line: getopt_long with the short options "uh" and
// the long options "users", "hosts", "version", "help" and "usage", none
// of them with an argument, and at most one FILE operand.
#ifndef NETGROUP_INDEX_ARGS_H
#define NETGROUP_INDEX_ARGS_H

enum tripleidx_field { TRIPLEIDX_USERS, TRIPLEIDX_HOSTS };

// Parses the command line (getopt_long; its diagnostics, the usage text and
// the banner go to stderr).  Returns true with *field set (the last of -u
// and -h, users by default), and *file the FILE operand or nullptr for
// standard input ("-" is standard input too), when the program goes on to
// index; false with *status the exit status: 0 after --version or --help,
// 1 after a usage error, a second operand ("PROG: extra operand: WORD"
// and the usage text) or no argument at all.
bool tripleidx_args(int argc, char **argv, tripleidx_field *field,
                    const char **file, int *status);

#endif
