// A transmit state and a receive state fed as a link feeds them: each
// packet compressed, then either decompressed (when it went out
// compressed) or passed through bsd_incomp (when it went out as it was).
// Every packet must come back exactly, and the two states must agree on
// everything the ratio test and the dictionary depend on, through fills,
// clears, width growth and sequence wraps.
#include <gtest/gtest.h>

#include <random>

#include "kh/module.h"
#include "kh_alloc.h"
#include "kh_log.h"
#include "lzwppp_testutil.h"

namespace {

enum kind { TEXT, BINARY, REPETITIVE, RANDOM, KINDS };

const char *const words[] = {
    "the",   "packet", "link",   "of",      "compression", "a",
    "data",  "PPP",    "to",     "control", "protocol",    "and",
    "is",    "frame",  "header", "in",      "dictionary",  "code",
    "width", "for",    "with",   "peer",    "state",       "byte",
};

bytes make_packet(std::mt19937 &rng, kind k, size_t size)
{
  bytes p;
  p.reserve(size);
  switch (k) {
    case TEXT:
      while (p.size() < size) {
        const char *w = words[rng() % (sizeof words / sizeof *words)];
        for (const char *c = w; *c && p.size() < size; c++)
          p.push_back((unsigned char)*c);
        if (p.size() < size) p.push_back(rng() % 9 == 0 ? '\n' : ' ');
      }
      break;
    case BINARY: {
      // Records of small little-endian numbers, as in headers and tables.
      unsigned counter = rng() % 1000;
      while (p.size() < size) {
        unsigned v = rng() % 4 == 0 ? (unsigned)rng() : counter++;
        for (int i = 0; i < 4 && p.size() < size; i++)
          p.push_back((unsigned char)(v >> (8 * i)));
      }
      break;
    }
    case REPETITIVE: {
      bytes unit(1 + rng() % 5);
      for (auto &b : unit) b = (unsigned char)rng();
      while (p.size() < size) p.push_back(unit[p.size() % unit.size()]);
      break;
    }
    default:
      while (p.size() < size) p.push_back((unsigned char)rng());
  }
  return p;
}

struct link_counts {
  long packets = 0;
  long compressed = 0;
  long clears = 0;               // the sender's ratio test cleared
  long clears_uncompressed = 0;  // ... on a packet then sent as it was
  long widest = 0;               // packets that ran at the full width
  long wraps = 0;
};

// Runs `count` packets through the pair; stops at the first fault.
void run_link(struct bsd_state *tx, struct bsd_state *rx, std::mt19937 &rng,
              long count, size_t max_size, link_counts *n)
{
  kind k = TEXT;
  for (long i = 0; i < count; i++) {
    if (rng() % 40 == 0) k = (kind)(rng() % KINDS);
    size_t size = rng() % (max_size + 1);
    bytes data = make_packet(rng, k, size);
    int proto = 0x21 + 2 * (int)(rng() % ((0xF9 - 0x21) / 2 + 1));
    long room = (long)size + (rng() % 3 == 0 ? (long)(rng() % 64) : 0);
    u32 full_before = tx->max_ent == tx->code_limit;
    u16 seq_before = tx->seqno;

    kh_log_clear();
    packet_result c = compress_packet(tx, data, proto, room);
    bool cleared = full_before && tx->max_ent == 256;
    if (c.result > 0) {
      packet_result d = decompress_packet(rx, c.out, 1600 + 3);
      ASSERT_EQ(d.result, (int)size + 2)
          << "packet " << i << " seq " << seq_before << "\n"
          << kh_log_text(3);
      ASSERT_EQ(d.out[0], 0);
      ASSERT_EQ(d.out[1], proto);
      ASSERT_TRUE(std::equal(data.begin(), data.end(), d.out.begin() + 2))
          << "packet " << i << " decoded wrong with a positive result";
      n->compressed++;
    } else {
      incomp_packet(rx, data, proto);
      if (cleared) n->clears_uncompressed++;
    }
    if (cleared) n->clears++;
    if (tx->code_bits == tx->max_bits) n->widest++;
    if (tx->seqno == 0) n->wraps++;
    n->packets++;
    ASSERT_EQ(kh_log_text(6), "") << "packet " << i;
    for (const kh_log_line &l : kh_log_lines())
      ASSERT_EQ(l.text.find("peer should have cleared"), std::string::npos)
          << "packet " << i;
    ASSERT_EQ(tx->seqno, rx->seqno);
    ASSERT_EQ(tx->max_ent, rx->max_ent) << "packet " << i;
    ASSERT_EQ(tx->code_bits, rx->code_bits) << "packet " << i;
    ASSERT_EQ(tx->aged_in, rx->aged_in) << "packet " << i;
    ASSERT_EQ(tx->aged_out, rx->aged_out) << "packet " << i;
    ASSERT_EQ(tx->ratio, rx->ratio) << "packet " << i;
    ASSERT_EQ(tx->checkpoint, rx->checkpoint) << "packet " << i;
  }
}

class RoundTrip : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(RoundTrip, RandomStreams)
{
  int width = GetParam();
  long usecount = __this_module.usecount;
  long live = kh_alloc_live_blocks();
  struct bsd_state *tx = bsd_ready(width, true, 1);
  struct bsd_state *rx = bsd_ready(width, false, 1);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(rx, nullptr);
  // Start near the end of the sequence space, so that it wraps.
  tx->seqno = rx->seqno = 65535 - 500;
  std::mt19937 rng(1977u * (unsigned)width);
  link_counts n;
  run_link(tx, rx, rng, 2500, 1600, &n);
  EXPECT_EQ(n.packets, 2500);
  EXPECT_GT(n.compressed, 500);
  EXPECT_GT(n.clears, 0);
  EXPECT_GT(n.clears_uncompressed, 0);
  if (width > 9) {
    EXPECT_GT(n.widest, 0);
  }
  EXPECT_EQ(n.wraps, 1);
  struct comp_stats ts, rs;
  bsd_stats(tx, &ts);
  bsd_stats(rx, &rs);
  EXPECT_EQ(ts.plain_packets, rs.plain_packets);
  EXPECT_EQ(ts.packed_packets, rs.packed_packets);
  EXPECT_EQ(ts.incomp_packets, rs.incomp_packets);
  EXPECT_EQ(ts.aged_out, rs.aged_out);
  bsd_free(tx);
  bsd_free(rx);
  EXPECT_EQ(__this_module.usecount, usecount);
  EXPECT_EQ(kh_alloc_live_blocks(), live);
}

INSTANTIATE_TEST_SUITE_P(Widths, RoundTrip, ::testing::Range(9, 16));

TEST(RoundTripLong, SequenceWrapsFromZero)
{
  struct bsd_state *tx = bsd_ready(9, true);
  struct bsd_state *rx = bsd_ready(9, false);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(rx, nullptr);
  std::mt19937 rng(65536);
  link_counts n;
  run_link(tx, rx, rng, 65536 + 300, 24, &n);
  EXPECT_EQ(n.wraps, 1);
  EXPECT_EQ(tx->seqno, 300);
  bsd_free(tx);
  bsd_free(rx);
}
