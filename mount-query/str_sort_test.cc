#include "str_sort.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Sorts the texts with both sorts and checks each result against std::sort
// by strcmp, the order the reports promise.
void check(std::vector<std::string> texts)
{
  std::vector<std::string> want(texts);
  std::sort(want.begin(), want.end(),
            [](const std::string &a, const std::string &b) {
              return strcmp(a.c_str(), b.c_str()) < 0;
            });
  for (auto sort : {str_sort, str_sort_plain}) {
    std::vector<char *> v;
    for (std::string &t : texts) v.push_back(t.data());
    sort(v.data(), v.size());
    ASSERT_EQ(want.size(), v.size());
    for (size_t i = 0; i < v.size(); i++)
      ASSERT_EQ(want[i], v[i]) << i << (sort == str_sort ? "" : " (plain)");
  }
}

TEST(StrSort, ByteOrder)
{
  check({});
  check({"one"});
  // Bytes compare unsigned: 0xe9 after 'z'; a prefix before its extensions.
  check({"z", "\xe9t\xe9", "a", "", "ab", "a", "B", "a-b", "a b", "\x01", "zz",
         "Z", "\x7f", "\x80"});
  // Ends and differences at, before and after the eight-byte steps.
  std::vector<std::string> t;
  for (const char *base : {"1234567", "12345678", "123456789", "abcdefgh"})
    for (const char *tail : {"", "\x01", "\xff", "a", "12345678", "1234567z"})
      for (int copies = 0; copies < 3; copies++)
        t.push_back(std::string(base) + tail);
  check(t);
}

TEST(StrSort, RandomAndRepetitive)
{
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    std::vector<std::string> t;
    size_t n = rng() % 3000;
    int alphabet = 1 + rng() % 255;
    size_t prefix = rng() % 40;
    for (size_t i = 0; i < n; i++) {
      std::string s(prefix, 'p');
      for (size_t k = rng() % 12; k > 0; k--)
        s += static_cast<char>(1 + rng() % alphabet);
      t.push_back(s);
    }
    check(t);
  }
  // Many copies of a few long texts, and texts that differ only at the end.
  std::vector<std::string> t;
  for (int i = 0; i < 5000; i++)
    t.push_back(std::string(1024, 'd') + char('a' + i % 3));
  check(t);
}

}  // namespace
