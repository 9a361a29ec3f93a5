// Helpers of the lzwppp tests: options, states and packets built the way
// the ISDN PPP layer builds them.
#ifndef LZWPPP_TESTUTIL_H
#define LZWPPP_TESTUTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kh/module.h"
#include "kh_alloc.h"
#include "kh_log.h"
#include "kh_skb.h"
#include "lzwppp.h"

typedef std::vector<unsigned char> bytes;

// A test that leaves the module's use count and the host's live memory as
// it found them, with the kernel log cleared before it.
class lzwppp_balanced : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kh_log_clear();
    usecount = __this_module.usecount;
    live = kh_alloc_live_blocks();
  }
  void TearDown() override
  {
    EXPECT_EQ(__this_module.usecount, usecount);
    EXPECT_EQ(kh_alloc_live_blocks(), live);
  }
  long usecount = 0;
  long live = 0;
};

inline struct comp_options bsd_option(int first_byte, bool transmit,
                                      int len = 1, int type = CCP_BSDCOMP)
{
  struct comp_options o = {};
  o.option_type = type;
  o.option_data[0] = (unsigned char)first_byte;
  o.option_len = len;
  o.direction_flags = transmit ? COMP_TRANSMIT : 0;
  return o;
}

// Returns a state of that width and direction, initialised; returns null
// when alloc or init fails.
inline struct bsd_state *bsd_ready(int width, bool transmit, int unit = 0)
{
  struct comp_options o = bsd_option(0x20 | width, transmit);
  auto *db = (struct bsd_state *)bsd_alloc(&o);
  if (db != nullptr && bsd_init(db, &o, unit) != 1) {
    bsd_free(db);
    db = nullptr;
  }
  return db;
}

struct packet_result {
  int result;
  bytes out;  // what the operation wrote in the output buffer
};

// bsd_compress of data with an output buffer of `room` bytes (by default
// the packet's length, the least the layer may give).
inline packet_result compress_packet(struct bsd_state *db, const bytes &data,
                                     int proto, long room = -1)
{
  struct sk_buff *in = kh_skb_from(data.data(), data.size());
  struct sk_buff *out = kh_skb_alloc(room < 0 ? data.size() : (size_t)room);
  packet_result r;
  r.result = bsd_compress(db, in, out, proto);
  r.out.assign(out->data, out->data + out->len);
  kh_skb_free(in);
  kh_skb_free(out);
  return r;
}

inline void incomp_packet(struct bsd_state *db, const bytes &data, int proto)
{
  struct sk_buff *in = kh_skb_from(data.data(), data.size());
  bsd_incomp(db, in, proto);
  kh_skb_free(in);
}

inline packet_result decompress_packet(struct bsd_state *db,
                                       const bytes &packet, size_t room)
{
  struct sk_buff *in = kh_skb_from(packet.data(), packet.size());
  struct sk_buff *out = kh_skb_alloc(room);
  packet_result r;
  r.result = bsd_decompress(db, in, out, nullptr);
  r.out.assign(out->data, out->data + out->len);
  kh_skb_free(in);
  kh_skb_free(out);
  return r;
}

inline bytes to_bytes(const std::string &s)
{
  return bytes(s.begin(), s.end());
}

// Codes packed most significant bit first, padded with one-bits.
inline bytes pack_codes(const std::vector<std::pair<unsigned, int>> &codes)
{
  bytes out;
  unsigned long long acc = 0;
  int nbits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | code;
    nbits += width;
    while (nbits >= 8) {
      out.push_back((unsigned char)(acc >> (nbits - 8)));
      nbits -= 8;
    }
  }
  if (nbits > 0)
    out.push_back((unsigned char)((acc << (8 - nbits)) | (0xff >> nbits)));
  return out;
}

#endif
