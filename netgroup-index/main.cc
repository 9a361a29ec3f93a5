// tripleidx: reverse netgroup index, netgroup file on stdin, index on stdout.
#include <stdio.h>

#include "tripleidx.h"

int main(int argc, char **argv)
{
  // Static: the program's data stays reachable until it exits.
  static tripleidx_state state;
  // Netgroup files run to tens of megabytes: read them in large pieces.
  static char in_buffer[1 << 16];
  setvbuf(stdin, in_buffer, _IOFBF, sizeof in_buffer);
  return tripleidx_run(&state, argc, argv, stdin, stdout);
}
