#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "radioctl.h"

// The module beside the program (the build tree), else the installed one.
static std::string default_module()
{
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    std::string beside = dir + "tunerdrv.so";
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  return RADIOCTL_MODULE_DIR "/tunerdrv.so";
}

int main(int argc, char **argv)
{
  // A reader that went away is a failed write, reported with status 1,
  // not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::string module = default_module();
  return radioctl_main(argc, argv, module.c_str(), stdout, stderr);
}
