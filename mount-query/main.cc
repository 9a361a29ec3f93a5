// exportq: a file server's mount list or export list, as a report.
#include <signal.h>
#include <stdio.h>

#include "exportq.h"

int main(int argc, char **argv)
{
  // A server that closes its end while we send, or a reader that is gone,
  // is an error to report, not a way to die.
  signal(SIGPIPE, SIG_IGN);
  return exportq_main(argc, argv, stdout, stderr, &exportq_system_host);
}
