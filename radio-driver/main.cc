#include <signal.h>
#include <stdio.h>

#include <string>

#include "kh_tool.h"
#include "radioctl.h"

int main(int argc, char **argv)
{
  // A reader that went away is a failed write, reported with status 1,
  // not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::string module =
      kh_tool_default_module("tunerdrv.so", RADIOCTL_MODULE_DIR "/tunerdrv.so");
  return radioctl_main(argc, argv, module.c_str(), stdout, stderr);
}
