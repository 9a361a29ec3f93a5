/*
 * Writes files in a scratch folder, reads them back, and checks what is returned when opening or
 * writing fails.
 */
#include "file_text.h"

#include <gtest/gtest.h>

#include "scratch.h"

TEST(TsFileText, WritesAndReadsEveryByte)
{
  ts_scratch dir("tsfile");
  ASSERT_FALSE(dir.path.empty());
  const std::string path = dir.path + "/f";
  std::string text(200000, 'x');  // more than one read's buffer
  text[7] = '\0';
  text.back() = '\n';
  ASSERT_EQ(0, ts_write_file(path, text));
  EXPECT_EQ(text, ts_read_file(path));
  ASSERT_EQ(0, ts_write_file(path, "short"));  // emptied first
  EXPECT_EQ("short", ts_read_file(path));
}

TEST(TsFileText, FailuresAreReported)
{
  ts_scratch dir("tsfile");
  ASSERT_FALSE(dir.path.empty());
  EXPECT_EQ("", ts_read_file(dir.path + "/missing"));
  EXPECT_EQ(-1, ts_write_file(dir.path + "/no/such/folder", "x"));
  // This opens, but refuses data. The single byte waits in the stdio buffer, so the error comes
  // from fclose.
  EXPECT_EQ(-1, ts_write_file("/dev/full", "x"));
}
