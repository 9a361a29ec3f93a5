#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "lzwpkt.h"

// The module beside the program (the build tree), else the installed one.
static std::string default_module()
{
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    std::string beside = dir + "lzwppp.so";
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  return LZWPKT_MODULE;
}

int main(int argc, char **argv)
{
  // A reader that went away is a failed write, reported with status 1,
  // not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::string module = default_module();
  return lzwpkt_main(argc, argv, stdin, stdout, stderr, module.c_str());
}
