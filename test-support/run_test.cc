#include "run.h"

#include <gtest/gtest.h>

#include "pty.h"

TEST(TsRun, CapturesStatusStreamsAndInput)
{
  ts_spec spec;
  spec.argv = {"/bin/sh", "-c", "cat; echo oops >&2; exit 3"};
  spec.input = std::string(200000, 'x');  // more than a pipe holds
  ts_result r = ts_run(spec);
  EXPECT_EQ(3, r.status);
  EXPECT_EQ(spec.input, r.out);
  EXPECT_EQ("oops\n", r.err);
}

TEST(TsRun, SeparatePathAndName)
{
  ts_spec spec;
  spec.path = "/bin/sh";
  spec.argv = {"myname", "-c", "echo $0"};
  EXPECT_EQ("myname\n", ts_run(spec).out);
}

TEST(TsRun, EnvironmentOverrides)
{
  ts_spec spec;
  spec.argv = {"/bin/sh", "-c", "echo \"${A-unset}${B-unset}\""};
  spec.env = {{"A", "1"}};
  spec.unset_env = {"B"};
  EXPECT_EQ("1unset\n", ts_run(spec).out);
}

TEST(TsRun, KillsAfterTimeout)
{
  ts_spec spec;
  spec.argv = {"/bin/sleep", "30"};
  spec.timeout_ms = 200;
  ts_result r = ts_run(spec);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(9, r.signal);
}

TEST(TsPty, SlaveOutputArrivesOnMaster)
{
  ts_pty pty;
  ASSERT_EQ(0, ts_pty_open(&pty));
  ts_spec spec;
  spec.argv = {"/bin/sh", "-c", "printf hi > \"$T\""};
  spec.env = {{"T", pty.slave_name}};
  EXPECT_EQ(0, ts_run(spec).status);
  EXPECT_EQ("hi", ts_pty_read(pty, 200));
  ts_pty_close(&pty);
}
