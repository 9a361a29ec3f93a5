// rpc.whoserv: the rusers service.  It reads no arguments but --help and
// --version, exactly, as argv[1]; callers may pass others.
#include <stdio.h>

#include "whoserv.h"

int main(int argc, char **argv)
{
  if (argc > 1) {
    int status = whoserv_info(argv[1], stdout, stderr);
    if (status >= 0) return status;
  }
  return whoserv_start(&whoserv_system_host, &rusers_system_env);
}
