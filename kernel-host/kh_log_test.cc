/*
 * Sends texts through printk and checks the kept lines, the console descriptor and the limits on
 * what is kept. Lines and settings belong to the whole process, so each test clears the log before
 * logging and puts changed settings back to their defaults.
 */
#include "kh_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "kh/printk.h"

TEST(KhLog, LinesKeepPrefixAndLevel)
{
  kh_log_clear();
  printk("<3>bad %d\n", 7);
  printk("<7>first half ");
  printk("<7>second %lx\n", 0x1fUL);
  printk("no prefix\n");
  printk("<6>pending");
  auto lines = kh_log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].text, "<3>bad 7");
  // A continuation keeps its own text whole; the line's level is the first.
  EXPECT_EQ(lines[1].level, 7);
  EXPECT_EQ(lines[1].text, "<7>first half <7>second 1f");
  EXPECT_EQ(lines[2].level, KH_DEFAULT_LEVEL);
  EXPECT_EQ(lines[3].text, "<6>pending");
  EXPECT_EQ(kh_log_text(4), "<3>bad 7\nno prefix\n");
  kh_log_clear();
  EXPECT_TRUE(kh_log_lines().empty());
}

TEST(KhLog, ConsoleGetsOnlyLinesBelowItsLevel)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  kh_log_clear();
  kh_log_set_console(4, fds[1]);
  printk("<2>critical\n<7>debug\n");
  printk("<3>err ");
  printk("done\n");
  // Turned off before the pipe's write end is closed, so later lines do not go to a dead
  // descriptor.
  kh_log_set_console(0, 2);
  close(fds[1]);
  char buf[256];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, (size_t)n), "<2>critical\n<3>err done\n");
  EXPECT_EQ(kh_log_lines().size(), 3u);
}

TEST(KhLog, LongTextIsKeptWhole)
{
  kh_log_clear();
  // Longer than printk's 512 byte buffer, which forces the second formatting pass.
  std::string long_text(2000, 'x');
  printk("<6>%s\n", long_text.c_str());
  ASSERT_EQ(kh_log_lines().size(), 1u);
  EXPECT_EQ(kh_log_lines()[0].text, "<6>" + long_text);
}

TEST(KhLog, RecordLevelAndCapacity)
{
  kh_log_clear();
  kh_log_set_record_level(7);
  printk("<7>dropped %d\n", 1);
  printk("<6>kept\n");
  // Not recorded, so it opens no line. The next text is then judged by its own prefix and dropped
  // as well.
  printk("<7>half ");
  printk("<7>dropped too\n");
  kh_log_set_record_level(8);
  EXPECT_EQ(kh_log_text(), "<6>kept\n");
  kh_log_set_capacity(2);
  // With room for two lines, "kept" goes when b completes and a goes when c does.
  printk("<6>a\n<6>b\n<6>c\n");
  EXPECT_EQ(kh_log_text(), "<6>b\n<6>c\n");
  kh_log_set_capacity(10000);
  kh_log_clear();
}
