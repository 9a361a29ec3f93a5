// Compression: the protocol test, the packet format, the LZW rule, width
// growth, a full dictionary and its clear, and bsd_incomp moving a
// receive state as the compressor moves its own.
#include <gtest/gtest.h>
#include <stdio.h>

#include "kh/module.h"
#include "kh_alloc.h"
#include "kh_log.h"
#include "lzwppp.h"
#include "lzwppp_testutil.h"

namespace {

class Compress : public lzwppp_balanced {};

}  // namespace

TEST_F(Compress, RefusesProtocolsOutsideTheRange)
{
  struct bsd_state *db = bsd_ready(12, true);
  ASSERT_NE(db, nullptr);
  bytes data = to_bytes("abcabcabc");
  for (int proto : {0x20, 0x22, 0xFB, 0xFD, 0x00, 0x21 + 0x100, -1}) {
    SCOPED_TRACE(proto);
    kh_log_clear();
    packet_result r = compress_packet(db, data, proto, 32);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.out.empty());
    char want[64];
    snprintf(want, sizeof want, "<7>bsd_compress called with %x\n", proto);
    EXPECT_EQ(kh_log_text(), want);
  }
  EXPECT_EQ(db->seqno, 0);
  EXPECT_EQ(db->plain_packets, 0u);
  EXPECT_EQ(db->max_ent, 256u);
  for (int proto : {0x21, 0xF9}) {
    compress_packet(db, data, proto, 32);
  }
  EXPECT_EQ(db->seqno, 2);
  bsd_free(db);
}

// RFC 1977 packet format: the two-octet sequence number, most significant
// octet first, then the codes most significant bit first, the last octet
// padded with one-bits.  An empty packet is its protocol's code alone.
TEST_F(Compress, EmptyPacketKnownAnswer)
{
  struct bsd_state *db = bsd_ready(12, true);
  ASSERT_NE(db, nullptr);
  packet_result r = compress_packet(db, {}, 0x21, 16);
  EXPECT_EQ(r.result, 0);  // 4 bytes are not below 0
  EXPECT_EQ(r.out, (bytes{0x00, 0x00, 0x10, 0xFF}));
  EXPECT_EQ(db->incomp_packets, 1u);
  EXPECT_EQ(db->incomp_bytes, 1u);
  EXPECT_EQ(db->plain_packets, 1u);
  EXPECT_EQ(db->plain_bytes, 1u);
  EXPECT_EQ(db->packed_packets, 0u);
  EXPECT_EQ(db->seqno, 1);
  // The ratio counts the code stream the receiver gets: 9 bits, 2 bytes.
  EXPECT_EQ(db->aged_out, 2u);
  EXPECT_EQ(db->aged_in, 1u);
  r = compress_packet(db, {}, 0x21, 16);
  EXPECT_EQ(r.out, (bytes{0x00, 0x01, 0x10, 0xFF}));
  bsd_free(db);
}

// RFC 1977 LZW rule: each code not found adds (prefix, next character) as
// the next code, from 257 on, and a string is found again on its repeat.
TEST_F(Compress, RepeatsKnownAnswer)
{
  struct bsd_state *tx = bsd_ready(12, true);
  struct bsd_state *rx = bsd_ready(12, false);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(rx, nullptr);
  bytes data(10, 'a');
  packet_result r = compress_packet(tx, data, 0x21);
  // codes 0x21 'a' 258 259 260, all 9 bits
  bytes want = {0x00, 0x00, 0x10, 0x98, 0x60, 0x50, 0x38, 0x27};
  EXPECT_EQ(r.result, 8);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(tx->max_ent, 260u);
  EXPECT_EQ(tx->packed_packets, 1u);
  EXPECT_EQ(tx->packed_bytes, 8u);
  EXPECT_EQ(tx->aged_out, 6u);

  packet_result d = decompress_packet(rx, want, 64);
  bytes restored(12, 'a');
  restored[0] = 0x00;
  restored[1] = 0x21;
  EXPECT_EQ(d.result, 12);
  EXPECT_EQ(d.out, restored);
  // One code later than the sender, but the sender adds none after its
  // last code: the two agree at the end of every packet.
  EXPECT_EQ(rx->max_ent, 260u);
  EXPECT_EQ(rx->aged_out, tx->aged_out);
  EXPECT_EQ(rx->aged_in, tx->aged_in);
  EXPECT_EQ(rx->lens[259], 3);
  EXPECT_EQ(rx->lens[260], 4);
  bsd_free(tx);
  bsd_free(rx);
}

TEST_F(Compress, IncompMovesTheDictionaryAsCompressDoes)
{
  // The same packets through a transmit state, and through two receive
  // states: one compressing with an output buffer, one with none.
  struct bsd_state *tx = bsd_ready(10, true);
  struct bsd_state *out = bsd_ready(10, false);
  struct bsd_state *rx = bsd_ready(10, false);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(rx, nullptr);
  std::string text;
  for (int i = 0; i < 40; i++)
    text += "line " + std::to_string(i * 7919 % 1000) + " of the file\n";
  bytes data = to_bytes(text);
  for (int i = 0; i < 30; i++) {
    bytes piece(data.begin() + i * 17, data.begin() + i * 17 + 200);
    compress_packet(tx, piece, 0x21);
    compress_packet(out, piece, 0x21);
    kh_log_clear();
    incomp_packet(rx, piece, 0x21);
    EXPECT_EQ(kh_log_text(), "<7>bsd_compress called with 21\n");
    for (struct bsd_state *db : {tx, out}) {
      ASSERT_EQ(db->seqno, rx->seqno);
      ASSERT_EQ(db->max_ent, rx->max_ent);
      ASSERT_EQ(db->code_bits, rx->code_bits);
      ASSERT_EQ(db->aged_in, rx->aged_in);
      ASSERT_EQ(db->aged_out, rx->aged_out);  // the same count, output or not
    }
    // Keys of slots never filled hold whatever the memory held.
    for (u32 s = 0; s < rx->hash_size; s++) {
      ASSERT_EQ(out->dict[s].codem1, rx->dict[s].codem1) << s;
      ASSERT_EQ(out->dict[s].cptr, rx->dict[s].cptr) << s;
      if (out->dict[s].codem1 < out->max_ent) {
        ASSERT_EQ(out->dict[s].key, rx->dict[s].key) << s;
      }
    }
    ASSERT_EQ(memcmp(out->lens, rx->lens, 1024 * sizeof *rx->lens), 0);
  }
  EXPECT_EQ(rx->incomp_packets, 30u);  // always incompressible without output
  EXPECT_EQ(rx->packed_packets, 0u);
  // Each code's length is its string's: expand code 300 by hand.
  int len = 0;
  for (u32 code = 300; code > 255; len++)
    code = rx->dict[rx->dict[code].cptr].key & 0xffff;
  EXPECT_EQ(rx->lens[300], len + 1);
  bsd_free(tx);
  bsd_free(out);
  bsd_free(rx);
}

namespace {

// The codes of a packet read back at the widths given.
std::vector<unsigned> read_codes(const bytes &packet,
                                 const std::vector<int> &widths)
{
  std::vector<unsigned> codes;
  size_t bit = 16;
  for (int w : widths) {
    unsigned code = 0;
    for (int i = 0; i < w; i++, bit++)
      code = (code << 1) | ((packet[bit / 8] >> (7 - bit % 8)) & 1);
    codes.push_back(code);
  }
  return codes;
}

bytes counting(int from, int to)
{
  bytes b;
  for (int i = from; i <= to; i++) b.push_back((unsigned char)i);
  return b;
}

}  // namespace

TEST_F(Compress, WidthGrowth)
{
  // Every byte of 0..254 makes a new pair, so the packet adds 255 codes
  // and ends right after max_ent reached 511.
  struct bsd_state *db = bsd_ready(10, true);
  ASSERT_NE(db, nullptr);
  compress_packet(db, counting(0, 254), 0x21, 400);
  EXPECT_EQ(db->max_ent, 511u);
  EXPECT_EQ(db->code_bits, 10);  // widened with the receiver
  bsd_free(db);

  // One byte more: the code emitted after 511 was reached is still 9
  // bits, the last one 10.
  db = bsd_ready(10, true);
  ASSERT_NE(db, nullptr);
  packet_result r = compress_packet(db, counting(0, 255), 0x21, 400);
  EXPECT_EQ(r.out.size(), 2u + (256 * 9 + 10 + 7) / 8);
  std::vector<int> widths(256, 9);
  widths.push_back(10);
  std::vector<unsigned> codes = read_codes(r.out, widths);
  EXPECT_EQ(codes[0], 0x21u);
  for (unsigned i = 1; i < codes.size(); i++) ASSERT_EQ(codes[i], i - 1) << i;
  EXPECT_EQ(db->max_ent, 512u);
  EXPECT_EQ(db->code_bits, 10);
  bsd_free(db);

  // At width 9 the dictionary stops at 511 and never widens.
  db = bsd_ready(9, true);
  ASSERT_NE(db, nullptr);
  compress_packet(db, counting(0, 255), 0x21, 400);
  EXPECT_EQ(db->max_ent, 511u);
  EXPECT_EQ(db->code_bits, 9);
  compress_packet(db, counting(100, 200), 0x23, 400);
  EXPECT_EQ(db->max_ent, 511u);
  bsd_free(db);
}

TEST_F(Compress, FullDictionaryThenClearEndsThePacket)
{
  struct bsd_state *db = bsd_ready(9, true);
  ASSERT_NE(db, nullptr);
  compress_packet(db, counting(0, 255), 0x21, 400);
  ASSERT_EQ(db->max_ent, 511u);
  // Force the next ratio test to find the output outgrowing the input.
  db->checkpoint = 0;
  db->ratio = 300;
  packet_result r = compress_packet(db, bytes{0x05}, 0x21, 16);
  // 0x21 then 0x05 with the existing strings (the pair (0x21, 0) is 257,
  // (0x21, 5) is new but nothing can be added), then CLEAR.
  EXPECT_EQ(read_codes(r.out, {9, 9, 9}),
            (std::vector<unsigned>{0x21, 0x05, BSD_CLEAR}));
  EXPECT_EQ(db->max_ent, 256u);
  EXPECT_EQ(db->code_bits, 9);
  EXPECT_EQ(db->aged_in, 0u);
  bsd_free(db);
}
