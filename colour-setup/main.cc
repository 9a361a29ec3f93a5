// tintsetup: listing-colour database to shell code.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tintsetup.h"

int main(int argc, char **argv)
{
  // A reader that went away is a failed write, reported with status 1,
  // not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  tint_env env;
  env.home = getenv("HOME");
  env.shell = getenv("SHELL");
  env.term = getenv("TERM");
  env.colorterm = getenv("COLORTERM");
  env.path = getenv("PATH");
  std::string out;
  int status = tint_run(argc, argv, env, &out, stderr);
  if (status == 0 &&
      tint_write_out(stdout, out, argc > 0 ? argv[0] : "tintsetup", stderr) !=
          0)
    status = 1;
  return status;
}
