#include "strindex.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "mem.h"

// Many puts and removes of colliding probe runs against std::map: a hole
// left by a removal must never hide a key behind it.
TEST(StrIndex, AgreesWithAMapUnderChurn)
{
  std::vector<std::string> keys;
  for (int i = 0; i < 300; i++) keys.push_back("k" + std::to_string(i));
  std::map<std::string, int> model;
  std::vector<int> items(keys.size());
  str_index ix;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; step++) {
    size_t k = rng() % keys.size();
    if (rng() % 3 == 0) {
      str_index_remove(&ix, keys[k].c_str());
      model.erase(keys[k]);
    } else {
      ASSERT_EQ(0, str_index_put(&ix, keys[k].c_str(), &items[k]));
      model[keys[k]] = static_cast<int>(k);
    }
    if (step % 97 == 0) {
      ASSERT_EQ(model.size(), ix.count);
      for (size_t i = 0; i < keys.size(); i++) {
        void *want = model.count(keys[i]) ? &items[i] : nullptr;
        ASSERT_EQ(want, str_index_find(&ix, keys[i].c_str())) << keys[i];
      }
    }
  }
  str_index_release(&ix);
  EXPECT_EQ(nullptr, str_index_find(&ix, "k1"));
}

TEST(StrIndex, FailedGrowthLeavesTheIndexAsItWas)
{
  str_index ix;
  int item = 0;
  mem_fail_at(0);
  EXPECT_EQ(-1, str_index_put(&ix, "a", &item));
  EXPECT_EQ(0u, ix.count);
  EXPECT_EQ(nullptr, str_index_find(&ix, "a"));
  EXPECT_EQ(0, str_index_put(&ix, "a", &item));
  EXPECT_EQ(&item, str_index_find(&ix, "a"));
  str_index_release(&ix);
}

// A key given by its length matches only a stored key of exactly those
// bytes, not a longer one that begins with them nor a shorter one.
TEST(StrIndex, FindByLength)
{
  str_index ix;
  int ab = 0, abc = 0;
  ASSERT_EQ(0, str_index_put(&ix, "ab", &ab));
  ASSERT_EQ(0, str_index_put(&ix, "abc", &abc));
  static const struct {
    const char *text;
    size_t len;
    void *want;
  } cases[] = {
      {"abcd", 2, &ab}, {"abcd", 3, &abc}, {"abcd", 4, nullptr},
      {"abcd", 1, nullptr}, {"abcd", 0, nullptr}, {"xb", 2, nullptr},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.want, str_index_find_n(&ix, c.text, c.len))
        << std::string(c.text, c.len);
  str_index_release(&ix);
}
