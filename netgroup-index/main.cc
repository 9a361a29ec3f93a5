// tripleidx: reverse netgroup index, netgroup file on stdin, index on stdout.
#include <stdio.h>

#include "tripleidx.h"

int main(int argc, char **argv)
{
  // Static: the program's data stays reachable until it exits.
  static tripleidx_state state;
  return tripleidx_run(&state, argc, argv, stdin, stdout);
}
