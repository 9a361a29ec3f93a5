/*
 * Runs one packet-compression trial from the command line: options are parsed first, then a kernel
 * module object is loaded, its BSD-Compress compressor looked up, a link opened on it, and the
 * input's packets fed through that link. Reading is driven by a callback, which hands each packet
 * to the link and keeps any fault text for later. A report built from the link's state goes to the
 * output stream. Order matters, since the compressor exists only while the module is loaded: look
 * up after loading, close the link before unloading. The result is 0 on success and 1 on failure.
 */
#include "lzwpkt.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kh_isdn_ppp.h"
#include "kh_loader.h"
#include "kh_log.h"
#include "kh_tool.h"
#include "lzwpkt_input.h"
#include "lzwpkt_link.h"
#include "lzwpkt_report.h"

namespace {

// A printf format: usage() fills the single %s with the default module, so a literal percent sign
// added here must be doubled.
const char usage_text[] =
    "  FILE       a packet capture, or a file cut into packets; - is "
    "standard input\n"
    "  -w WIDTH   code width, 9 to 15 (default 12)\n"
    "  -m MODULE  the module object to load (default %s; a bare name:\n"
    "             from the module directory)\n"
    "  -s SIZE    packet size for a file that is no capture (default 1500)\n"
    "  -p PROTO   PPP protocol for such packets, odd, 0x21 to 0xf9 "
    "(default 0x21)\n"
    "  -o FILE    write the restored packets' data to FILE\n"
    "  -c LEVEL   show kernel log lines of level below LEVEL (default 4)\n"
    "  --json     the report as one JSON object\n";

// Base 0 lets strtol take decimal, hex or octal, so "33", "0x21" and "041" all give 33. Empty
// text, trailing characters and values outside lo to hi are refused, and *value is then left
// unchanged.
bool parse_number(const char *text, long lo, long hi, long *value)
{
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale error would make a good number
  // look bad.
  errno = 0;
  long v = strtol(text, &end, 0);
  if (*text == '\0' || *end != '\0' || errno != 0 || v < lo || v > hi)
    return false;
  *value = v;
  return true;
}

// The link is borrowed, not owned. An empty fault means that no packet reported one.
struct run_ctx {
  lzwpkt_link *link;
  std::string fault;
};

int each_packet(void *ctx, const lzwpkt_packet &p)
{
  auto *run = (run_ctx *)ctx;
  return lzwpkt_link_packet(run->link, p, &run->fault) != 0;
}

std::string usage(const char *prog, const char *module, bool brief)
{
  std::string text = std::string("usage: ") + prog +
                     " [-w WIDTH] [-m MODULE] [-s SIZE] [-p PROTO] [-o FILE] "
                     "[-c LEVEL] [--json] FILE\n       " +
                     prog + " --help | --version\n";
  if (!brief) {
    // The first snprintf only measures; the second writes into a string of that length, its final
    // NUL landing on the string's own terminator.
    int n = snprintf(nullptr, 0, usage_text, module);
    std::string rest(n > 0 ? (size_t)n : 0, '\0');
    snprintf(rest.data(), rest.size() + 1, usage_text, module);
    text += rest;
  }
  return text;
}

}  // namespace

int lzwpkt_main(int argc, char **argv, FILE *in, FILE *out, FILE *err,
                const char *default_module)
{
  const char *prog = argc > 0 ? argv[0] : "lzwpkt";
  long width = 12, level = 4;
  const char *module_path = default_module;
  const char *restored_path = nullptr;
  bool json = false;
  lzwpkt_input input;
  static const struct option longopts[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"json", no_argument, nullptr, 'J'},
      {nullptr, 0, nullptr, 0}};
  // getopt keeps its position in globals, so resetting it lets this function run more than once in
  // a process. With opterr at 0, getopt prints nothing itself and messages go to err.
  optind = 1;
  opterr = 0;
  int c;
  long v;
  // The leading colon makes a missing argument come back as ':' instead of '?'; both reach the
  // default case.
  while ((c = getopt_long(argc, argv, ":w:m:s:p:o:c:h", longopts, nullptr)) !=
         -1) {
    switch (c) {
      case 'w':
        if (!parse_number(optarg, 9, 15, &width)) {
          fprintf(err, "%s: width '%s' is not 9 to 15\n", prog, optarg);
          return 1;
        }
        break;
      case 'm':
        module_path = optarg;
        break;
      case 's':
        if (!parse_number(optarg, 1, 65535, &v)) {
          fprintf(err, "%s: packet size '%s' is not 1 to 65535\n", prog,
                  optarg);
          return 1;
        }
        input.size = (size_t)v;
        break;
      case 'p':
        if (!parse_number(optarg, 0x21, 0xf9, &v) || !(v & 1)) {
          fprintf(err, "%s: protocol '%s' is not odd and 0x21 to 0xf9\n", prog,
                  optarg);
          return 1;
        }
        input.proto = (int)v;
        break;
      case 'o':
        restored_path = optarg;
        break;
      case 'c':
        if (!parse_number(optarg, 0, 8, &level)) {
          fprintf(err, "%s: log level '%s' is not 0 to 8\n", prog, optarg);
          return 1;
        }
        break;
      case 'J':
        json = true;
        break;
      case 'h':
        return kh_tool_write(out, usage(prog, default_module, false), prog,
                             err);
      case 'V':
        return kh_tool_write(
            out, std::string(prog) + " (quellar-tools) " + LZWPKT_VERSION "\n",
            prog, err);
      default:
        return kh_tool_bad_option(c, argv, prog,
                                  usage(prog, default_module, true), err);
    }
  }
  // Exactly one operand must remain: for "lzwpkt -w 12 FILE", argc is 4 and optind stops at 3.
  if (optind != argc - 1) {
    fputs(usage(prog, default_module, false).c_str(), err);
    return 1;
  }
  const char *path = argv[optind];
  bool from_stdin = strcmp(path, "-") == 0;
  const char *input_name = from_stdin ? "standard input" : path;

  fflush(err);
  kh_log_set_console((int)level, fileno(err));
  kh_log_set_capacity(100);  // two debugging lines a packet add up
  kh_loaded *mod = nullptr;
  std::string why;
  if (kh_module_load(kh_module_path(module_path), {}, &mod, &why) != 0) {
    fprintf(err, "%s: cannot load %s: %s\n", prog, module_path, why.c_str());
    return 1;
  }
  // From here failures set status instead of returning, so that the module is still unloaded.
  int status = 0;
  struct isdn_ppp_compressor *comp = kh_isdn_ppp_find(CCP_BSDCOMP);
  lzwpkt_link link;
  FILE *restored = nullptr;
  if (comp == nullptr) {
    fprintf(err, "%s: %s registered no BSD-Compress compressor\n", prog,
            module_path);
    status = 1;
  } else if (lzwpkt_link_open(&link, comp, (int)width, &why) != 0) {
    fprintf(err, "%s: %s\n", prog, why.c_str());
    status = 1;
  } else {
    if (restored_path != nullptr) {
      restored = fopen(restored_path, "wb");
      if (restored == nullptr) {
        fprintf(err, "%s: %s: %s\n", prog, restored_path, strerror(errno));
        status = 1;
      }
      link.restored = restored;
    }
    run_ctx run = {&link, ""};
    long skipped = 0;
    if (status == 0) {
      int r =
          from_stdin
              ? lzwpkt_read_stream(in, input, each_packet, &run, &skipped, &why)
              : lzwpkt_read(path, input, each_packet, &run, &skipped, &why);
      if (r != 0) {
        fprintf(err, "%s: %s: %s\n", prog, input_name, why.c_str());
        status = 1;
      } else {
        // The report is printed even when a packet left a fault; the fault then follows on err and
        // turns the status to 1.
        lzwpkt_report rep = lzwpkt_report_of(&link, skipped, (int)width);
        if (kh_tool_write(
                out, json ? lzwpkt_report_json(rep) : lzwpkt_report_text(rep),
                prog, err) != 0)
          status = 1;
        if (!run.fault.empty()) {
          fprintf(err, "%s: %s: %s\n", prog, input_name, run.fault.c_str());
          status = 1;
        }
      }
    }
    // A restored copy cut short by a full disk must not pass for whole.
    if (restored != nullptr) {
      // ferror can reveal an earlier write failure without setting errno, so errno starts at 0 and
      // EIO stands in when no cause is known.
      errno = 0;
      bool bad = fflush(restored) != 0 || ferror(restored);
      int e = errno != 0 ? errno : EIO;
      // fclose comes first in the test so that it runs even after a failed flush, whose error is
      // kept.
      if (fclose(restored) != 0 && !bad) {
        bad = true;
        e = errno;
      }
      if (bad && status == 0) {
        fprintf(err, "%s: %s: %s\n", prog, restored_path, strerror(e));
        status = 1;
      }
    }
    lzwpkt_link_close(&link);
  }
  if (kh_module_unload(mod, &why) != 0 || !why.empty()) {
    fprintf(err, "%s: %s\n", prog, why.c_str());
    status = 1;
  }
  return status;
}
