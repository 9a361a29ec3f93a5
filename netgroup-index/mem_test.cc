#include "mem.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(Mem, FailsExactlyTheChosenAllocation)
{
  mem_fail_at(1);
  void *first = mem_alloc(8);
  char *second = mem_strdup("abc");
  char *third = mem_strdup("abc");
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, second);
  ASSERT_NE(nullptr, third);
  EXPECT_STREQ("abc", third);
  mem_free(first);
  mem_free(third);
}

TEST(Mem, CountsEveryCall)
{
  long before = mem_calls();
  void *p = mem_realloc(nullptr, 4);
  char *s = mem_strndup("abcdef", 3);
  EXPECT_EQ(before + 2, mem_calls());
  EXPECT_STREQ("abc", s);
  mem_free(p);
  mem_free(s);
}
