/*
 * Tells a capture from a plain file by its first four bytes and hands the packets found in either
 * to a callback, one at a time. lzwpkt_read opens a path and passes the stream to
 * lzwpkt_read_stream, which puts the bytes it peeked at back in front through a replay stream.
 * From there read_capture unwraps frames with lzwpkt_frame_to_ppp, or read_cut slices the bytes by
 * size. One packet object is reused for the whole run, so the callback must copy what it wants to
 * keep.
 */
#include "lzwpkt_input.h"

#include <errno.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <string.h>

namespace {

// Link types as the capture file names them.
enum {
  LINK_NULL = 0,
  LINK_ETHERNET = 1,
  // Raw IP is 12 on most systems, 14 on OpenBSD and 101 in capture files; all three numbers are
  // accepted.
  LINK_RAW_OLD = 12,
  LINK_RAW_OPENBSD = 14,
  LINK_RAW = 101,
  LINK_LINUX_SLL = 113,
  LINK_IPV4 = 228,
  LINK_IPV6 = 229,
};

int from_ethertype(unsigned type, const unsigned char *ip, size_t len,
                   lzwpkt_packet *out)
{
  if (type == 0x0800)
    out->proto = LZWPKT_IPV4;
  else if (type == 0x86DD)
    out->proto = LZWPKT_IPV6;
  else
    return 0;
  out->data.assign(ip, ip + len);
  return 1;
}

// For link types whose header names no usable type: the high four bits of the first byte decide,
// so 0x45 means IPv4.
int from_version(const unsigned char *ip, size_t len, lzwpkt_packet *out)
{
  if (len == 0) return 0;
  unsigned version = ip[0] >> 4;
  if (version == 4) return from_ethertype(0x0800, ip, len, out);
  if (version == 6) return from_ethertype(0x86DD, ip, len, out);
  return 0;
}

unsigned be16(const unsigned char *p)
{
  return (unsigned)p[0] << 8 | p[1];
}

}  // namespace

int lzwpkt_frame_to_ppp(int linktype, const unsigned char *f, size_t len,
                        lzwpkt_packet *out)
{
  switch (linktype) {
    case LINK_ETHERNET: {
      size_t at = 12;
      if (len < at + 2) return 0;
      unsigned type = be16(f + at);
      // Each tag pushes the real type four bytes on: with one tag it sits at 16 and the IP packet
      // starts at 18. The length is tested again per tag, as the capture may end inside one.
      while (type == 0x8100 || type == 0x88A8) {  // VLAN tags
        at += 4;
        if (len < at + 2) return 0;
        type = be16(f + at);
      }
      at += 2;
      return from_ethertype(type, f + at, len - at, out);
    }
    case LINK_LINUX_SLL:
      if (len < 16) return 0;
      return from_ethertype(be16(f + 14), f + 16, len - 16, out);
    case LINK_NULL: {
      if (len < 4) return 0;
      // The address family, in the byte order of the capturing host.
      unsigned family = f[0] | f[1] | f[2] | f[3];
      // The OR gives the same small number in either order: 02 00 00 00 and 00 00 00 02 both give
      // 2. IPv6 has a different number on different systems, so from_version settles which
      // protocol it is.
      if (family != 2 && family != 24 && family != 28 && family != 30 &&
          family != 10)
        return 0;
      return from_version(f + 4, len - 4, out);
    }
    case LINK_RAW_OLD:
    case LINK_RAW_OPENBSD:
    case LINK_RAW:
    case LINK_IPV4:
    case LINK_IPV6:
      return from_version(f, len, out);
    default:
      return 0;
  }
}

bool lzwpkt_is_capture(const unsigned char *h, size_t len)
{
  if (len < 4) return false;
  static const unsigned char magics[][4] = {
      {0xd4, 0xc3, 0xb2, 0xa1}, {0xa1, 0xb2, 0xc3, 0xd4},  // microseconds
      {0x4d, 0x3c, 0xb2, 0xa1}, {0xa1, 0xb2, 0x3c, 0x4d},  // nanoseconds
      {0x0a, 0x0d, 0x0d, 0x0a},                            // pcapng
  };
  for (const auto &m : magics) {
    if (memcmp(h, m, 4) == 0) return true;
  }
  return false;
}

namespace {

// The stream again from its start, the head already read from it
// included, so that a pipe can be told apart as a capture and then read as
// one.  Closing it leaves the stream under it open.
struct replay {
  FILE *under;
  unsigned char head[4];
  size_t len, at;
};

ssize_t replay_read(void *cookie, char *buf, size_t size)
{
  auto *r = (replay *)cookie;
  size_t got = 0;
  while (r->at < r->len && got < size) buf[got++] = (char)r->head[r->at++];
  if (got < size) {
    size_t n = fread(buf + got, 1, size - got, r->under);
    // Bytes already copied are returned first; an error is reported only when there is nothing to
    // hand over.
    if (n == 0 && got == 0 && ferror(r->under)) return -1;
    got += n;
  }
  return (ssize_t)got;
}

int replay_close(void *)
{
  return 0;
}

int read_capture(FILE *f, int (*each)(void *, const lzwpkt_packet &), void *ctx,
                 long *skipped, std::string *err)
{
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  // On success the capture owns f and closes it.
  pcap_t *cap = pcap_fopen_offline(f, errbuf);
  if (cap == nullptr) {
    *err = errbuf;
    fclose(f);
    return -1;
  }
  int linktype = pcap_datalink(cap);
  struct pcap_pkthdr *hdr;
  const u_char *frame;
  lzwpkt_packet p;
  int r;
  while ((r = pcap_next_ex(cap, &hdr, &frame)) == 1) {
    if (lzwpkt_frame_to_ppp(linktype, frame, hdr->caplen, &p) == 0) {
      (*skipped)++;
      continue;
    }
    // r is still 1 after this break, so an early stop returns 0 like a normal end.
    if (each(ctx, p) != 0) break;
  }
  if (r == PCAP_ERROR) {
    *err = pcap_geterr(cap);
    // The error text lives inside cap, so it is copied before this call.
    pcap_close(cap);
    return -1;
  }
  pcap_close(cap);
  return 0;
}

int read_cut(FILE *f, const lzwpkt_input &opts,
             int (*each)(void *, const lzwpkt_packet &), void *ctx,
             std::string *err)
{
  lzwpkt_packet p;
  p.proto = opts.proto;
  // With size 1500, 3200 bytes give packets of 1500, 1500 and 200; 3000 bytes give two, and the
  // empty third read ends the loop without an empty packet.
  for (;;) {
    p.data.resize(opts.size);
    size_t n = fread(p.data.data(), 1, opts.size, f);
    if (n == 0) break;
    p.data.resize(n);
    if (each(ctx, p) != 0) return 0;
    if (n < opts.size) break;
  }
  if (ferror(f)) {
    *err = strerror(errno);
    return -1;
  }
  return 0;
}

}  // namespace

int lzwpkt_read_stream(FILE *in, const lzwpkt_input &opts,
                       int (*each)(void *ctx, const lzwpkt_packet &p),
                       void *ctx, long *skipped, std::string *err)
{
  *skipped = 0;
  replay *r = new replay{in, {}, 0, 0};
  r->len = fread(r->head, 1, sizeof r->head, in);
  if (r->len < sizeof r->head && ferror(in)) {
    *err = strerror(errno);
    delete r;
    return -1;
  }
  bool capture = lzwpkt_is_capture(r->head, r->len);
  FILE *f = fopencookie(r, "rb", {replay_read, nullptr, nullptr, replay_close});
  if (f == nullptr) {
    *err = strerror(errno);
    delete r;
    return -1;
  }
  int result;
  if (capture) {
    result = read_capture(f, each, ctx, skipped, err);
  } else {
    result = read_cut(f, opts, each, ctx, err);
    // read_capture closes f itself on both of its paths; read_cut does not.
    fclose(f);
  }
  // f reads through r, so r may go only after f is closed.
  delete r;
  return result;
}

int lzwpkt_read(const std::string &path, const lzwpkt_input &opts,
                int (*each)(void *ctx, const lzwpkt_packet &p), void *ctx,
                long *skipped, std::string *err)
{
  *skipped = 0;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *err = strerror(errno);
    return -1;
  }
  int r = lzwpkt_read_stream(f, opts, each, ctx, skipped, err);
  fclose(f);
  return r;
}
