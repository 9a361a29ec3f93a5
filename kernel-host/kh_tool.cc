/*
 * Gives the command-line tools one way to end: text is written and flushed with failures turned
 * into status 1, and option errors are named with the usage after them. It also picks the default
 * module path by looking beside the running executable first.
 */
#include "kh_tool.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

int kh_tool_write(FILE *out, const std::string &text, const char *prog,
                  FILE *err)
{
  // Cleared so that a stale value is not reported as the reason; if the failure sets none, EIO
  // stands in.
  errno = 0;
  size_t put = fwrite(text.data(), 1, text.size(), out);
  if (fflush(out) == 0 && put == text.size() && !ferror(out)) return 0;
  fprintf(err, "%s: write error: %s\n", prog,
          strerror(errno != 0 ? errno : EIO));
  return 1;
}

int kh_tool_bad_option(int got, char **argv, const char *prog,
                       const std::string &usage, FILE *err)
{
  if (got == ':')
    fprintf(err, "%s: option '-%c' needs an argument\n", prog, optopt);
  else if (optopt != 0)
    fprintf(err, "%s: unknown option '-%c'\n", prog, optopt);
  else
    fprintf(err, "%s: unknown option '%s'\n", prog, argv[optind - 1]);
  fputs(usage.c_str(), err);
  return 1;
}

std::string kh_tool_default_module(const char *file, const char *installed)
{
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    // readlink adds no NUL, so the string is built from the returned length.
    std::string beside(self, static_cast<size_t>(n));
    // Keeps the slash: "/b/tool" becomes "/b/", ready for the file name.
    beside.erase(beside.rfind('/') + 1);
    beside += file;
    if (access(beside.c_str(), R_OK) == 0) return beside;
  }
  return installed;
}
