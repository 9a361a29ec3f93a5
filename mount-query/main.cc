// exportq: a file server's mount list or export list, as a report.
#include <stdio.h>

#include "exportq.h"

int main(int argc, char **argv)
{
  return exportq_main(argc, argv, stdout, stderr, &exportq_system_host);
}
