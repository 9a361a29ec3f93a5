/*
 * Checks the shared tool helpers against real device files: /dev/null takes a report silently,
 * while /dev/full makes the same write fail.
 */
#include "kh_tool.h"

#include <gtest/gtest.h>

#include "capture.h"

TEST(KhTool, WriteReportsALostWriteWithStatusOne)
{
  ts_capture err;
  FILE *ok = fopen("/dev/null", "w");
  ASSERT_NE(nullptr, ok);
  EXPECT_EQ(0, kh_tool_write(ok, "report\n", "tool", err.f));
  fclose(ok);
  EXPECT_EQ("", err.text());

  // The short text sits in the stream's buffer, so the device's error appears only when
  // kh_tool_write flushes.
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  EXPECT_EQ(1, kh_tool_write(full, "report\n", "tool", err.f));
  fclose(full);
  EXPECT_EQ("tool: write error: No space left on device\n", err.text());
}

TEST(KhTool, DefaultModuleFallsBackToTheInstalledPath)
{
  // The test binary has no module of that name beside it.
  EXPECT_EQ("/installed/none.so",
            kh_tool_default_module("none.so", "/installed/none.so"));
}
