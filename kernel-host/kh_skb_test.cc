/*
 * Checks the buffer arithmetic by moving bytes through put, pull and reset and comparing valid
 * length and tailroom after the steps.
 */
#include "kh_skb.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(KhSkb, PutAndPull)
{
  struct sk_buff *skb = kh_skb_alloc(8);
  EXPECT_EQ(skb_tailroom(skb), 8);
  unsigned char *p = skb_put(skb, 3);
  EXPECT_EQ(p, skb->data);
  memcpy(p, "abc", 3);
  EXPECT_EQ(skb->len, 3u);
  EXPECT_EQ(skb_tailroom(skb), 5);
  // Only 3 bytes are valid, so pulling 4 is refused with null and the length stays as it was.
  EXPECT_EQ(skb_pull(skb, 4), nullptr);
  EXPECT_EQ(skb->len, 3u);
  unsigned char *d = skb_pull(skb, 2);
  EXPECT_EQ(*d, 'c');
  EXPECT_EQ(skb->len, 1u);
  // The 2 pulled bytes do not come back as tailroom: 2 pulled + 1 valid + 5 new fill the 8.
  skb_put(skb, 5);  // exactly to the end
  EXPECT_EQ(skb_tailroom(skb), 0);
  kh_skb_free(skb);
}

TEST(KhSkb, FromCopiesWithRoom)
{
  struct sk_buff *skb = kh_skb_from("hello", 5, 2);
  EXPECT_EQ(skb->len, 5u);
  EXPECT_EQ(memcmp(skb->data, "hello", 5), 0);
  EXPECT_EQ(skb_tailroom(skb), 2);
  kh_skb_reset(skb);
  EXPECT_EQ(skb->len, 0u);
  EXPECT_EQ(skb_tailroom(skb), 7);
  kh_skb_free(skb);
}

TEST(KhSkbDeathTest, PutPastTheEndTraps)
{
  struct sk_buff *skb = kh_skb_alloc(4);
  skb_put(skb, 3);
  // The trap ends only the child process of the death test, so the parent still owns the buffer
  // and frees it.
  EXPECT_DEATH(skb_put(skb, 2), "skb_over_panic: put 2 past the end");
  kh_skb_free(skb);
}
