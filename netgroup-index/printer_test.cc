#include "printer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mem.h"

struct touch_text {
  std::string key, name;
};

// The printed bucket of touches given oldest first, handed to printer_bucket
// newest first as order_place leaves them.  Texts get the slack that
// printer_copy may read.
static std::string bucket_of(const std::vector<touch_text> &touches)
{
  std::vector<std::string> keys, names;
  for (const touch_text &t : touches) {
    keys.push_back(t.key + std::string(PRINTER_SLACK, '#'));
    names.push_back(t.name + std::string(PRINTER_SLACK, '#'));
  }
  std::vector<printer_touch> t;
  for (size_t i = touches.size(); i-- > 0;)
    t.push_back({keys[i].data(), names[i].data(),
                 static_cast<uint32_t>(touches[i].key.size()),
                 static_cast<uint32_t>(touches[i].name.size()), 0});
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  printer_out *o = printer_open(out);
  printer_scratch x;
  printer_bucket(o, &x, t.data(), t.size());
  EXPECT_EQ(0, printer_close(o));
  printer_scratch_release(&x);
  fclose(out);
  std::string text(buf, size);
  free(buf);
  return text;
}

// A bucket lists its keys newest touch first, each with every touch's name
// in order, repeats included; keys that share a prefix stay apart.
TEST(Printer, ABucketIsItsTouches)
{
  EXPECT_EQ("", bucket_of({}));
  EXPECT_EQ("a.d\tg1,g2\nab.d\tg3\n",
            bucket_of({{"a.d", "g1"}, {"ab.d", "g3"}, {"a.d", "g2"}}));
  EXPECT_EQ("b\tg,g\na\tg\n", bucket_of({{"a", "g"}, {"b", "g"}, {"b", "g"}}));
  // Many keys, most touched often: the scratch grows and the order holds,
  // against a model that moves a key to the front at each touch.
  std::vector<touch_text> many;
  std::vector<std::pair<std::string, std::string>> model;  // front first
  for (int i = 0; i < 3000; i++) {
    touch_text t = {"k" + std::to_string(i * 7 % 701), "g" + std::to_string(i)};
    many.push_back(t);
    std::string value = t.name;
    for (size_t j = 0; j < model.size(); j++)
      if (model[j].first == t.key) {
        value = model[j].second + "," + t.name;
        model.erase(model.begin() + static_cast<long>(j));
        break;
      }
    model.insert(model.begin(), {t.key, value});
  }
  std::string want;
  for (const auto &[key, value] : model) want += key + "\t" + value + "\n";
  EXPECT_EQ(want, bucket_of(many));
}

// A line longer than the buffer is written whole, in pieces.
TEST(Printer, LongLinesAndWriteErrors)
{
  std::string key(PRINTER_BUF + 100, 'k'), name(PRINTER_BUF, 'n');
  EXPECT_EQ(key + "\t" + name + "," + name + "\n",
            bucket_of({{key, name}, {key, name}}));
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  setvbuf(full, nullptr, _IONBF, 0);
  printer_out *o = printer_open(full);
  printer_put(o, key.data(), key.size());  // fails here, on the first write
  errno = 0;
  EXPECT_EQ(-1, printer_close(o));
  EXPECT_EQ(ENOSPC, errno);
  fclose(full);
}

// The wildcard table: its walk order, one line a key.
TEST(Printer, ATableInWalkOrder)
{
  hash_table *t = hash_create();
  ASSERT_EQ(0, hash_insert(t, "abc", "g1"));
  ASSERT_EQ(0, hash_insert(t, "bcm", "g2,g3"));
  ASSERT_EQ(0, hash_insert(t, "a", "g4"));
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  EXPECT_EQ(0, printer_table(out, t));
  fclose(out);
  EXPECT_EQ("a\tg4\nbcm\tg2,g3\nabc\tg1\n", std::string(buf, size));
  free(buf);
  hash_destroy(t);
}
