// Where lzwpkt's packets come from: a packet capture (pcap or pcapng,
// read with libpcap), whose IPv4 and IPv6 packets become PPP packets of
// protocol 0x21 and 0x57, or any other file cut into packets of one size.
#ifndef LZWPKT_INPUT_H
#define LZWPKT_INPUT_H

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

struct lzwpkt_packet {
  int proto;  // PPP protocol number
  std::vector<unsigned char> data;
};

#define LZWPKT_IPV4 0x21
#define LZWPKT_IPV6 0x57

// The PPP packet inside one captured frame of the given link type
// (Ethernet with or without VLAN tags, raw IP, Linux cooked, BSD
// loopback).  Returns 1 and fills *out for an IPv4 or IPv6 packet, 0 for
// any other frame (ARP, a link type not known here, a frame cut short).
int lzwpkt_frame_to_ppp(int linktype, const unsigned char *frame, size_t caplen,
                        lzwpkt_packet *out);

// Whether the file starts like a capture (pcap in either byte order or
// resolution, or pcapng).
bool lzwpkt_is_capture(const unsigned char *head, size_t len);

struct lzwpkt_input {
  size_t size = 1500;  // packet size for a file that is no capture
  int proto = LZWPKT_IPV4;
};

// Calls each(ctx, packet) for every packet of the file, in order; stops
// early when each returns non-zero.  Returns 0, or -1 with the reason in
// *err (file unreadable, broken capture).  *skipped counts the captured
// frames that held no IP packet.
int lzwpkt_read(const std::string &path, const lzwpkt_input &opts,
                int (*each)(void *ctx, const lzwpkt_packet &p), void *ctx,
                long *skipped, std::string *err);

// The same for a stream read from where it stands (standard input, a
// pipe: nothing is read twice); in stays open.
int lzwpkt_read_stream(FILE *in, const lzwpkt_input &opts,
                       int (*each)(void *ctx, const lzwpkt_packet &p),
                       void *ctx, long *skipped, std::string *err);

#endif
