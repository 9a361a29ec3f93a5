#include "growbuf.h"

#include <gtest/gtest.h>
#include <string.h>

#include "mem.h"

// Growth keeps the bytes, doubles from the first size, and a failure
// leaves the buffer as it was.
TEST(Growbuf, GrowsByDoublingAndKeepsItsBytes)
{
  growbuf b;
  ASSERT_EQ(0, growbuf_reserve(&b, 10, 64));
  EXPECT_EQ(64u, b.size);
  memcpy(b.data, "kept", 5);
  ASSERT_EQ(0, growbuf_reserve(&b, 65, 64));
  EXPECT_EQ(128u, b.size);
  ASSERT_EQ(0, growbuf_reserve(&b, 1000, 64));
  EXPECT_EQ(1024u, b.size);
  EXPECT_STREQ("kept", b.data);
  ASSERT_EQ(0, growbuf_reserve(&b, 100, 64));  // smaller: nothing to do
  EXPECT_EQ(1024u, b.size);
  char *before = b.data;
  mem_fail_at(0);
  EXPECT_EQ(-1, growbuf_reserve(&b, 5000, 64));
  EXPECT_EQ(before, b.data);
  EXPECT_EQ(1024u, b.size);
  EXPECT_STREQ("kept", b.data);
  EXPECT_EQ(-1, growbuf_reserve_items(&b, SIZE_MAX / 4, 8));
  ASSERT_EQ(0, growbuf_reserve_items(&b, 300, 8, 16));
  EXPECT_EQ(300u, growbuf_items(&b, 8) >= 300 ? 300u : 0u);
  growbuf_release(&b);
  EXPECT_EQ(nullptr, b.data);
  EXPECT_EQ(0u, b.size);
}
