/*
 * Turns the command line into an exportq_options or an exit status. The loop only notes which
 * modes were asked for; conflicts and operands are judged after it, so help or version ends the
 * run with 0 even when conflicting modes precede it.
 */
#include "options.h"

#include <getopt.h>

namespace {

const char version_text[] = "Velmora 2.2beta46";

void usage(FILE *to, const char *program_name)
{
  fprintf(to, "Usage: %s [-adehv]\n", program_name);
  fprintf(to, "       [--all] [--directories] [--exports]\n");
  fprintf(to, "       [--no-headers] [--help] [--version] [host]\n");
}

}  // namespace

int exportq_parse(int argc, char **argv, exportq_options *opts, FILE *out,
                  FILE *err)
{
  const char *program_name = argv[0];
  int all_mode = 0, dir_mode = 0, export_mode = 0;
  const struct option longopts[] = {
      {"all", no_argument, nullptr, 'a'},
      {"directories", no_argument, nullptr, 'd'},
      {"exports", no_argument, nullptr, 'e'},
      {"no-headers", no_argument, &opts->show_headers, 0},
      {"version", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0;  // a full restart of getopt, for callers that parse twice
  int c;
  while ((c = getopt_long(argc, argv, "adehv", longopts, nullptr)) != -1) {
    switch (c) {
      case 'a':
        all_mode = 1;
        break;
      case 'd':
        dir_mode = 1;
        break;
      case 'e':
        export_mode = 1;
        break;
      case 0:
        break;
      case 'h':
        usage(out, program_name);
        return 0;
      case 'v':
        fprintf(out, "%s\n", version_text);
        return 0;
      default:
        usage(err, program_name);
        return 1;
    }
  }
  // Each flag is 0 or 1 however often its option came: "-a -a" gives 1 and passes, "-a -d" gives 2
  // and fails.
  int modes = all_mode + dir_mode + export_mode;
  if (modes > 1) {
    fprintf(err, "%s: only one of -a, -d or -e is allowed\n", program_name);
    return 1;
  }
  opts->mode = all_mode      ? EXPORTQ_ALL
               : dir_mode    ? EXPORTQ_DIRS
               : export_mode ? EXPORTQ_EXPORTS
                             : EXPORTQ_HOSTS;
  // Operands have been moved behind the options by now, so "srv -e" leaves optind at 2 of 3, one
  // operand.
  if (argc - optind > 1) {
    fprintf(err, "%s: only one hostname is allowed\n", program_name);
    return 1;
  }
  opts->server = optind < argc ? argv[optind] : nullptr;
  return -1;
}
