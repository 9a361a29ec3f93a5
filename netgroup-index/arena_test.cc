#include "arena.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "mem.h"

static std::vector<std::string> records_of(const arena_chain *c)
{
  std::vector<std::string> out;
  for (const arena_chunk *k = c->first; k != nullptr; k = k->next) {
    size_t used = arena_used(c, k);
    for (size_t at = 0; at < used;) {
      size_t len;
      memcpy(&len, k->data + at, sizeof len);
      out.emplace_back(k->data + at + sizeof len, len);
      at += sizeof len + len;
    }
  }
  return out;
}

// Records of every size, small and larger than a chunk, appended to chains
// taking turns, come back whole and in order from each chain.
TEST(Arena, ChainsKeepTheirRecordsInOrder)
{
  arena a;
  arena_chain chains[5];
  std::vector<std::string> want[5];
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; i++) {
    size_t c = rng() % 5;
    size_t len = rng() % 50 == 0 ? 5000 + rng() % 20000 : rng() % 40;
    std::string text(len, static_cast<char>('a' + i % 26));
    char *p = arena_append(&a, &chains[c], sizeof len + len);
    ASSERT_NE(nullptr, p);
    memcpy(p, &len, sizeof len);
    memcpy(p + sizeof len, text.data(), len);
    want[c].push_back(text);
  }
  for (size_t c = 0; c < 5; c++) EXPECT_EQ(want[c], records_of(&chains[c]));
  arena_release(&a);
  EXPECT_EQ(nullptr, a.blocks);
}

// A failed chunk or block leaves the chain as it was.
TEST(Arena, OutOfMemoryLeavesTheChain)
{
  arena a;
  arena_chain c;
  for (long n : {0L, 1L}) {
    size_t len = 4;
    char *p = arena_append(&a, &c, sizeof len + len);
    ASSERT_NE(nullptr, p);
    memcpy(p, &len, sizeof len);
    memcpy(p + sizeof len, "abcd", 4);
    // Larger than the block: a new one is needed.
    mem_fail_at(n == 0 ? 0 : -1);
    if (n == 0) {
      EXPECT_EQ(nullptr, arena_append(&a, &c, size_t{1} << 24));
    }
    mem_fail_at(-1);
  }
  EXPECT_EQ((std::vector<std::string>{"abcd", "abcd"}), records_of(&c));
  arena_release(&a);
}
