#include "order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hash.h"

struct order_touch {
  std::string key;
  size_t bucket;
};

// The keys of touches given oldest first, in the order that order_begin
// and order_place sort them into, as "key@bucket" and with each bucket's
// start checked on the way.
static std::vector<std::string> order_of(const std::vector<order_touch> &t,
                                         size_t buckets)
{
  std::vector<size_t> start(buckets + 1, 0), end(buckets);
  for (const order_touch &x : t) start[x.bucket + 1]++;
  std::vector<size_t> count(start.begin() + 1, start.end());
  order_begin(start.data(), end.data(), buckets);
  EXPECT_EQ(t.size(), start[buckets]);
  std::vector<std::string> out(t.size());
  for (const order_touch &x : t) {
    size_t pos = order_place(end.data(), x.bucket);
    EXPECT_LE(start[x.bucket], pos) << x.key;
    EXPECT_LT(pos, start[x.bucket + 1]) << x.key;
    out[pos] = x.key + "@" + std::to_string(x.bucket);
  }
  for (size_t b = 0; b < buckets; b++) {
    EXPECT_EQ(count[b], start[b + 1] - start[b]) << "bucket " << b;
    EXPECT_EQ(start[b], end[b]) << "bucket " << b << " filled";
  }
  return out;
}

static order_touch order_key(const char *key)
{
  return {key, hash_calc_key(key)};
}

// Buckets in ascending order, empty ones skipped; in each, the newest
// touch first.
TEST(Order, BucketsAscendingNewestTouchFirst)
{
  using v = std::vector<std::string>;
  static const struct {
    const char *name;
    size_t buckets;
    std::vector<order_touch> touches;  // oldest first
    v want;
  } cases[] = {
      {"no touches", 4, {}, {}},
      {"one bucket", 1, {{"a", 0}, {"b", 0}, {"c", 0}}, v{"c@0", "b@0", "a@0"}},
      {"empty buckets between",
       5,
       {{"x", 3}, {"y", 0}, {"z", 3}, {"w", 1}},
       v{"y@0", "w@1", "z@3", "x@3"}},
      {"the last bucket", 3, {{"p", 2}, {"q", 2}}, v{"q@2", "p@2"}},
      // The classic table's walk: 'abc' then 'bcm' share bucket 382.
      {"same bucket",
       HASH_BUCKETS,
       {order_key("abc"), order_key("bcm")},
       v{"bcm@382", "abc@382"}},
      // 'a' lies in bucket 97, before 'abc', whatever the touch order.
      {"bucket before touch",
       HASH_BUCKETS,
       {order_key("abc"), order_key("a"), order_key("")},
       v{"@0", "a@97", "abc@382"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.want, order_of(c.touches, c.buckets)) << c.name;
}
