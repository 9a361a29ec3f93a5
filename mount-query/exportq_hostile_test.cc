// The real exportq against servers that misbehave on purpose
// (mountd_hostile), each in a network namespace of its own with its own
// portmapper, so that nothing here touches the host's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ci.h"
#include "run.h"

namespace {

struct hostile_run {
  ts_proc proc;
  std::string report;
  bool started = false;
};

struct hostile_result {
  ts_result r;
  size_t sent = 0;    // bytes of MOUNT replies sent over TCP
  long rss_kib = -1;  // exportq's peak memory
  long ms = -1;       // exportq's run time
};

bool can_run()
{
  return access("/usr/bin/unshare", X_OK) == 0 && ts_can_unshare();
}

hostile_run start(const std::string &mode, const std::vector<std::string> &args)
{
  hostile_run h;
  char tmpl[] = "/tmp/exportq_hostile.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return h;
  close(fd);
  h.report = tmpl;
  ts_command command;
  command.path = "/usr/bin/unshare";
  command.argv = {"unshare", "-n",     "--",       MOUNTD_HOSTILE_BIN,
                  mode,      h.report, EXPORTQ_BIN};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  h.started = ts_spawn(command, &h.proc) == 0;
  return h;
}

// Waits at most 70 s: the server ends exportq itself after 60.
hostile_result finish(hostile_run *h)
{
  hostile_result res;
  if (!h->started) return res;
  res.r = ts_finish(&h->proc, 70000);
  FILE *f = fopen(h->report.c_str(), "r");
  if (f != nullptr) {
    if (fscanf(f, "sent %zu rss %ld ms %ld", &res.sent, &res.rss_kib,
               &res.ms) != 3)
      res.ms = -1;
    fclose(f);
  }
  unlink(h->report.c_str());
  return res;
}

// One endless record of valid entries: cut at the bound of 256 MiB on the
// wire, with memory to match, well before the time is up.
TEST(ExportqHostile, EndlessReplyIsCutAtTheBound)
{
  TS_REQUIRE(can_run(), "needs unshare(1) and root for a private network");
  hostile_run h = start("endless", {"127.0.0.1"});
  ASSERT_TRUE(h.started);
  hostile_result res = finish(&h);
  EXPECT_EQ(1, res.r.status);
  EXPECT_EQ("", res.r.out);
  EXPECT_EQ("rpc mount dump: RPC: Can't decode result\n", res.r.err);
  const size_t bound = size_t{256} << 20;
  EXPECT_GE(res.sent, bound);
  EXPECT_LE(res.sent, bound + (size_t{32} << 20)) << "read on past the bound";
  EXPECT_GT(res.rss_kib, 0);
  EXPECT_LT(res.rss_kib, 2L << 20) << "KiB at the peak";
}

// Version 3 where the portmapper has no version 1, and where the server
// refuses version 1 with a version mismatch: the same reports.
TEST(ExportqHostile, Version3)
{
  TS_REQUIRE(can_run(), "needs unshare(1) and root for a private network");
  for (const char *mode : {"v3-pmap", "v3-mismatch"}) {
    struct {
      std::vector<std::string> args;
      std::string out;
    } cases[] = {
        {{"127.0.0.1"}, "Hosts on 127.0.0.1:\nh\n"},
        {{"-a", "--no-headers", "127.0.0.1"}, "h:/d\n"},
        {{"-e", "127.0.0.1"}, "Export list for 127.0.0.1:\n/e (everyone)\n"},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.args[0]);
      hostile_run h = start(mode, c.args);
      ASSERT_TRUE(h.started);
      hostile_result res = finish(&h);
      EXPECT_EQ(0, res.r.status);
      EXPECT_EQ(c.out, res.r.out);
      EXPECT_EQ("", res.r.err);
    }
  }
}

// Every step within the 20 seconds: the portmapper step, the call and the
// reply, over TCP and UDP.  Over UDP the library gives up by itself on a
// reply to another call; over TCP it would wait on.  The cases run side by
// side.
TEST(ExportqHostileSlow, EveryStepWithinTwentySeconds)
{
  TS_REQUIRE(can_run(), "needs unshare(1) and root for a private network");
  struct {
    const char *mode;
    std::vector<std::string> args;
    const char *err;
    long least_ms;
  } cases[] = {
      {"trickle", {"127.0.0.1"}, "rpc mount dump: RPC: Timed out\n", 19500},
      {"wrong-xid-tcp",
       {"-d", "127.0.0.1"},
       "rpc mount dump: RPC: Timed out\n",
       19500},
      {"wrong-xid-udp",
       {"-e", "127.0.0.1"},
       "rpc mount export: RPC: Timed out\n",
       0},
      {"pmap-wrong-xid",
       {"127.0.0.1"},
       "mount clntudp_create: RPC: Port mapper failure - Timed out\n",
       0},
      {"pmap-silent",
       {"-e", "127.0.0.1"},
       "mount clntudp_create: RPC: Timed out\n",
       19500},
  };
  std::vector<hostile_run> runs;
  for (const auto &c : cases) runs.push_back(start(c.mode, c.args));
  for (size_t i = 0; i < runs.size(); i++) {
    SCOPED_TRACE(cases[i].mode);
    ASSERT_TRUE(runs[i].started);
    hostile_result res = finish(&runs[i]);
    EXPECT_EQ(1, res.r.status);
    EXPECT_EQ("", res.r.out);
    EXPECT_EQ(cases[i].err, res.r.err);
    EXPECT_GE(res.ms, cases[i].least_ms) << "gave up before the time was up";
    EXPECT_LE(res.ms, 23000) << "ran past the 20 seconds";
  }
}

// A TCP port that takes no connection costs at most 10 s; UDP answers.
TEST(ExportqHostileSlow, TcpThatNeverConnectsLeavesTimeForUdp)
{
  TS_REQUIRE(can_run(), "needs unshare(1) and root for a private network");
  hostile_run h = start("tcp-stuck", {"127.0.0.1"});
  ASSERT_TRUE(h.started);
  hostile_result res = finish(&h);
  EXPECT_EQ(0, res.r.status);
  EXPECT_EQ("Hosts on 127.0.0.1:\nh\n", res.r.out);
  EXPECT_EQ("", res.r.err);
  EXPECT_GE(res.ms, 9500);
  EXPECT_LE(res.ms, 13000);
}

}  // namespace
