/*
 * Turns exportq's command line into an exportq_options. exportq_parse builds getopt_long's two
 * tables from the modes table and the fixed options, notes which modes were given, and checks them
 * against each other and against -4 before it takes the operand. Mode conflicts are judged after
 * the whole line is read, so -h or -v met on the way ends the run first.
 */
#include "options.h"

#include <getopt.h>

#include <string>

namespace {

const char version_text[] = "Velmora 2.2beta46";

void usage(FILE *to, const char *program_name)
{
  fprintf(to, "Usage: %s [-adehv4]\n", program_name);
  fprintf(to, "       [--all] [--directories] [--exports] [--nfs4]\n");
  fprintf(to, "       [--no-headers] [--json] [--help] [--version] [host]\n");
}

const int nfs4_option = '4';

}  // namespace

int exportq_parse(int argc, char **argv, exportq_options *opts, FILE *out,
                  FILE *err)
{
  const char *program_name = argv[0];
  // The modes' options in the table's order, then the rest.
  struct option longopts[exportq_mode_count + 6];
  std::string shortopts;
  int n = 0;
  for (int i = 0; i < exportq_mode_count; i++) {
    const exportq_mode_row &r = exportq_modes[i];
    // A row with option 0 gets no switch, so n may fall behind i.
    if (r.option == 0) continue;
    shortopts += r.option;
    longopts[n++] = {r.long_name, no_argument, nullptr, r.option};
  }
  shortopts += "hv4";
  // With a flag pointer getopt_long stores the last field there and returns 0, which case 0 below
  // accepts.
  longopts[n++] = {"no-headers", no_argument, &opts->show_headers, 0};
  longopts[n++] = {"nfs4", no_argument, nullptr, nfs4_option};
  longopts[n++] = {"json", no_argument, &opts->json, 1};
  longopts[n++] = {"version", no_argument, nullptr, 'v'};
  longopts[n++] = {"help", no_argument, nullptr, 'h'};
  // The zero entry ends the table; with the five fixed options it accounts for the 6 in the
  // array's size.
  longopts[n] = {nullptr, 0, nullptr, 0};

  bool given[exportq_mode_count] = {};
  optind = 0;  // a full restart of getopt, for callers that parse twice
  int c;
  while ((c = getopt_long(argc, argv, shortopts.c_str(), longopts, nullptr)) !=
         -1) {
    // Modes are marked, not counted, so -a -a --all is still one mode.
    if (const exportq_mode_row *r = exportq_mode_by_option(c)) {
      given[r->mode] = true;
      continue;
    }
    switch (c) {
      case 0:
        break;
      case nfs4_option:
        opts->nfs4_only = 1;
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
  int modes = 0;
  opts->mode = EXPORTQ_HOSTS;
  for (int m = 0; m < exportq_mode_count; m++)
    if (given[m]) {
      modes++;
      opts->mode = static_cast<exportq_mode>(m);
    }
  // Tested before -4, so -4 -d -e gets this message.
  if (modes > 1) {
    fprintf(err, "%s: only one of -a, -d or -e is allowed\n", program_name);
    return 1;
  }
  if (opts->nfs4_only) {
    if (modes == 1 && opts->mode != EXPORTQ_EXPORTS) {
      fprintf(err, "%s: -4 lists exports; it goes with no other mode\n",
              program_name);
      return 1;
    }
    opts->mode = EXPORTQ_EXPORTS;
  }
  if (argc - optind > 1) {
    fprintf(err, "%s: only one hostname is allowed\n", program_name);
    return 1;
  }
  opts->server = optind < argc ? argv[optind] : nullptr;
  return -1;
}
