#include <gtest/gtest.h>

#include "kh/module.h"
#include "kh_alloc.h"
#include "kh_log.h"
#include "lzwppp.h"
#include "lzwppp_testutil.h"

namespace {

typedef std::vector<std::pair<unsigned, int>> code_list;

// A packet: sequence number, then the codes.
bytes packet(unsigned seq, const code_list &codes)
{
  bytes p = {(unsigned char)(seq >> 8), (unsigned char)seq};
  bytes c = pack_codes(codes);
  p.insert(p.end(), c.begin(), c.end());
  return p;
}

class Decompress : public ::testing::Test {
 protected:
  void SetUp() override
  {
    live = kh_alloc_live_blocks();
    rx = bsd_ready(12, false);
    ASSERT_NE(rx, nullptr);
    kh_log_clear();
  }
  void TearDown() override
  {
    bsd_free(rx);
    EXPECT_EQ(kh_alloc_live_blocks(), live);
  }
  // The log without the line every call makes.
  std::string messages()
  {
    std::string out;
    for (const kh_log_line &l : kh_log_lines()) {
      if (l.text != "<7>bsd_decompress called") out += l.text + "\n";
    }
    return out;
  }
  struct bsd_state *rx = nullptr;
  long live = 0;
};

}  // namespace

TEST_F(Decompress, ShortAndMissingInput)
{
  packet_result r = decompress_packet(rx, {0x00}, 16);
  EXPECT_EQ(r.result, DECOMP_BAD_PACKET);
  EXPECT_EQ(rx->seqno, 0);
  EXPECT_EQ(kh_log_text(), "<7>bsd_decompress called\n");

  kh_log_clear();
  struct sk_buff *b = kh_skb_alloc(4);
  EXPECT_EQ(bsd_decompress(rx, nullptr, b, nullptr), DECOMP_BAD_PACKET);
  EXPECT_EQ(bsd_decompress(rx, b, nullptr, nullptr), DECOMP_BAD_PACKET);
  kh_skb_free(b);
  EXPECT_EQ(kh_log_text(),
            "<7>bsd_decompress called\n"
            "<3>bsd_decompress called with NULL parameter\n"
            "<7>bsd_decompress called\n"
            "<3>bsd_decompress called with NULL parameter\n");

  r = decompress_packet(rx, {0x00, 0x00}, 16);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.out, bytes{0x00});
  EXPECT_EQ(rx->seqno, 1);
  EXPECT_EQ(rx->packed_packets, 1u);
  EXPECT_EQ(rx->plain_packets, 1u);
}

TEST_F(Decompress, SequenceNumbers)
{
  for (unsigned seq = 0; seq < 5; seq++)
    ASSERT_EQ(decompress_packet(rx, packet(seq, {}), 4).result, 1);
  kh_log_clear();
  EXPECT_EQ(decompress_packet(rx, packet(6, {{0x21, 9}}), 16).result,
            DECOMP_BAD_PACKET);
  EXPECT_EQ(messages(), "<7>bsd_decomp0: bad sequence # 6, expected 5\n");
  EXPECT_EQ(rx->seqno, 5);
  EXPECT_EQ(decompress_packet(rx, packet(5, {{0x21, 9}}), 16).result, 2);

  // The number wraps from 65535 to 0.
  rx->seqno = 65535;
  EXPECT_EQ(decompress_packet(rx, packet(65535, {}), 4).result, 1);
  EXPECT_EQ(rx->seqno, 0);
  EXPECT_EQ(decompress_packet(rx, packet(0, {}), 4).result, 1);
}

// RFC 1977 packet format, the inverse of the compressor's empty-packet
// vector: the 9-bit code 0x21, then 7 one-bits that complete no code.
TEST_F(Decompress, EmptyPacketKnownAnswer)
{
  packet_result r = decompress_packet(rx, {0x00, 0x00, 0x10, 0xFF}, 16);
  EXPECT_EQ(r.result, 2);
  EXPECT_EQ(r.out, (bytes{0x00, 0x21}));
  EXPECT_EQ(rx->aged_out, 2u);
  EXPECT_EQ(rx->aged_in, 1u);
  EXPECT_EQ(rx->packed_bytes, 2u);
  EXPECT_EQ(rx->plain_bytes, 2u);
  EXPECT_EQ(messages(), "");
}

TEST_F(Decompress, CodesAboveMaxEnt)
{
  // RFC 1977 LZW rule: the first code of a packet must be known.
  packet_result r = decompress_packet(rx, packet(0, {{257, 9}}), 16);
  EXPECT_EQ(r.result, DECOMP_CORRUPT);
  EXPECT_EQ(messages(),
            "<7>bsd_decomp0: bad code 0x101 oldcode=0x100 "
            "<7>max_ent=0x100 skb->Len=1 seqno=1\n");
  EXPECT_EQ(rx->seqno, 1);
  EXPECT_EQ(rx->packed_packets, 0u);

  // The code being defined (one above) is the previous string followed by
  // its own first byte; two above is let through the same way.
  for (unsigned code : {257u, 258u}) {
    SCOPED_TRACE(code);
    rx->seqno = 0;
    bsd_reset(rx, 0, nullptr, 0, nullptr);
    r = decompress_packet(rx, packet(0, {{'a', 9}, {code, 9}}), 16);
    EXPECT_EQ(r.result, 4);
    EXPECT_EQ(r.out, (bytes{0, 'a', 'a', 'a'}));
    EXPECT_EQ(rx->max_ent, 257u);
    EXPECT_EQ(rx->lens[257], 2);
  }
  // Three above is refused.
  kh_log_clear();
  bsd_reset(rx, 0, nullptr, 0, nullptr);
  r = decompress_packet(rx, packet(0, {{'a', 9}, {259, 9}}), 16);
  EXPECT_EQ(r.result, DECOMP_CORRUPT);
  EXPECT_EQ(r.out, (bytes{0, 'a'}));  // what was decoded before the fault
  EXPECT_EQ(messages(),
            "<7>bsd_decomp0: bad code 0x103 oldcode=0x61 "
            "<7>max_ent=0x100 skb->Len=2 seqno=1\n");
}

TEST_F(Decompress, ClearCode)
{
  ASSERT_EQ(decompress_packet(rx, packet(0, {{'a', 9}, {'b', 9}, {'c', 9}}), 16)
                .result,
            4);
  ASSERT_EQ(rx->max_ent, 258u);
  // CLEAR completed by the last byte: cleared, the output so far returned.
  packet_result r =
      decompress_packet(rx, packet(1, {{'x', 9}, {BSD_CLEAR, 9}}), 16);
  EXPECT_EQ(r.result, 2);
  EXPECT_EQ(r.out, (bytes{0, 'x'}));
  EXPECT_EQ(rx->max_ent, 256u);
  EXPECT_EQ(rx->aged_in, 0u);
  EXPECT_EQ(rx->packed_packets, 2u);
  EXPECT_EQ(messages(), "");

  // CLEAR with another byte after it.
  ASSERT_EQ(decompress_packet(rx, packet(2, {{'a', 9}, {'b', 9}}), 16).result,
            3);
  bytes p = packet(3, {{'x', 9}, {BSD_CLEAR, 9}});
  p.push_back(0xFF);
  kh_log_clear();
  r = decompress_packet(rx, p, 16);
  EXPECT_EQ(r.result, DECOMP_CORRUPT);
  EXPECT_EQ(messages(), "<7>bsd_decomp0: bad CLEAR\n");
  EXPECT_EQ(rx->max_ent, 257u);  // not cleared
}

TEST_F(Decompress, OutputRoom)
{
  struct bsd_state *tx = bsd_ready(12, true);
  ASSERT_NE(tx, nullptr);
  bytes data = to_bytes("abababababababab");
  packet_result c = compress_packet(tx, data, 0x21);
  ASSERT_GT(c.result, 0);
  size_t need = data.size() + 2;

  for (long room : {(long)need, (long)need - 1, 0L}) {
    SCOPED_TRACE(room);
    struct bsd_state *fresh = bsd_ready(12, false);
    ASSERT_NE(fresh, nullptr);
    kh_log_clear();
    packet_result r = decompress_packet(fresh, c.out, (size_t)room);
    std::string msgs = messages();
    if (room == (long)need) {
      EXPECT_EQ(r.result, (int)need);
      EXPECT_EQ(msgs, "");
    } else if (room == 0) {
      EXPECT_EQ(r.result, DECOMP_NO_ROOM);
      EXPECT_TRUE(r.out.empty());
      EXPECT_EQ(fresh->seqno, 1);
      EXPECT_EQ(fresh->aged_out, c.out.size() - 2);
      EXPECT_EQ(msgs, "");
    } else {
      EXPECT_EQ(r.result, DECOMP_CORRUPT);
      EXPECT_EQ(msgs.rfind("<7>bsd_decomp0: ran out of mru\n<7>  len=", 0), 0u)
          << msgs;
    }
    bsd_free(fresh);
  }
  // The exact second line: 'ab' repeated, the last code is "bab" (0x105)
  // with nothing left after it; 14 bytes were written before it.
  struct bsd_state *fresh = bsd_ready(12, false);
  kh_log_clear();
  decompress_packet(fresh, c.out, need - 1);
  EXPECT_EQ(messages(),
            "<7>bsd_decomp0: ran out of mru\n"
            "<7>  len=0, finchar=0x105, codelen=4,skblen=14\n");
  bsd_free(fresh);
  bsd_free(tx);
}

TEST_F(Decompress, WidensWhenItAdds511)
{
  struct bsd_state *tx = bsd_ready(10, true);
  struct bsd_state *r10 = bsd_ready(10, false);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(r10, nullptr);
  bytes data;
  for (int i = 0; i < 300; i++) data.push_back((unsigned char)(i * 37 % 256));
  packet_result c = compress_packet(tx, data, 0x21, 600);
  packet_result d = decompress_packet(r10, c.out, 600);
  ASSERT_EQ(d.result, (int)data.size() + 2);
  EXPECT_EQ(bytes(d.out.begin() + 2, d.out.end()), data);
  EXPECT_EQ(r10->code_bits, 10);
  EXPECT_EQ(r10->max_ent, tx->max_ent);
  bsd_free(tx);
  bsd_free(r10);
}

TEST_F(Decompress, BrokenChains)
{
  // The chains are broken by hand here, behind the back of the index
  // (whose kept strings only a real add or clear changes): the walk by
  // the dictionary alone.
  struct dict_index *aid = rx->index;
  rx->index = nullptr;
  struct restore {
    struct bsd_state *db;
    struct dict_index *aid;
    ~restore()
    {
      db->index = aid;
    }
  } restore_aid{rx, aid};
  ASSERT_EQ(decompress_packet(rx, packet(0, {{'a', 9}, {'b', 9}}), 16).result,
            3);
  ASSERT_EQ(rx->max_ent, 257u);  // 257 = "ab"
  u16 slot = rx->dict[257].cptr;

  // A length too short for the chain.
  rx->lens[257] = 1;
  kh_log_clear();
  bytes in1 = packet(1, {{257, 9}});
  struct sk_buff *in = kh_skb_from(in1.data(), in1.size());
  struct sk_buff *out = kh_skb_alloc(16);
  memset(out->head, 0xEE, 16);
  packet_result r = {bsd_decompress(rx, in, out, nullptr), {}};
  EXPECT_EQ(r.result, DECOMP_CORRUPT);
  // The room the walk never reached is 0, not what the buffer held.
  EXPECT_EQ(bytes(out->data, out->data + out->len), (bytes{0, 0}));
  kh_skb_free(in);
  kh_skb_free(out);
  EXPECT_EQ(
      messages(),
      "<3>bsd_decomp0: fell off end of chain "
      "<3>0x101 at 0x101 by 0x" +
          [&] {
            char b[16];
            snprintf(b, sizeof b, "%x", slot);
            return std::string(b);
          }() +
          ", max_ent=0x101\n");

  // A slot that no longer holds the code.
  rx->lens[257] = 2;
  rx->dict[slot].codem1 = 300;
  kh_log_clear();
  r = decompress_packet(rx, packet(2, {{257, 9}}), 16);
  EXPECT_EQ(r.result, DECOMP_CORRUPT);
  char want[200];
  snprintf(want, sizeof want,
           "<3>bsd_decomp0: bad code chain 0x101 finchar=0x101 "
           "<3>oldcode=0x100 cptr=0x%x codem1=0x12c\n",
           slot);
  EXPECT_EQ(messages(), want);

  // A length too long: reported, and the bytes the walk did not reach are
  // zero instead of whatever the buffer held.
  rx->dict[slot].codem1 = 256;
  rx->lens[257] = 5;
  kh_log_clear();
  in = kh_skb_from(packet(3, {{257, 9}}).data(), 4);
  out = kh_skb_alloc(16);
  memset(out->head, 0xEE, 16);
  EXPECT_EQ(bsd_decompress(rx, in, out, nullptr), 6);
  EXPECT_EQ(bytes(out->data, out->data + out->len),
            (bytes{0, 0, 0, 0, 'a', 'b'}));
  kh_skb_free(in);
  kh_skb_free(out);
  EXPECT_EQ(messages(),
            "<3>bsd_decomp0: short by 3 after code 0x101, max_ent=0x101\n");
}

TEST_F(Decompress, PeerShouldHaveClearedNamesThePacket)
{
  // A receive state whose ratio test clears at this packet: full, and the
  // ratio far below the last one.
  static const struct {
    unsigned seq;
    const char *msg;
  } cases[] = {
      {41, "<7>bsd_decomp0: peer should have cleared dictionary on 41\n"},
      {65535, "<7>bsd_decomp0: peer should have cleared dictionary on 65535\n"},
  };
  for (const auto &c : cases) {
    bsd_reset(rx, 0, nullptr, 0, nullptr);
    rx->seqno = (u16)c.seq;
    rx->max_ent = rx->code_limit;
    rx->code_bits = 12;
    rx->aged_in = 10000;
    rx->aged_out = 100;
    rx->ratio = 1u << 30;
    kh_log_clear();
    EXPECT_EQ(decompress_packet(rx, packet(c.seq, {}), 4).result, 1);
    EXPECT_EQ(messages(), c.msg);
    EXPECT_EQ(rx->max_ent, 256u);
  }
}
