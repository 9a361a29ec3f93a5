/*
 * Checks the injected failure, the counters and the fatal release of a foreign block. The counters
 * run for the whole process, so the tests compare against values taken at their start.
 */
#include "kh_alloc.h"

#include <gtest/gtest.h>

#include "kh/slab.h"
#include "kh/vmalloc.h"

TEST(KhAlloc, NthCallFailsOnce)
{
  long live = kh_alloc_live_blocks();
  kh_alloc_fail_at(2);
  void *a = kmalloc(10, GFP_KERNEL);
  void *b = vmalloc(100);  // the second call
  void *c = vmalloc(100);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  // Only a and c are live, since the failed call recorded no block.
  EXPECT_EQ(kh_alloc_live_blocks(), live + 2);
  kfree(a);
  vfree(c);
  // Releasing null leaves the live count alone.
  kfree(nullptr);
  vfree(nullptr);
  EXPECT_EQ(kh_alloc_live_blocks(), live);
}

TEST(KhAlloc, CountsCallsAndBytes)
{
  long calls = kh_alloc_calls();
  size_t bytes = kh_alloc_live_bytes();
  void *a = vmalloc(4096);
  EXPECT_EQ(kh_alloc_calls(), calls + 1);
  EXPECT_EQ(kh_alloc_live_bytes(), bytes + 4096);
  vfree(a);
  kh_alloc_fail_at(0);
  void *b = kmalloc(1, GFP_ATOMIC);
  EXPECT_NE(b, nullptr);
  kfree(b);
}

TEST(KhAllocDeathTest, ReleasingAForeignBlockIsFatal)
{
  static char not_ours[8];
  EXPECT_DEATH(kfree(not_ours), "kfree of a block never allocated");
}
