/*
 * Copies a finished link's counts and both states' statistics into a plain lzwpkt_report, then
 * formats that copy as text or JSON. lzwpkt_report_of is the one step that touches the link, so it
 * must run before the link is closed. Both formatters walk the same counters table and use the
 * same ratio and percentage functions, which keeps their figures in agreement.
 */
#include "lzwpkt_report.h"

#include <stdarg.h>
#include <stdio.h>

#include "lzwpkt_link.h"

namespace {

// Pairs each printed name with its field in comp_stats. The order here is the order of the text
// rows and of the JSON keys, and a new entry appears in both forms.
const struct {
  const char *name;
  u32 comp_stats::*field;
} counters[] = {
    {"plain_bytes", &comp_stats::plain_bytes},
    {"plain_packets", &comp_stats::plain_packets},
    {"packed_bytes", &comp_stats::packed_bytes},
    {"packed_packets", &comp_stats::packed_packets},
    {"incomp_bytes", &comp_stats::incomp_bytes},
    {"incomp_packets", &comp_stats::incomp_packets},
    {"aged_in", &comp_stats::aged_in},
    {"aged_out", &comp_stats::aged_out},
};

[[gnu::format(printf, 2, 3)]] void add(std::string *text, const char *fmt, ...)
{
  // One call appends at most 255 characters and drops the rest silently, so a longer piece must be
  // split over several calls.
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0)
    text->append(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

void add_state(std::string *text, const char *name, const comp_stats &s)
{
  add(text, "\"%s\":{", name);
  // Empty before the first counter and a comma after it, so the object has no trailing comma.
  const char *comma = "";
  for (const auto &c : counters) {
    add(text, "%s\"%s\":%u", comma, c.name, s.*c.field);
    comma = ",";
  }
  text->push_back('}');
}

}  // namespace

lzwpkt_report lzwpkt_report_of(lzwpkt_link *l, long skipped, int width)
{
  lzwpkt_report r;
  r.packets = l->packets;
  r.width = width;
  r.skipped = skipped;
  lzwpkt_link_stats(l, &r.tx, &r.rx);
  r.bytes_in = l->bytes_in;
  r.bytes_sent = l->bytes_sent;
  r.uncompressed = l->uncompressed;
  r.identical = l->identical;
  return r;
}

double lzwpkt_report_ratio(const lzwpkt_report &r)
{
  // For example, 3000 bytes in and 1200 sent give 2.5. The zero case also keeps NaN out of the
  // JSON, which has no way to write it.
  return r.bytes_sent ? (double)r.bytes_in / (double)r.bytes_sent : 0;
}

double lzwpkt_report_uncompressed_percent(const lzwpkt_report &r)
{
  return r.packets ? 100.0 * (double)r.uncompressed / (double)r.packets : 0;
}

std::string lzwpkt_report_text(const lzwpkt_report &r)
{
  std::string text;
  add(&text, "packets: %ld, width %d", r.packets, r.width);
  // The text mentions skipped frames only when there were some; the JSON carries the count even at
  // 0.
  if (r.skipped > 0)
    add(&text, ", %ld frames without an IP packet skipped", r.skipped);
  // The leading newline ends the packets line, whether or not the skipped part was added to it.
  add(&text, "\n%-16s %12s %12s\n", "bsd_stats", "transmit", "receive");
  for (const auto &c : counters)
    add(&text, "%-16s %12u %12u\n", c.name, r.tx.*c.field, r.rx.*c.field);
  add(&text, "compression ratio: %.3f (%llu bytes in, %llu bytes sent)\n",
      lzwpkt_report_ratio(r), r.bytes_in, r.bytes_sent);
  add(&text, "sent uncompressed: %ld of %ld packets (%.1f%%)\n", r.uncompressed,
      r.packets, lzwpkt_report_uncompressed_percent(r));
  add(&text, "restored: %ld of %ld packets identical\n", r.identical,
      r.packets);
  return text;
}

std::string lzwpkt_report_json(const lzwpkt_report &r)
{
  std::string text;
  add(&text, "{\"packets\":%ld,\"width\":%d,\"skipped_frames\":%ld,", r.packets,
      r.width, r.skipped);
  add_state(&text, "transmit", r.tx);
  text.push_back(',');
  add_state(&text, "receive", r.rx);
  add(&text,
      ",\"compression_ratio\":%.6f,\"bytes_in\":%llu,\"bytes_sent\":%llu,"
      "\"uncompressed_packets\":%ld,\"uncompressed_percent\":%.6f,"
      "\"restored_identical\":%ld}\n",
      lzwpkt_report_ratio(r), r.bytes_in, r.bytes_sent, r.uncompressed,
      lzwpkt_report_uncompressed_percent(r), r.identical);
  return text;
}
