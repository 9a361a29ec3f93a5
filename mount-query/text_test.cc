#include "text.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"

namespace {

// The texts of a reply are C strings; other texts of a server's (an
// address) may hold NUL bytes or end inside a sequence.  The count is what
// is written, on a terminal and off it.
TEST(ExportqText, BytesShownAndCounted)
{
  using namespace std::string_literals;
  struct {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"nul\0inside"s, "nul\\x00inside"},
      {"\0"s, "\\x00"},
      {"\x1b[2J", "\\x1b[2J"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xc2\x9b", "\\xc2\\x9b"},
      {"end\xe2\x82", "end\xe2\\x82"},  // cut short at the end
      {"\xc3\0"s, "\xc3\\x00"},         // a NUL is no continuation
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    for (bool visible : {false, true}) {
      const std::string &want = visible ? c.shown : c.text;
      ts_capture out;
      EXPECT_EQ(want.size(),
                text_put(out.f, c.text.data(), c.text.size(), visible));
      EXPECT_EQ(want, out.text());
      EXPECT_EQ(want.size(),
                text_put(nullptr, c.text.data(), c.text.size(), visible));
    }
  }
  // Only the n bytes given are read.
  ts_capture out;
  EXPECT_EQ(2u, text_put(out.f, "ab\x1b", 2, true));
  EXPECT_EQ("ab", out.text());
}

}  // namespace
