// The dictionary's bounded accessors, and its index, which only speeds up
// what the dictionary says.  On the receive side, a state with its index
// and one without (the plain walk over the dictionary alone) must give the
// same results, bytes, messages and dictionary for the same traffic, good
// or corrupt, through fills, clears and width growth.  On the transmit
// side, whose strings live in the index alone, the compressor must code
// every packet as the dictionary does.
#include "lzwppp_dict.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "kh_alloc.h"
#include "kh_log.h"
#include "lzwppp_testutil.h"

namespace {

struct outcome {
  int result;
  bytes out;
  std::string log;
};

// Decompresses into a buffer whose bytes start as a known pattern, so
// that bytes a failed walk leaves unwritten compare equal too.
outcome decompress_logged(struct bsd_state *rx, const bytes &packet)
{
  kh_log_clear();
  struct sk_buff *in = kh_skb_from(packet.data(), packet.size());
  struct sk_buff *out = kh_skb_alloc(1600 + 3);
  memset(out->head, 0xA5, 1600 + 3);
  outcome o;
  o.result = bsd_decompress(rx, in, out, nullptr);
  o.out.assign(out->data, out->data + out->len);
  o.log = kh_log_text();
  kh_skb_free(in);
  kh_skb_free(out);
  return o;
}

void expect_same_counts(const struct bsd_state *a, const struct bsd_state *b,
                        long step)
{
  ASSERT_EQ(a->max_ent, b->max_ent) << step;
  ASSERT_EQ(a->code_bits, b->code_bits) << step;
  ASSERT_EQ(a->seqno, b->seqno) << step;
  ASSERT_EQ(a->aged_in, b->aged_in) << step;
  ASSERT_EQ(a->aged_out, b->aged_out) << step;
  ASSERT_EQ(a->ratio, b->ratio) << step;
  ASSERT_EQ(a->packed_packets, b->packed_packets) << step;
  ASSERT_EQ(a->packed_bytes, b->packed_bytes) << step;
  ASSERT_EQ(a->incomp_bytes, b->incomp_bytes) << step;
}

void expect_same_state(const struct bsd_state *a, const struct bsd_state *b,
                       long step)
{
  expect_same_counts(a, b, step);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(memcmp(a->lens, b->lens, (a->code_limit + 1) * sizeof *a->lens), 0)
      << step;
  for (u32 s = 0; s < a->hash_size; s++) {
    ASSERT_EQ(a->dict[s].codem1, b->dict[s].codem1) << step << " slot " << s;
    ASSERT_EQ(a->dict[s].cptr, b->dict[s].cptr) << step << " slot " << s;
    // Keys of slots never filled hold whatever the memory held.
    if (a->dict[s].codem1 != BSD_EMPTY) {
      ASSERT_EQ(a->dict[s].key, b->dict[s].key) << step << " slot " << s;
    }
  }
}

// Random bytes, text of a few words, or one passage sent again and again
// (its strings grow by a byte each time: long strings, beyond a code's own
// place and until the room for them runs out).
bytes some_packet(std::mt19937 &rng, bool passage_only = false)
{
  static const char *const words[] = {"link ", "the ",    "packet ",    "of ",
                                      "data ", "frame\n", "dictionary "};
  static const std::string passage = "link 0";
  size_t size = rng() % 1601;
  bytes p;
  switch (passage_only ? 1 : rng() % 5) {
    case 0:
      while (p.size() < size) p.push_back((unsigned char)rng());
      break;
    case 1:
      while (p.size() < size)
        p.push_back((unsigned char)passage[p.size() % passage.size()]);
      break;
    default:
      while (p.size() < size)
        for (const char *c = words[rng() % 7]; *c && p.size() < size; c++)
          p.push_back((unsigned char)*c);
  }
  return p;
}

class DictIndex : public ::testing::TestWithParam<int> {};

class Dict : public lzwppp_balanced {};

}  // namespace

// On a state of width 9 (codes up to 511, 5003 slots): the first and the
// last entry of each array are reached; one past the last, and an index
// that went negative, are logged and give entry 0.
TEST_F(Dict, BoundedAccessors)
{
  struct bsd_state *db = bsd_ready(9, false);
  ASSERT_NE(db, nullptr);
  const dict_arrays a = bsd_dict_arrays(db);
  static const struct {
    bool lens;  // lens_ptr, else dict_ptr
    int index;
    int entry;
    const char *log;
  } cases[] = {
      {true, 0, 0, ""},
      {true, 511, 511, ""},
      {true, 512, 0, "<7><9>ppp: lens_ptr(512) > max\n"},
      {true, -1, 0, "<7><9>ppp: lens_ptr(-1) > max\n"},
      {false, 0, 0, ""},
      {false, 5002, 5002, ""},
      {false, 5003, 0, "<7><9>ppp: dict_ptr(5003) > max\n"},
      {false, -1, 0, "<7><9>ppp: dict_ptr(-1) > max\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.lens ? "lens_ptr " : "dict_ptr ") << c.index);
    kh_log_clear();
    if (c.lens)
      EXPECT_EQ(lens_ptr(a, (u32)c.index), &db->lens[c.entry]);
    else
      EXPECT_EQ(dict_ptr(a, (u32)c.index), &db->dict[c.entry]);
    EXPECT_EQ(kh_log_text(), c.log);
  }
  bsd_free(db);
}

TEST_P(DictIndex, WalkMatchesThePlainWalk)
{
  int width = GetParam();
  long live = kh_alloc_live_blocks();
  struct bsd_state *tx = bsd_ready(width, true);
  struct bsd_state *fast = bsd_ready(width, false);
  struct bsd_state *plain = bsd_ready(width, false);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(fast->index, nullptr);
  struct dict_index *aid = plain->index;
  plain->index = nullptr;  // the walk by the dictionary alone

  std::mt19937 rng(31u * (unsigned)width);
  long corrupt = 0, failed = 0, clears = 0, widest = 0;
  // How far the kept strings went: some longer than their place, and the
  // spill area full (strings walked for want of room).
  u32 spilled_most = 0;
  long spill_full = 0;
  for (long i = 0; i < 1200; i++) {
    if (i % 500 == 499) {
      // As the host does after an error: both ends start over.
      bsd_reset(tx, 0, nullptr, 0, nullptr);
      bsd_reset(fast, 0, nullptr, 0, nullptr);
      bsd_reset(plain, 0, nullptr, 0, nullptr);
    }
    // After each reset, the passage alone for a while, so that its strings
    // grow long on an empty dictionary.
    bytes data = some_packet(rng, i % 500 < 20);
    bool full = tx->max_ent == tx->code_limit;
    packet_result c = compress_packet(tx, data, 0x21);
    if (full && tx->max_ent == 256) clears++;
    if (tx->code_bits == width) widest++;
    if (c.result <= 0) {
      incomp_packet(fast, data, 0x21);
      incomp_packet(plain, data, 0x21);
    } else {
      bytes sent = c.out;
      // Now and then damage the codes: a flipped bit, a byte cut off, or
      // a code of the peer's repeated; the sequence number stays.
      if (sent.size() > 3 && rng() % 6 == 0) {
        corrupt++;
        switch (rng() % 3) {
          case 0:
            sent[2 + rng() % (sent.size() - 2)] ^=
                (unsigned char)(1 << rng() % 8);
            break;
          case 1:
            sent.pop_back();
            break;
          default:
            sent.insert(sent.begin() + 2, sent.begin() + 2, sent.begin() + 4);
        }
      }
      outcome f = decompress_logged(fast, sent);
      outcome p = decompress_logged(plain, sent);
      ASSERT_EQ(f.result, p.result) << i;
      ASSERT_EQ(f.out, p.out) << i;
      ASSERT_EQ(f.log, p.log) << i;
      if (f.result < 0) failed++;
    }
    expect_same_state(fast, plain, i);
    if (HasFatalFailure()) return;
    const struct dict_index *x = fast->index;
    if (x->spill_used > spilled_most) spilled_most = x->spill_used;
    if (x->spill_size - x->spill_used < 64) spill_full++;
  }
  // The traffic reached what it is meant to cover.
  EXPECT_GT(corrupt, 50);
  EXPECT_GT(failed, 0);
  EXPECT_GT(clears, 0);
  EXPECT_GT(widest, 0);
  EXPECT_GT(spilled_most, 0u);
  if (width == 9) {
    EXPECT_GT(spill_full, 0);
  }
  plain->index = aid;
  bsd_free(tx);
  bsd_free(fast);
  bsd_free(plain);
  EXPECT_EQ(kh_alloc_live_blocks(), live);
}

TEST_P(DictIndex, CompressorTableCodesAsTheDictionary)
{
  int width = GetParam();
  long live = kh_alloc_live_blocks();
  // A receive state compresses by its dictionary alone.
  struct bsd_state *tx = bsd_ready(width, true);
  struct bsd_state *dict = bsd_ready(width, false);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(dict, nullptr);
  std::mt19937 rng(7u * (unsigned)width);
  long clears = 0, widest = 0, packed = 0;
  for (long i = 0; i < 3000; i++) {
    if (i % 1000 == 999) {
      bsd_reset(tx, 0, nullptr, 0, nullptr);
      bsd_reset(dict, 0, nullptr, 0, nullptr);
    }
    bytes data = some_packet(rng);
    int proto = 0x21 + 2 * (int)(rng() % 109);
    bool full = tx->max_ent == tx->code_limit;
    packet_result t = compress_packet(tx, data, proto);
    packet_result d = compress_packet(dict, data, proto);
    ASSERT_EQ(t.result, d.result) << i;
    ASSERT_EQ(t.out, d.out) << i;
    expect_same_counts(tx, dict, i);
    if (HasFatalFailure()) return;
    if (full && tx->max_ent == 256) clears++;
    if (tx->code_bits == width) widest++;
    if (t.result > 0) packed++;
  }
  EXPECT_GT(clears, 0);
  EXPECT_GT(widest, 0);
  EXPECT_GT(packed, 100);
  bsd_free(tx);
  bsd_free(dict);
  EXPECT_EQ(kh_alloc_live_blocks(), live);
}

INSTANTIATE_TEST_SUITE_P(Widths, DictIndex, ::testing::Values(9, 12, 15));

TEST(DictIndexStamps, StringsFromBeforeSixteenMillionClearsStayGone)
{
  // The compressor's table tells the strings of the last clear by a stamp
  // that runs out after 2^24 clears; the strings added at the first stamp
  // must not come back when it comes round again.
  bytes data(600);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = (unsigned char)("abcabcabd"[i % 9]);
  struct bsd_state *tx = bsd_ready(9, true);
  struct bsd_state *fresh = bsd_ready(9, true);
  ASSERT_NE(tx, nullptr);
  ASSERT_NE(fresh, nullptr);
  compress_packet(tx, data, 0x21);
  for (long i = 0; i < (1l << 24) - 1; i++)
    bsd_reset(tx, 0, nullptr, 0, nullptr);
  bsd_reset(fresh, 0, nullptr, 0, nullptr);
  EXPECT_EQ(compress_packet(tx, data, 0x21).out,
            compress_packet(fresh, data, 0x21).out);
  bsd_free(tx);
  bsd_free(fresh);
}
