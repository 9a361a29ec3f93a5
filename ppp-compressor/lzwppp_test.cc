/*
 * Checks the compressor's entry points one call at a time: option screening, allocation, init, the
 * ratio test, reset, statistics and module registration. A state comes either from bsd_alloc,
 * followed by bsd_init where the test is about init, or from bsd_ready when the test needs one
 * that can run at once. Tests then set fields directly, make one call, and compare fields, results
 * and the exact log text. The log, the module use count and the allocator's failure setting are
 * shared by the tests, so a test that changes one in mid-course puts it back before the next
 * check.
 */
#include "lzwppp.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "kh/module.h"
#include "kh_alloc.h"
#include "kh_isdn_ppp.h"
#include "kh_log.h"
#include "lzwppp_testutil.h"

namespace {

// Gives lower-case hex without a 0x prefix, the form in which the driver's messages show
// addresses, so that expected log lines can be built by joining strings.
std::string hex_addr(const void *p)
{
  char buf[32];
  snprintf(buf, sizeof buf, "%lx", (unsigned long)p);
  return buf;
}

class Lzwppp : public lzwppp_balanced {};

}  // namespace

TEST_F(Lzwppp, OptionTest)
{
  // The option byte holds the version in its top three bits and the code width in the low five:
  // 0x2C is 001 01100, version 1 and width 12. The accepted rows cover both ends of the width
  // range, 9 and 15, and the rows after them each break one condition.
  static const struct {
    int byte, len, type;
    bool accepted;
  } cases[] = {
      {0x29, 1, 21, true},  {0x2C, 1, 21, true},  {0x2F, 1, 21, true},
      {0x30, 1, 21, false},  // width 16
      {0x28, 1, 21, false},  // width 8
      {0x4C, 1, 21, false},  // version 2
      {0x0C, 1, 21, false},  // version 0
      {0x2C, 2, 21, false}, {0x2C, 0, 21, false}, {0x2C, 1, 26, false},
  };
  for (const auto &c : cases) {
    for (bool transmit : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "byte 0x" << std::hex << c.byte << " len " << c.len
                   << " type " << std::dec << c.type);
      struct comp_options o = bsd_option(c.byte, transmit, c.len, c.type);
      void *db = bsd_alloc(&o);
      EXPECT_EQ(db != nullptr, c.accepted);
      // For the refused rows db is null here, so this also relies on bsd_free accepting null.
      bsd_free(db);
    }
  }
  EXPECT_EQ(kh_log_text(), "");  // refusals are silent
}

TEST_F(Lzwppp, AllocSizesByWidth)
{
  // The slot count stays at 5003 up to width 12, then grows so that it exceeds the number of
  // codes: 9001 slots for 8192 codes at width 13. The shift is the width less 8, but not below 4.
  static const struct {
    int width;
    u32 hash_size;
    int shift;
  } rows[] = {{9, 5003, 4},  {10, 5003, 4},  {11, 5003, 4}, {12, 5003, 4},
              {13, 9001, 5}, {14, 18013, 6}, {15, 35023, 7}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.width);
    struct comp_options tx = bsd_option(0x20 | row.width, true);
    struct comp_options rx = bsd_option(0x20 | row.width, false);
    auto *t = (struct bsd_state *)bsd_alloc(&tx);
    auto *r = (struct bsd_state *)bsd_alloc(&rx);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(r, nullptr);
    // Each successful bsd_alloc adds one to the module's use count, hence two for the pair.
    EXPECT_EQ(__this_module.usecount, usecount + 2);
    for (struct bsd_state *db : {t, r}) {
      EXPECT_EQ(db->hash_size, row.hash_size);
      EXPECT_EQ(db->hash_shift, row.shift);
      EXPECT_EQ(db->code_limit, (1u << row.width) - 1);
      EXPECT_EQ(db->max_bits, row.width);
      EXPECT_EQ(db->max_ent, 0u);  // the rest waits for bsd_init
      EXPECT_EQ(db->checkpoint, 0u);
      EXPECT_EQ(db->code_bits, 0);
      EXPECT_NE(db->index, nullptr);
    }
    EXPECT_EQ(t->transmit, 1);
    EXPECT_EQ(t->lens, nullptr);  // the transmit side never reads lengths
    EXPECT_EQ(t->dict, nullptr);  // nor slots: its strings are in its index
    EXPECT_NE(r->dict, nullptr);
    EXPECT_EQ(r->transmit, 0);
    EXPECT_NE(r->lens, nullptr);
    bsd_free(t);
    bsd_free(r);
  }
  bsd_free(nullptr);
}

TEST_F(Lzwppp, EveryOutOfMemoryPathLeavesTheUseCount)
{
  // Allocations: the record, then the transmit side's table of strings, or
  // the receive side's dictionary, lens and index.
  for (bool transmit : {true, false}) {
    for (int width : {9, 15}) {
      // These counts must follow bsd_alloc. If it made fewer allocations, the last pass of the
      // loop would get a state instead of null; if it made more, the success check after the loop
      // would fail.
      int calls = transmit ? 2 : 4;
      for (int n = 1; n <= calls; n++) {
        SCOPED_TRACE(::testing::Message()
                     << "transmit " << transmit << " width " << width
                     << " call " << n);
        struct comp_options o = bsd_option(0x20 | width, transmit);
        kh_alloc_fail_at(n);
        EXPECT_EQ(bsd_alloc(&o), nullptr);
        // Zero turns the forced failure off, so that it cannot hit a later allocation.
        kh_alloc_fail_at(0);
        EXPECT_EQ(__this_module.usecount, usecount);
        EXPECT_EQ(kh_alloc_live_blocks(), live);
      }
      kh_alloc_fail_at(calls + 1);  // one past the last: succeeds
      struct comp_options o = bsd_option(0x20 | width, transmit);
      void *db = bsd_alloc(&o);
      kh_alloc_fail_at(0);
      EXPECT_NE(db, nullptr);
      bsd_free(db);
    }
  }
  EXPECT_EQ(kh_log_text(), "");
}

TEST_F(Lzwppp, InitRefusals)
{
  struct comp_options rx12 = bsd_option(0x2C, false);
  auto *db = (struct bsd_state *)bsd_alloc(&rx12);
  ASSERT_NE(db, nullptr);

  EXPECT_EQ(bsd_init(nullptr, &rx12, 3), 0);
  EXPECT_EQ(kh_log_text(), "<3>isdn_bsd_init: [3] ERR, state 0 data " +
                               hex_addr(&rx12) + "\n");
  kh_log_clear();
  EXPECT_EQ(bsd_init(db, nullptr, 4), 0);
  EXPECT_EQ(kh_log_text(),
            "<3>isdn_bsd_init: [4] ERR, state " + hex_addr(db) + " data 0\n");

  // Each row reaches bsd_init on a state that was allocated properly, so the refusal comes from
  // the options alone. The message prints the option byte in decimal: 0x2D appears as 45.
  static const struct {
    int byte, len, type;
  } refused[] = {
      {0x2D, 1, 21},  // width other than the allocated one
      {0x4C, 1, 21},  // version 2
      {0x2C, 2, 21},
      {0x2C, 1, 26},
  };
  for (const auto &c : refused) {
    kh_log_clear();
    struct comp_options o = bsd_option(c.byte, false, c.len, c.type);
    EXPECT_EQ(bsd_init(db, &o, 0), 0);
    EXPECT_EQ(kh_log_text(), "<3>isdn_bsd: " + std::to_string(c.len) + " " +
                                 std::to_string(c.type) + " " +
                                 std::to_string(c.byte) + " 1 " +
                                 hex_addr(db->lens) + "\n");
  }
  // A receive state that has lost its length array is refused too.
  kh_log_clear();
  // The pointer is kept and put back so that bsd_free can release the array. The init that then
  // succeeds shows that the refusals left the state usable.
  u16 *lens = db->lens;
  db->lens = nullptr;
  EXPECT_EQ(bsd_init(db, &rx12, 0), 0);
  EXPECT_EQ(kh_log_text(), "<3>isdn_bsd: 1 21 44 1 0\n");
  db->lens = lens;
  EXPECT_EQ(bsd_init(db, &rx12, 0), 1);
  bsd_free(db);
}

TEST_F(Lzwppp, InitMakesAReadyState)
{
  struct comp_options o = bsd_option(0x2B, false);
  auto *db = (struct bsd_state *)bsd_alloc(&o);
  ASSERT_NE(db, nullptr);
  db->plain_packets = 7;  // counters survive a repeated init
  db->incomp_bytes = 9;
  EXPECT_EQ(bsd_init(db, &o, 0x1234), 1);
  // Only the low byte of the unit number is kept: 0x1234 becomes 0x34.
  EXPECT_EQ(db->unit, 0x34);
  EXPECT_EQ(db->verbose, 1);
  EXPECT_EQ(db->max_ent, 256u);
  EXPECT_EQ(db->code_bits, 9);
  EXPECT_EQ(db->seqno, 0);
  EXPECT_EQ(db->checkpoint, 10000u);
  EXPECT_EQ(db->plain_packets, 7u);
  EXPECT_EQ(db->incomp_bytes, 9u);
  // Codes 0 to 255 stand for single bytes and so have length 1. The rest, up to and including
  // code_limit (2047 at width 11), have no string yet.
  for (u32 i = 0; i <= db->code_limit; i++)
    ASSERT_EQ(db->lens[i], i < 256 ? 1 : 0) << i;
  for (u32 i = 0; i < db->hash_size; i++) {
    ASSERT_EQ(db->dict[i].codem1, BSD_EMPTY) << i;
    ASSERT_EQ(db->dict[i].cptr, 0) << i;
  }
  EXPECT_EQ(kh_log_text(), "");
  bsd_free(db);
}

TEST_F(Lzwppp, RatioCheck)
{
  // The ratio is aged_in * 256 / aged_out, so 30000 in and 10000 out give 768. It is worked out
  // only at the checkpoint and with a full dictionary, and a value below 256 or below the previous
  // ratio clears. Without a clear, the next checkpoint is aged_in + 10000. Ageing takes a quarter
  // off both counts first: 0x800000 becomes 0x600000.
  static const struct {
    const char *name;
    u32 aged_in, aged_out, checkpoint, ratio;
    bool full;
    int result;
    u32 ratio_after, checkpoint_after, aged_in_after, aged_out_after;
  } cases[] = {
      {"below the checkpoint", 9999, 10, 10000, 0, true, 0, 0, 10000, 9999, 10},
      {"at the checkpoint, not full", 10000, 10, 10000, 0, false, 0, 0, 20000,
       10000, 10},
      {"nothing out: ratio is aged_in * 256", 10000, 0, 10000, 2560000, true, 0,
       2560000, 20000, 10000, 0},
      {"nothing out, lower than before", 10000, 0, 10000, 2560001, true, 1, 0,
       10000, 0, 0},
      {"exactly 256 after 256 keeps", 10000, 10000, 10000, 256, true, 0, 256,
       20000, 10000, 10000},
      {"255 clears", 10000, 10040, 10000, 0, true, 1, 0, 10000, 0, 0},
      {"better ratio is kept", 30000, 10000, 20000, 512, true, 0, 768, 40000,
       30000, 10000},
      {"worse ratio clears", 30000, 10000, 20000, 769, true, 1, 0, 10000, 0, 0},
      {"ageing by a quarter", 0x800000, 0x100000, 0x7FFFFF, 0, false, 0, 0,
       0x600000 + 10000, 0x600000, 0xC0000},
      {"ageing on aged_out alone", 20000, 0x7FFFFF, 20000, 0, false, 0, 0,
       15000 + 10000, 15000, 0x7FFFFF - (0x7FFFFF >> 2)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    struct bsd_state *db = bsd_ready(12, true);
    ASSERT_NE(db, nullptr);
    db->aged_in = c.aged_in;
    db->aged_out = c.aged_out;
    db->checkpoint = c.checkpoint;
    db->ratio = c.ratio;
    db->max_ent = c.full ? db->code_limit : 300;
    // Set to the full width so that the return to 9 bits after a clear is visible.
    db->code_bits = 12;
    db->incomp_packets = 5;
    db->incomp_bytes = 50;
    EXPECT_EQ(bsd_check(db), c.result);
    EXPECT_EQ(db->ratio, c.ratio_after);
    EXPECT_EQ(db->checkpoint, c.checkpoint_after);
    EXPECT_EQ(db->aged_in, c.aged_in_after);
    EXPECT_EQ(db->aged_out, c.aged_out_after);
    if (c.result == 1) {  // the clear: empty, ratio restarted
      EXPECT_EQ(db->max_ent, 256u);
      EXPECT_EQ(db->code_bits, 9);
      // A clear zeroes the count of incompressible packets but leaves their byte total alone.
      EXPECT_EQ(db->incomp_packets, 0u);
      EXPECT_EQ(db->incomp_bytes, 50u);
    } else {
      EXPECT_EQ(db->incomp_packets, 5u);
    }
    bsd_free(db);
  }
}

TEST_F(Lzwppp, ResetRestartsSequenceNumbers)
{
  struct bsd_state *db = bsd_ready(12, true);
  ASSERT_NE(db, nullptr);
  bytes data = to_bytes("some text, some text, some text");
  packet_result first = compress_packet(db, data, 0x21, 64);
  compress_packet(db, data, 0x21, 64);
  EXPECT_EQ(db->seqno, 2);
  EXPECT_GT(db->max_ent, 256u);
  bsd_reset(db, 0, nullptr, 0, nullptr);
  EXPECT_EQ(db->seqno, 0);
  EXPECT_EQ(db->max_ent, 256u);
  EXPECT_EQ(db->plain_packets, 2u);  // counters survive a reset
  packet_result again = compress_packet(db, data, 0x21, 64);
  // The output begins with the sequence number, so equal bytes need both the number and the
  // dictionary to have restarted.
  EXPECT_EQ(again.out, first.out);  // sequence 0, the same empty dictionary
  struct comp_stats st;
  bsd_stats(db, &st);
  EXPECT_EQ(st.plain_packets, 3u);
  // Each packet counts one byte more than its data, for the protocol: 32 for these 31 bytes, 96 in
  // total. The reset restarts aged_in, which therefore holds the third packet alone.
  EXPECT_EQ(st.plain_bytes, 3 * (data.size() + 1));
  EXPECT_EQ(st.aged_in, data.size() + 1);
  bsd_free(db);
}

TEST_F(Lzwppp, StatsCopyEachFieldByName)
{
  struct bsd_state *db = bsd_ready(9, true);
  ASSERT_NE(db, nullptr);
  // Each field gets a different value, so that two fields swapped in the copy would show.
  db->plain_bytes = 1;
  db->plain_packets = 2;
  db->packed_bytes = 3;
  db->packed_packets = 4;
  db->incomp_bytes = 5;
  db->incomp_packets = 6;
  db->aged_in = 7;
  db->aged_out = 8;
  struct {
    struct comp_stats st;
    // Lies right after the statistics, so a copy running past their end would change it.
    u32 guard;
  } host = {{0, 0, 0, 0, 0, 0, 0, 0}, 0xdeadbeef};
  bsd_stats(db, &host.st);
  const u32 want[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(memcmp(&host.st, want, sizeof want), 0);
  EXPECT_EQ(host.guard, 0xdeadbeefu);
  bsd_free(db);
}

TEST_F(Lzwppp, ModuleRegistersItsRecord)
{
  EXPECT_EQ(init_module(), 0);
  EXPECT_EQ(kh_isdn_ppp_find(21), &ippp_bsd_compress);
  EXPECT_EQ(kh_log_text(), "<6>PPP BSD Compression module registered\n");
  cleanup_module();
  EXPECT_EQ(kh_isdn_ppp_find(21), nullptr);

  kh_log_clear();
  // Makes the next registration fail with -16, which init_module must pass on unchanged.
  kh_isdn_ppp_refuse_next(-16);
  EXPECT_EQ(init_module(), -16);  // the layer's result, and no message
  EXPECT_EQ(kh_log_text(), "");
  EXPECT_EQ(kh_isdn_ppp_find(21), nullptr);
}
