// What the host's command-line tools (modhost, lzwpkt, radioctl) share:
// writing their report, and finding the module they load by default.
#ifndef KH_TOOL_H
#define KH_TOOL_H

#include <stdio.h>

#include <string>

// Writes the text to out and flushes it.  Returns 0; returns 1, the tool's
// status, after "PROG: write error: REASON" on err when that fails.
int kh_tool_write(FILE *out, const std::string &text, const char *prog,
                  FILE *err);

// Names a getopt_long error on err (got is what it returned: ':' for a
// missing value, else an unknown option), then the brief usage.  Returns
// 1, the tool's status.
int kh_tool_bad_option(int got, char **argv, const char *prog,
                       const std::string &usage, FILE *err);

// Returns the path of the module object named file beside the running
// program, where a build tree keeps it, or else installed, a full path.
std::string kh_tool_default_module(const char *file, const char *installed);

#endif
