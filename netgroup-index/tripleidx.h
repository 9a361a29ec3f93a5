// tripleidx: a netgroup file in, its reverse index out.
//
// For every user (or, with -h, every host) that some group's triples name,
// together with the triple's domain, one line "KEY\tGROUP,GROUP,...\n",
// where KEY is the item, a '.', and the domain ("*" for an absent domain).
// An absent item counts as "*"; an item of "-" yields nothing.  Keys whose
// item begins with '*' go to a second, wildcard table, printed after the
// main one, that lists each group once; the others list a group once for
// every triple that yields the key.  The order of the lines is that of the
// classic 997-bucket table, fixed for a given input.
//
// Results: the exit status, 0 or 1.  Every failure is one line on stderr
// that begins with the program's name, except the out-of-memory messages
// of the classic program ("Out of memory.", "Out of Memory.", and the
// group store's "ERROR: could not allocate enough memory! [FILE|LINE]"),
// which end the program with status 1 where they happen.  Nothing is
// printed on stdout unless the whole input was read, unchanged.
#ifndef NETGROUP_INDEX_TRIPLEIDX_H
#define NETGROUP_INDEX_TRIPLEIDX_H

#include <stdio.h>

#include "args.h"

// What a run builds (tripleidx_internal.h).  The program keeps it until it
// exits; tests and fuzz targets release theirs.
struct tripleidx_state;

// A new, empty state; "Out of Memory.\n" and exit status 1 when there is
// no memory for it.
tripleidx_state *tripleidx_create();

void tripleidx_release(tripleidx_state *s);

// Reads all of in (a regular file is mapped, its reads guarded against the
// file shrinking under them), builds the index and prints it on out: the
// main table, then the wildcard table.  Returns 0, or 1 after "PROG: read
// error: REASON", "PROG: input file changed while being read" or "PROG:
// write error: REASON" on stderr.
int tripleidx_index(tripleidx_state *s, tripleidx_field field, FILE *in,
                    FILE *out, const char *prog);

// The whole program: the command line (tripleidx_args), the FILE operand
// or in, tripleidx_index.  Returns the exit status; a FILE that cannot be
// opened is "PROG: FILE: REASON" and 1.
int tripleidx_run(tripleidx_state *s, int argc, char **argv, FILE *in,
                  FILE *out);

#endif
