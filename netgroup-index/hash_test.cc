#include "hash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mem.h"

// The keys of a walk, in order, as "key=value".
static std::vector<std::string> hash_walk(hash_table *t)
{
  std::vector<std::string> out;
  for (hash_node *n = hash_first(t); n != nullptr; n = hash_next(t, n->key))
    out.push_back(std::string(n->key) + "=" + n->value);
  return out;
}

TEST(HashCalcKey, KnownBuckets)
{
  static const struct {
    const char *key;
    unsigned bucket;
  } cases[] = {
      {"", 0},      {"a", 97},         {"abc", 382}, {"bcm", 382},
      {"*.*", 646}, {"\xff\xff", 730},  // bytes count unsigned: (255 * 256 +
                                        // 255) % 997
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.bucket, hash_calc_key(c.key)) << c.key;
}

// Long keys, all byte values: the bucket is still the byte-by-byte rule.
TEST(HashCalcKey, LongKeysFollowTheRule)
{
  std::mt19937 rng(5);
  for (int round = 0; round < 1000; round++) {
    std::string key(rng() % 40, 'x');
    for (char &c : key) c = static_cast<char>(1 + rng() % 255);
    unsigned want = 0;
    for (unsigned char c : key) want = (want * 256 + c) % 997;
    ASSERT_EQ(want, hash_calc_key(key.c_str())) << key;
    // Taken in two pieces, from any point, and with bytes 0x80 and above.
    key.push_back('\x80');
    key.push_back('\xff');
    size_t cut = rng() % (key.size() + 1);
    want = 0;
    for (unsigned char c : key) want = (want * 256 + c) % 997;
    ASSERT_EQ(want, hash_calc_key_more(hash_calc_key_n(key.data(), cut),
                                       key.data() + cut, key.size() - cut))
        << key << " cut at " << cut;
    ASSERT_EQ(want, hash_calc_key_join(
                        hash_calc_key_n(key.data(), cut),
                        hash_calc_shift(key.size() - cut),
                        hash_calc_key_n(key.data() + cut, key.size() - cut)))
        << key << " cut at " << cut;
  }
}

TEST(Hash, WalkIsBucketOrderThenNewestFirst)
{
  hash_table *t = hash_create();
  EXPECT_EQ(nullptr, hash_first(t));
  ASSERT_EQ(0, hash_insert(t, "abc", "1"));
  ASSERT_EQ(0, hash_insert(t, "bcm", "2"));  // same bucket, 382
  ASSERT_EQ(0, hash_insert(t, "a", "3"));    // bucket 97, inserted last
  ASSERT_EQ(0, hash_insert(t, "", "4"));     // bucket 0
  EXPECT_EQ((std::vector<std::string>{"=4", "a=3", "bcm=2", "abc=1"}),
            hash_walk(t));

  // Deleting and inserting again moves a key to the head of its chain.
  EXPECT_EQ(0, hash_delkey(t, "abc"));
  ASSERT_EQ(0, hash_insert(t, "abc", "5"));
  EXPECT_EQ((std::vector<std::string>{"=4", "a=3", "abc=5", "bcm=2"}),
            hash_walk(t));
  hash_destroy(t);
}

TEST(Hash, PresentKeysAbsentKeysAndTheEndOfTheWalk)
{
  hash_table *t = hash_create();
  ASSERT_EQ(0, hash_insert(t, "abc", "old"));
  EXPECT_EQ(-1, hash_insert(t, "abc", "new"));
  EXPECT_STREQ("old", hash_search(t, "abc"));
  EXPECT_EQ(nullptr, hash_search(t, "bcm"));

  EXPECT_EQ(0, hash_delkey(t, "bcm"));
  EXPECT_EQ((std::vector<std::string>{"abc=old"}), hash_walk(t));

  ASSERT_EQ(0, hash_insert(t, "a", "x"));
  EXPECT_EQ(nullptr, hash_next(t, "abc"));  // the last node
  // An absent key: the head of the first non-empty bucket after its own.
  EXPECT_STREQ("a", hash_next(t, "")->key);
  EXPECT_STREQ("abc", hash_next(t, "b")->key);  // 98 -> 382
  EXPECT_EQ(nullptr, hash_next(t, "zzz"));      // bucket 896 is past both
  hash_destroy(t);
}

// hash_join must leave the table exactly as hash_delkey and hash_insert of
// the joined value would, walk order included.  Few keys with many
// collisions, many random steps.
TEST(Hash, JoinIsDeleteAndInsertOfTheJoinedValue)
{
  const char *keys[] = {"abc", "bcm", "a", "", "*.*", "u1.d1", "x", "bd"};
  hash_table *fast = hash_create();
  hash_table *slow = hash_create();
  std::mt19937 rng(3);
  for (int step = 0; step < 5000; step++) {
    const char *key = keys[rng() % std::size(keys)];
    std::string word = "g" + std::to_string(rng() % 50);
    switch (rng() % 4) {
      case 0:
        hash_delkey(fast, key);
        hash_delkey(slow, key);
        break;
      default:
        if (const char *old = hash_search(slow, key)) {
          std::string joined = std::string(old) + "," + word;
          hash_delkey(slow, key);
          hash_insert(slow, key, joined.c_str());
        } else {
          hash_insert(slow, key, word.c_str());
        }
        hash_join(fast, key, ',', word.c_str());
    }
    ASSERT_EQ(hash_walk(slow), hash_walk(fast)) << "step " << step;
  }
  hash_destroy(fast);
  hash_destroy(slow);
}

// A value joined to thousands of times moves from the text block (growing
// in place while it is the last text there, copied when it is not) to an
// allocation of its own; its text must come through every move intact, and
// the other keys' texts beside it too.
TEST(Hash, LongValuesKeepTheirText)
{
  hash_table *t = hash_create();
  std::string shared;
  for (int i = 0; i < 20000; i++) {
    std::string group = "g" + std::to_string(i);
    hash_join(t, "admin.d", ',', group.c_str());
    shared += (i == 0 ? "" : ",") + group;
    if (i % 3 == 0) hash_join(t, ("u" + std::to_string(i)).c_str(), ',', "x");
  }
  EXPECT_EQ(shared, hash_search(t, "admin.d"));
  EXPECT_STREQ("x", hash_search(t, "u19998"));
  size_t keys = 0;
  for (hash_node *n = hash_first(t); n != nullptr; n = hash_after(t, n)) keys++;
  EXPECT_EQ(1u + 6667u, keys);
  hash_destroy(t);
}

TEST(HashDeathTest, OutOfMemoryMessages)
{
  // The table itself, then each allocation a new key makes.
  EXPECT_EXIT(
      {
        mem_fail_at(0);
        hash_create();
      },
      testing::ExitedWithCode(1), "^Out of memory\\.\n$");
  // The index, the node.
  for (long n = 0; n < 2; n++) {
    EXPECT_EXIT(
        {
          hash_table *t = hash_create();
          mem_fail_at(n);
          hash_insert(t, "key", "value");
        },
        testing::ExitedWithCode(1), "^Out of Memory\\.\n$")
        << "allocation " << n;
  }
  EXPECT_EXIT(
      {
        hash_table *t = hash_create();
        hash_insert(t, "key", "value");
        // Short texts grow in the table's text block; this one needs an
        // allocation of its own.
        std::string more(8192, 'x');
        mem_fail_at(0);
        hash_join(t, "key", ',', more.c_str());
      },
      testing::ExitedWithCode(1), "^Out of Memory\\.\n$");
}

TEST(HashDeathTest, MissingArgumentsAreAssertions)
{
  hash_table *t = hash_create();
  EXPECT_DEATH(hash_insert(nullptr, "k", "v"),
               "hash\\.cc:[0-9]+: .*hash_insert.*Assertion `table != "
               "nullptr' failed");
  EXPECT_DEATH(hash_insert(t, "k", nullptr), "Assertion `value != nullptr'");
  EXPECT_DEATH(hash_search(t, nullptr), "hash_search.*`key != nullptr'");
  EXPECT_DEATH(hash_delkey(nullptr, "k"), "hash_delkey.*`table != nullptr'");
  EXPECT_DEATH(hash_next(t, nullptr), "hash_next.*`key != nullptr'");
  hash_destroy(t);
}
