/*
 * Options are read in a single pass that returns early on the banner, the help or a bad option, so
 * words after that point are not examined; operands are looked at only once the options have run
 * out.
 */
#include "args.h"

#include <getopt.h>
#include <stdio.h>
#include <string.h>

static const char tripleidx_version[] = "1.3.7";

static void tripleidx_usage()
{
  fputs("usage: tripleidx -u|-h\n", stderr);
  fputs("       tripleidx --version\n", stderr);
}

bool tripleidx_args(int argc, char **argv, tripleidx_field *field,
                    const char **file, int *status)
{
  // Numbered above the range of a char, so that no short option, nor the '?' of an error, can
  // equal a long-only code.
  enum { OPT_VERSION = 256, OPT_HELP };
  static const option longopts[] = {
      {"users", no_argument, nullptr, 'u'},
      {"hosts", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, OPT_VERSION},
      {"help", no_argument, nullptr, OPT_HELP},
      {"usage", no_argument, nullptr, OPT_HELP},
      {nullptr, 0, nullptr, 0},
  };

  if (argc < 2) {
    tripleidx_usage();
    *status = 1;
    return false;
  }
  *field = TRIPLEIDX_USERS;
  optind = 0;  // a fresh scan, also when called again in one process
  int c;
  while ((c = getopt_long(argc, argv, "uh", longopts, nullptr)) != -1) {
    switch (c) {
      case 'u':
        *field = TRIPLEIDX_USERS;
        break;
      case 'h':
        *field = TRIPLEIDX_HOSTS;
        break;
      case OPT_VERSION:
        fprintf(stderr, "tripleidx - Quellar YP Server version %s\n",
                tripleidx_version);
        *status = 0;
        return false;
      case OPT_HELP:
        tripleidx_usage();
        *status = 0;
        return false;
      default:
        tripleidx_usage();
        *status = 1;
        return false;
    }
  }
  *file = nullptr;
  // Unless POSIXLY_CORRECT is set, getopt_long has moved the operands behind the options by now:
  // for "netgroup -h", optind is 2 and argv[2] is the file.
  if (optind < argc) {
    if (optind + 1 < argc) {
      fprintf(stderr, "%s: extra operand: %s\n", argv[0], argv[optind + 1]);
      tripleidx_usage();
      *status = 1;
      return false;
    }
    if (strcmp(argv[optind], "-") != 0) *file = argv[optind];
  }
  return true;
}
