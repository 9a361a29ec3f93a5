/*
 * Parses one good list that covers the options and line forms, then a table of bad lists, each
 * with a single error whose exact message is compared.
 */
#include "stations.h"

#include <gtest/gtest.h>

namespace {

TEST(Stations, Parse)
{
  std::vector<simcard_station> st;
  std::string err;
  ASSERT_EQ(stations_parse("# comment\n\n"
                           "fm 99.5 strength=2 stereo mbs rate=3 "
                           "rds=HI \\x00\\\\ #x\n"
                           "am 1010 strength=none\r\n"
                           "  fm 104\n",
                           &st, &err),
            0)
      << err;
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0].khz, 99500u);
  EXPECT_EQ(st[0].strength, 2);
  EXPECT_TRUE(st[0].stereo && st[0].mbs);
  EXPECT_EQ(st[0].rate, 3u);
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // The '#' is data here, as it does not start the line.
  EXPECT_EQ(st[0].rds, std::string("HI \0\\ #x", 8));
  EXPECT_EQ(st[1].band, SIMCARD_AM);
  EXPECT_EQ(st[1].strength, -1);
  EXPECT_EQ(st[2].khz, 104000u);
  // No strength was written, so the default of 3 stands.
  EXPECT_EQ(st[2].strength, 3);

  static const struct {
    const char *text, *err;
  } bad[] = {
      {"tv 1", "line 1: a station starts with fm or am"},
      {"fm 99.5555", "line 1: bad FM frequency in MHz"},
      {"fm x", "line 1: bad FM frequency in MHz"},
      {"\nam 10.5", "line 2: bad AM frequency in kHz"},
      {"fm 99 strength=4", "line 1: unknown word \"strength=4\""},
      {"fm 99 loud", "line 1: unknown word \"loud\""},
      {"fm 99 rds=\\x4", "line 1: bad escape in rds="},
  };
  for (auto &b : bad) {
    EXPECT_EQ(stations_parse(b.text, &st, &err), -1) << b.text;
    EXPECT_EQ(err, b.err);
  }
}

}  // namespace
