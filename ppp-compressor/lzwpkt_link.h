// One PPP link through a BSD-Compress compressor: a transmit state that
// compresses each packet, and a receive state that restores the ones sent
// compressed and takes in the ones sent as they were, as the ISDN PPP
// layer drives them.
#ifndef LZWPKT_LINK_H
#define LZWPKT_LINK_H

#include <stdio.h>

#include <string>

#include "kh/isdn_ppp.h"
#include "lzwpkt_input.h"

struct lzwpkt_link {
  struct isdn_ppp_compressor *comp = nullptr;
  void *tx = nullptr;
  void *rx = nullptr;
  FILE *restored = nullptr;  // when set, each restored packet's data
  long packets = 0;
  long compressed = 0;
  long uncompressed = 0;
  long identical = 0;
  unsigned long long bytes_in = 0;    // data plus the protocol byte
  unsigned long long bytes_sent = 0;  // compressed output, or bytes_in
};

// Makes both states at that width.  0, or -1 with the reason in *err
// (the compressor refused the option or had no memory).
int lzwpkt_link_open(lzwpkt_link *l, struct isdn_ppp_compressor *comp,
                     int width, std::string *err);

// One packet through the link.  0, or -1 with the reason in *err when the
// receiver failed or restored other bytes; the states are then out of
// step and the link should be closed.
int lzwpkt_link_packet(lzwpkt_link *l, const lzwpkt_packet &p,
                       std::string *err);

// Both states' statistics.
void lzwpkt_link_stats(lzwpkt_link *l, struct comp_stats *tx,
                       struct comp_stats *rx);

// Releases both states.
void lzwpkt_link_close(lzwpkt_link *l);

#endif
