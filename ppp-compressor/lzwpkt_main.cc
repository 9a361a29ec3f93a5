#include <signal.h>
#include <stdio.h>

#include <string>

#include "kh_tool.h"
#include "lzwpkt.h"

int main(int argc, char **argv)
{
  // A reader that went away is a failed write, reported with status 1,
  // not a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::string module = kh_tool_default_module("lzwppp.so", LZWPKT_MODULE);
  return lzwpkt_main(argc, argv, stdin, stdout, stderr, module.c_str());
}
