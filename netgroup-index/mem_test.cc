#include "mem.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "ci.h"
#include "mem_populate.h"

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

// The one way out: the message exactly as made, status 1.
TEST(MemDeathTest, OutOfMemoryExits)
{
  EXPECT_EXIT(mem_nomem(), testing::ExitedWithCode(1), "^Out of Memory\\.\n$");
  EXPECT_EXIT(mem_die("ERROR: [%s|%d]\n", "unit.cc", 42),
              testing::ExitedWithCode(1), "^ERROR: \\[unit\\.cc\\|42\\]\n$");
}

// Whether every page of the len bytes at start (a page start) is mapped.
static bool mem_resident(void *start, size_t len)
{
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(len / page);
  if (mincore(start, len, in.data()) != 0) return false;
  for (unsigned char c : in)
    if ((c & 1) == 0) return false;
  return true;
}

// A prefault maps the whole pages inside the range, and only those; the
// bytes stay as they were.
TEST(Mem, PrefaultMapsTheWholePagesInside)
{
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t len = 8 * page;
  void *map = mmap(nullptr, len, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, map);
  char *p = static_cast<char *>(map);
  p[0] = 'a';  // the first page only
  ASSERT_FALSE(mem_resident(p + page, page));
  TS_REQUIRE(mem_populate(p + page, page) == 0,
             "the system cannot map pages ahead");
  // From inside the first page to inside the last: pages 1 to 6.
  mem_prefault(p + 1, len - 2);
  EXPECT_TRUE(mem_resident(p, 7 * page));
  EXPECT_FALSE(mem_resident(p + 7 * page, page));
  EXPECT_EQ('a', p[0]);
  EXPECT_EQ('\0', p[3 * page]);
  // Less than a page, or no whole page: nothing to map, and no harm.
  mem_prefault(p + 7 * page + 1, page / 2);
  EXPECT_FALSE(mem_resident(p + 7 * page, page));
  EXPECT_EQ(0, munmap(map, len));
}
