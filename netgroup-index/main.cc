// tripleidx: reverse netgroup index, netgroup file (or stdin) in, index on
// stdout.
#include <stdio.h>

#include "tripleidx.h"

// Never released: the program's data stays reachable until it exits.
static tripleidx_state *state;

int main(int argc, char **argv)
{
  state = tripleidx_create();
  return tripleidx_run(state, argc, argv, stdin, stdout);
}
