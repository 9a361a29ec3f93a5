#include "lograte.h"

#include <gtest/gtest.h>

namespace {

TEST(Lograte, BurstsPerPeriodAndTheCountHeldBack)
{
  // A period of 60 seconds, bursts of 3.
  struct {
    time_t at;
    bool pass;
    unsigned long held;  // told with a line let through
  } steps[] = {
      {100, true, 0},
      {100, true, 0},
      {130, true, 0},
      {131, false, 0},
      {159, false, 0},
      {160, true, 2},  // the period began at 100: a new one at 160
      {161, true, 0},
      {162, true, 0},
      {163, false, 0},
      {500, true, 1},  // long quiet: a new period
      {400, true, 0},  // the clock set back: a new period, not a wait
      {401, true, 0},
      {402, true, 0},
      {403, false, 0},
  };
  lograte r = {};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.at);
    unsigned long held = 999;
    EXPECT_EQ(s.pass, lograte_pass(&r, s.at, 60, 3, &held));
    if (s.pass) {
      EXPECT_EQ(s.held, held);
    }
  }
}

TEST(Lograte, BurstOfOne)
{
  lograte r = {};
  unsigned long held = 0;
  EXPECT_TRUE(lograte_pass(&r, 0, 10, 1, &held));
  for (time_t t = 1; t < 10; t++)
    EXPECT_FALSE(lograte_pass(&r, t, 10, 1, &held));
  EXPECT_TRUE(lograte_pass(&r, 10, 10, 1, &held));
  EXPECT_EQ(9u, held);
}

}  // namespace
