/*
 * Turns radioctl's argument words into a radioctl_options and converts the values a user writes.
 * radioctl_read_options lets getopt_long take the options, then hands the index of the first word
 * left to read_commands, which takes leading NAME=VALUE words as parameters and the rest as
 * commands. radioctl_command_args decides there whether a command takes the next word with it. The
 * port is converted while the options are read, but a command's argument stays text:
 * radioctl_parse_freq needs the band, which an earlier command may have changed.
 */
#include "radioctl_args.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "kh_tool.h"

namespace {

const char usage_text[] =
    "usage: %s [-k] [-s STATIONS] [-m MODULE] [-c PORT] [NAME=VALUE...] "
    "COMMAND...\n"
    "       %s --help | --version\n"
    "  -s STATIONS  the stations the simulated card receives\n"
    "  -m MODULE    the tunerdrv module to load (a bare name: from the\n"
    "               module directory)\n"
    "  -c PORT      the card's base port (default 0x330)\n"
    "  -k           show every kernel log line on standard error, not only errors\n"
    "  NAME=VALUE   module parameters, e.g. io=0x332\n"
    "commands:\n"
    "  info            the module's description and parameter\n"
    "  caps            the device's capabilities\n"
    "  band fm|am      select the band\n"
    "  tune FREQ       tune: MHz on FM (99.5), kHz on AM (1010)\n"
    "  show            frequency, signal, stereo, RDS and MBS, audio\n"
    "  mute, unmute    switch the audio off or on\n"
    "  rds COUNT       read up to COUNT RDS bytes (waits up to 10 s) as hex\n"
    "  wait SECONDS    let time pass\n";

// The commands after the options and parameters, each with its argument,
// into o->commands.  Returns 0; returns 1 after a message on err.
int read_commands(int argc, char **argv, int i, radioctl_options *o, FILE *err)
{
  // Parameters end at the first word without '='. In "a=1 info tune x=1" the last word is
  // therefore tune's argument and no parameter.
  for (; i < argc && strchr(argv[i], '='); i++) o->params.push_back(argv[i]);
  while (i < argc) {
    radioctl_command c{argv[i++], ""};
    int args = radioctl_command_args(c.name);
    if (args < 0) {
      fprintf(err, "%s: unknown command '%s'\n", o->prog, c.name.c_str());
      return 1;
    }
    if (args == 1) {
      if (i >= argc) {
        fprintf(err, "%s: %s needs an argument\n", o->prog, c.name.c_str());
        return 1;
      }
      // Taken as it stands, even when it is a command's name: "tune show" gives tune the argument
      // "show".
      c.arg = argv[i++];
    }
    o->commands.push_back(c);
  }
  // Parameters alone ask for nothing, so "io=0x332" by itself gets the full usage and status 1.
  if (o->commands.empty()) {
    fputs(radioctl_usage(o->prog).c_str(), err);
    return 1;
  }
  return 0;
}

}  // namespace

std::string radioctl_usage(const char *prog, bool brief)
{
  // The first call measures the text; prog is passed twice because usage_text holds two %s.
  int n = snprintf(nullptr, 0, usage_text, prog, prog);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra 1 lets snprintf put its terminating null on the string's own; without it the last
  // character would be lost.
  snprintf(text.data(), text.size() + 1, usage_text, prog, prog);
  if (brief) {
    // The second newline ends the "--help | --version" line, and erasing from just after it keeps
    // that newline.
    size_t second = text.find('\n', text.find('\n') + 1);
    text.erase(second + 1);
  }
  return text;
}

int radioctl_command_args(const std::string &name)
{
  // A command added here also needs its line in usage_text, which is kept by hand.
  static const struct {
    const char *name;
    int args;
  } table[] = {{"info", 0},   {"caps", 0}, {"band", 1},
               {"tune", 1},   {"show", 0}, {"mute", 0},
               {"unmute", 0}, {"rds", 1},  {"wait", 1}};
  for (auto &t : table)
    if (name == t.name) return t.args;
  return -1;
}

bool radioctl_parse_count(const std::string &text, long max, long *out)
{
  char *end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  // strtol gives 0 without an error for "", hence the test for empty text; errno catches a number
  // too large for a long.
  if (text.empty() || *end || errno || v < 0 || v > max) return false;
  *out = v;
  return true;
}

bool radioctl_parse_port(const char *text, unsigned long *out)
{
  // strtoul would take blanks and a sign, and "-65535" wrap round to 1.
  if (*text < '0' || *text > '9') return false;
  char *end = nullptr;
  errno = 0;
  // Base 0 reads the prefix, so "816" and "0x330" name the same port.
  unsigned long v = strtoul(text, &end, 0);
  if (*end || errno || v > 0xFFFE) return false;
  *out = v;
  return true;
}

int radioctl_parse_freq(const char *text, int band, unsigned long *out)
{
  const char *p = text;
  unsigned long whole = 0, frac = 0;
  int digits = 0, decimals = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) {
    whole = whole * 10 + static_cast<unsigned long>(*p - '0');
    // Tested after each digit, so a long row of digits is refused before whole can wrap round.
    if (whole > 1000000) return -1;
  }
  // On AM the point is left unread, and so is a fourth decimal on FM; the test for leftover text
  // below then refuses "1010.5" and "99.1234".
  if (*p == '.' && band == 0) {
    for (p++; *p >= '0' && *p <= '9' && decimals < 3; p++, decimals++)
      frac = frac * 10 + static_cast<unsigned long>(*p - '0');
    if (decimals == 0) return -1;
  }
  if (digits == 0 || *p) return -1;
  if (band == 1) {
    *out = whole * 16;
    return 0;
  }
  // Scales the fraction to thousandths: the 5 of "99.5" becomes 500, so khz is 99500 and the
  // result (1592000 + 500) / 1000 = 1592. The 500 rounds to the nearest unit.
  for (; decimals < 3; decimals++) frac *= 10;
  unsigned long khz = whole * 1000 + frac;
  *out = (khz * 16 + 500) / 1000;
  return 0;
}

int radioctl_read_options(int argc, char **argv, radioctl_options *o, FILE *out,
                          FILE *err)
{
  const char *prog = o->prog;
  static const struct option longopts[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  int opt;
  // 0, not 1: a scan that stopped inside a word such as "-hk" must not
  // carry on into this command line.
  optind = 0;
  opterr = 0;
  // The '+' ends the scan at the first word that is no option, so a "-k" after a command is not
  // taken as one. The ':' tells a missing argument from an unknown option, and opterr 0 keeps
  // getopt from printing messages of its own.
  while ((opt = getopt_long(argc, argv, "+:hks:m:c:", longopts, nullptr)) !=
         -1) {
    switch (opt) {
      case 'h':
        // Help decides the run at once; words after it are not checked.
        return kh_tool_write(out, radioctl_usage(prog), prog, err);
      case 'V':
        return kh_tool_write(
            out,
            std::string(prog) + " (quellar-tools) " + RADIOCTL_VERSION "\n",
            prog, err);
      case 'k':
        o->kernel_log = true;
        break;
      case 's':
        o->stations_path = optarg;
        break;
      case 'm':
        o->module = optarg;
        break;
      case 'c':
        if (!radioctl_parse_port(optarg, &o->port)) {
          fprintf(err, "%s: -c: '%s' is no port\n", prog, optarg);
          return 1;
        }
        break;
      default:
        return kh_tool_bad_option(opt, argv, prog, radioctl_usage(prog, true),
                                  err);
    }
  }
  // Success becomes -1 because 0 already means that help or the version was written and the run is
  // over.
  return read_commands(argc, argv, optind, o, err) != 0 ? 1 : -1;
}
