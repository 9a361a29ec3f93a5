#include "probe.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "mem.h"

// Keys are small numbers; a value is the key + 1, and the hash a poor one
// on purpose (many keys share a home), so that probe runs are long and
// collide.
static uint64_t weak_hash(uint64_t key)
{
  return key % 7;
}

static uint64_t *slot_of(probe_table *t, uint64_t key)
{
  return probe_find(t, weak_hash(key),
                    [key](uint64_t v) { return v == key + 1; });
}

// Puts and erases against std::map: a hole left by an erase must never hide
// a value behind it, growth must keep every value.
TEST(Probe, AgreesWithAMapUnderChurn)
{
  probe_table t;
  std::map<uint64_t, bool> model;
  std::mt19937 rng(7);
  auto home = [](uint64_t v) { return weak_hash(v - 1); };
  for (int step = 0; step < 20000; step++) {
    uint64_t key = rng() % 300;
    if (rng() % 3 == 0) {
      if (t.count != 0) {
        uint64_t *s = slot_of(&t, key);
        if (*s != 0) probe_erase(&t, s, home);
      }
      model.erase(key);
    } else {
      ASSERT_EQ(0, probe_reserve(&t, home));
      uint64_t *s = slot_of(&t, key);
      if (*s == 0) probe_fill(&t, s, key + 1);
      model[key] = true;
    }
    if (step % 97 == 0) {
      ASSERT_EQ(model.size(), t.count);
      ASSERT_LE(t.count * 2, t.mask + 1);  // at most half full
      for (uint64_t k = 0; k < 300; k++)
        ASSERT_EQ(model.count(k) != 0, *slot_of(&t, k) != 0) << k;
    }
  }
  probe_release(&t);
  EXPECT_EQ(nullptr, t.slots);
}

TEST(Probe, FailedGrowthLeavesTheTableAsItWas)
{
  probe_table t;
  auto home = [](uint64_t v) { return v; };
  for (uint64_t v = 1; v <= 8; v++) {
    ASSERT_EQ(0, probe_reserve(&t, home));
    probe_fill(&t, probe_find(&t, v, [v](uint64_t x) { return x == v; }), v);
  }
  uint64_t *slots = t.slots;
  mem_fail_at(0);
  EXPECT_EQ(-1, probe_reserve(&t, home));
  EXPECT_EQ(slots, t.slots);
  EXPECT_EQ(8u, t.count);
  for (uint64_t v = 1; v <= 8; v++)
    EXPECT_EQ(v, *probe_find(&t, v, [v](uint64_t x) { return x == v; }));
  probe_release(&t);
}

// A reset table is empty, sized for what it is asked, and clears no more.
TEST(Probe, ResetKeepsALargerArray)
{
  probe_table t;
  ASSERT_EQ(0, probe_reset(&t, 1000));
  EXPECT_EQ(2047u, t.mask);
  uint64_t *slots = t.slots;
  t.slots[5] = 9;
  ASSERT_EQ(0, probe_reset(&t, 3));
  EXPECT_EQ(slots, t.slots);
  EXPECT_EQ(15u, t.mask);
  EXPECT_EQ(0u, t.slots[5]);
  EXPECT_EQ(0u, t.count);
  probe_release(&t);
}

// Tagged addresses give back the address, and the tag tells hashes apart
// by their top bits.
TEST(Probe, TaggedAddresses)
{
  int x;
  uint64_t h = probe_hash("key", 3);
  uint64_t v = probe_tagged(&x, h);
  EXPECT_EQ(&x, probe_untag<int>(v));
  EXPECT_TRUE(probe_tag_is(v, h));
  EXPECT_FALSE(probe_tag_is(v, h ^ (uint64_t{1} << 60)));
  EXPECT_NE(probe_hash("key", 3), probe_hash("kez", 3));
  EXPECT_NE(probe_hash("", 0), probe_hash("\0", 1));
  // Every byte of a long key counts, the last ones included.
  std::string a(20, 'a'), b = a;
  b[19] = 'b';
  EXPECT_NE(probe_hash(a.data(), a.size()), probe_hash(b.data(), b.size()));
}
