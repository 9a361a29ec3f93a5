#include "lzwpkt.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kh_isdn_ppp.h"
#include "kh_loader.h"
#include "kh_log.h"
#include "lzwpkt_input.h"
#include "lzwpkt_link.h"

namespace {

const char usage_text[] =
    "usage: %s [-w WIDTH] [-m MODULE] [-s SIZE] [-p PROTO] [-o FILE] "
    "[-c LEVEL] FILE\n"
    "  -w WIDTH   code width, 9 to 15 (default 12)\n"
    "  -m MODULE  the module object to load (default %s)\n"
    "  -s SIZE    packet size for a file that is no capture (default 1500)\n"
    "  -p PROTO   PPP protocol for such packets, odd, 0x21 to 0xf9 "
    "(default 0x21)\n"
    "  -o FILE    write the restored packets' data to FILE\n"
    "  -c LEVEL   show kernel log lines of level below LEVEL (default 4)\n";

bool parse_number(const char *text, long lo, long hi, long *value)
{
  char *end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 0);
  if (*text == '\0' || *end != '\0' || errno != 0 || v < lo || v > hi)
    return false;
  *value = v;
  return true;
}

struct run_ctx {
  lzwpkt_link *link;
  std::string fault;
};

int each_packet(void *ctx, const lzwpkt_packet &p)
{
  auto *run = (run_ctx *)ctx;
  return lzwpkt_link_packet(run->link, p, &run->fault) != 0;
}

void report(FILE *out, const lzwpkt_link &l, long skipped, int width,
            const struct comp_stats &tx, const struct comp_stats &rx)
{
  fprintf(out, "packets: %ld, width %d", l.packets, width);
  if (skipped > 0)
    fprintf(out, ", %ld frames without an IP packet skipped", skipped);
  fprintf(out, "\n%-16s %12s %12s\n", "bsd_stats", "transmit", "receive");
  const struct {
    const char *name;
    u32 comp_stats::*field;
  } rows[] = {
      {"plain_bytes", &comp_stats::plain_bytes},
      {"plain_packets", &comp_stats::plain_packets},
      {"packed_bytes", &comp_stats::packed_bytes},
      {"packed_packets", &comp_stats::packed_packets},
      {"incomp_bytes", &comp_stats::incomp_bytes},
      {"incomp_packets", &comp_stats::incomp_packets},
      {"aged_in", &comp_stats::aged_in},
      {"aged_out", &comp_stats::aged_out},
  };
  for (const auto &row : rows)
    fprintf(out, "%-16s %12u %12u\n", row.name, tx.*row.field,
            rx.*row.field);
  double ratio = l.bytes_sent ? (double)l.bytes_in / (double)l.bytes_sent : 0;
  fprintf(out, "compression ratio: %.3f (%llu bytes in, %llu bytes sent)\n",
          ratio, l.bytes_in, l.bytes_sent);
  fprintf(out, "sent uncompressed: %ld of %ld packets (%.1f%%)\n",
          l.uncompressed, l.packets,
          l.packets ? 100.0 * (double)l.uncompressed / (double)l.packets : 0);
  fprintf(out, "restored: %ld of %ld packets identical\n", l.identical,
          l.packets);
}

}  // namespace

int lzwpkt_main(int argc, char **argv, FILE *out, FILE *err,
                const char *default_module)
{
  const char *prog = argc > 0 ? argv[0] : "lzwpkt";
  long width = 12, level = 4;
  const char *module_path = default_module;
  const char *restored_path = nullptr;
  lzwpkt_input input;
  static const struct option longopts[] = {{"help", no_argument, 0, 'h'},
                                           {0, 0, 0, 0}};
  optind = 1;
  opterr = 0;
  int c;
  long v;
  while ((c = getopt_long(argc, argv, "w:m:s:p:o:c:h", longopts, nullptr)) !=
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
    case 'h':
      fprintf(out, usage_text, prog, default_module);
      return 0;
    default:
      fprintf(err, usage_text, prog, default_module);
      return 1;
    }
  }
  if (optind != argc - 1) {
    fprintf(err, usage_text, prog, default_module);
    return 1;
  }
  const char *path = argv[optind];

  fflush(err);
  kh_log_set_console((int)level, fileno(err));
  kh_log_set_capacity(100);  // two debugging lines a packet add up
  kh_loaded *mod = nullptr;
  std::string why;
  if (kh_module_load(module_path, {}, &mod, &why) != 0) {
    fprintf(err, "%s: cannot load %s: %s\n", prog, module_path, why.c_str());
    return 1;
  }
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
      if (lzwpkt_read(path, input, each_packet, &run, &skipped, &why) != 0) {
        fprintf(err, "%s: %s: %s\n", prog, path, why.c_str());
        status = 1;
      } else {
        struct comp_stats tx, rx;
        lzwpkt_link_stats(&link, &tx, &rx);
        report(out, link, skipped, (int)width, tx, rx);
        if (!run.fault.empty()) {
          fprintf(err, "%s: %s: %s\n", prog, path, run.fault.c_str());
          status = 1;
        }
      }
    }
    if (restored != nullptr && fclose(restored) != 0 && status == 0) {
      fprintf(err, "%s: %s: %s\n", prog, restored_path, strerror(errno));
      status = 1;
    }
    lzwpkt_link_close(&link);
  }
  if (kh_module_unload(mod, &why) != 0 || !why.empty()) {
    fprintf(err, "%s: %s\n", prog, why.c_str());
    status = 1;
  }
  return status;
}
