// tripleidx: reverse netgroup index, netgroup file (or stdin) in, index on
// stdout.
#include <signal.h>
#include <stdio.h>

#include "tripleidx.h"

// Never released: the program's data stays reachable until it exits.
static tripleidx_state *state;

int main(int argc, char **argv)
{
  // A reader that went away is a failed write, reported with status 1,
  // not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  state = tripleidx_create();
  return tripleidx_run(state, argc, argv, stdin, stdout);
}
