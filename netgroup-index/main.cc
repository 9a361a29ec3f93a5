// tripleidx: reverse netgroup index, netgroup file (or stdin) in, index on
// stdout.
#include <stdio.h>

#include "tripleidx.h"

int main(int argc, char **argv)
{
  // Never released: the program's data stays until it exits.
  return tripleidx_run(tripleidx_create(), argc, argv, stdin, stdout);
}
