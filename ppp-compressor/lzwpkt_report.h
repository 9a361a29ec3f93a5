// What lzwpkt reports after a run: both states' bsd_stats, the ratio, the
// share sent uncompressed and the count restored, as the text a reader
// reads or as one JSON object a script reads.  Both forms carry the same
// figures.
#ifndef LZWPKT_REPORT_H
#define LZWPKT_REPORT_H

#include <string>

#include "kh/isdn_ppp.h"

struct lzwpkt_link;

struct lzwpkt_report {
  long packets = 0;
  int width = 0;
  long skipped = 0;  // captured frames without an IP packet
  struct comp_stats tx = {}, rx = {};
  unsigned long long bytes_in = 0;    // data plus the protocol byte
  unsigned long long bytes_sent = 0;  // what went out on the link
  long uncompressed = 0;              // packets sent as they were
  long identical = 0;                 // packets restored identical
};

// The figures of a link after its run (lzwpkt_link_stats for the states).
lzwpkt_report lzwpkt_report_of(lzwpkt_link *l, long skipped, int width);

// bytes_in / bytes_sent, 0 when nothing was sent.
double lzwpkt_report_ratio(const lzwpkt_report &r);
// The share of packets sent uncompressed, in percent; 0 without packets.
double lzwpkt_report_uncompressed_percent(const lzwpkt_report &r);

// The report as lines of text, the bsd_stats as a table.
std::string lzwpkt_report_text(const lzwpkt_report &r);

// The report as one JSON object on one line, ended by a newline: the
// counts as integers, the ratio and the share as numbers with six
// decimals, the states' counters as objects "transmit" and "receive".
std::string lzwpkt_report_json(const lzwpkt_report &r);

#endif
