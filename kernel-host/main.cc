#include <signal.h>
#include <stdio.h>

#include "modhost.h"

int main(int argc, char **argv)
{
  // A reader that went away is a failed write, reported with status 1,
  // not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  return modhost_main(argc, argv, stdout, stderr);
}
