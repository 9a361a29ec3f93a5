// The real exportq against servers that misbehave on purpose
// (mountd_hostile), each in a network namespace of its own with its own
// portmapper, so that nothing here touches the host's.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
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
  size_t sent = 0;     // bytes of MOUNT replies sent over TCP
  long rss_kib = -1;   // exportq's peak memory
  long ms = -1;        // exportq's run time
  unsigned port6 = 0;  // the MOUNT port on ::1, in the modes that have one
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
    if (fscanf(f, "sent %zu rss %ld ms %ld port6 %u", &res.sent, &res.rss_kib,
               &res.ms, &res.port6) != 4)
      res.ms = -1;
    fclose(f);
  }
  unlink(h->report.c_str());
  return res;
}

// One scenario: the server's mode, exportq's arguments, what it must
// write and end with, and the bounds of its run.
struct scenario {
  std::string mode;
  std::vector<std::string> args;
  int status;
  std::string out, err;
  long least_ms = 0, most_ms = 5000;
  size_t least_sent = 0, most_sent = 0;  // most 0: not looked at
  long most_rss_kib = 0;                 // 0: not looked at
};

// The scenarios run side by side, each with its own server and network.
void run_all(const std::vector<scenario> &cases)
{
  std::vector<hostile_run> runs;
  for (const scenario &c : cases) runs.push_back(start(c.mode, c.args));
  for (size_t i = 0; i < runs.size(); i++) {
    const scenario &c = cases[i];
    SCOPED_TRACE(c.mode + " " + testing::PrintToString(c.args));
    ASSERT_TRUE(runs[i].started);
    hostile_result res = finish(&runs[i]);
    EXPECT_EQ(c.status, res.r.status);
    EXPECT_EQ(c.out, res.r.out);
    EXPECT_EQ(c.err, res.r.err);
    EXPECT_GE(res.ms, c.least_ms) << "gave up before the time was up";
    EXPECT_LE(res.ms, c.most_ms) << "ran past its time";
    if (c.most_sent != 0) {
      EXPECT_GE(res.sent, c.least_sent);
      EXPECT_LE(res.sent, c.most_sent) << "read on past the bound";
    }
    if (c.most_rss_kib != 0) {
      EXPECT_GT(res.rss_kib, 0);
      EXPECT_LT(res.rss_kib, c.most_rss_kib) << "KiB at the peak";
    }
  }
}

// The messages of exportq as the server starts it (its full path first).
std::string said(const std::string &text)
{
  return std::string(EXPORTQ_BIN) + ": " + text + "\n";
}

const char no_pmap_tail[] = " (an NFSv4-only server may run none)";

// An rpcbind on [::1]:111 that names another host, or sends an address
// that a lax reading would turn into the port: the port alone is taken and
// the named server called, over tcp6 and over udp6; a bad address ends the
// query with its own message.  In FORM, {h} and {l} are the MOUNT port's
// bytes (see mountd_hostile); in the messages, H and L.
TEST(ExportqHostile, Ipv6PortOnlyAndStrictly)
{
  TS_REQUIRE(can_run(), "needs unshare(1) and root for a private network");
  using namespace std::string_literals;
  const std::string long_form = "::1." + std::string(300, '1');
  struct {
    std::string mode;
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err without the program's name: see said
  } cases[] = {
      {"rpcb6=fd00::5.{h}.{l}", {"::1"}, 0, "Hosts on ::1:\nh\n", ""},
      {"rpcb6=::ffff:10.1.2.3.{h}.{l}",
       {"-a", "--no-headers", "::1"},
       0,
       "h:/d\n",
       ""},
      {"rpcb6udp=fd00::5.{h}.{l}",
       {"-e", "::1"},
       0,
       "Export list for ::1:\n/e (everyone)\n",
       ""},
      {"rpcb6udp=::ffff:10.1.2.3.{h}.{l}",
       {"--no-headers", "::1"},
       0,
       "h\n",
       ""},
      {"rpcb6=::1.{h+256}.{l}", {"::1"}, 1, "", "::1.H+256.L"},
      {"rpcb6=::1.{h}.{l+65536}", {"::1"}, 1, "", "::1.H.L+65536"},
      {"rpcb6=::1.{h}x.{l};rm", {"::1"}, 1, "", "::1.Hx.L;rm"},
      {"rpcb6udp=::1.{h}.{l}%00", {"-e", "::1"}, 1, "", "::1.H.L\0"s},
      {"rpcb6=fd00::5.x.y", {"::1"}, 1, "", "fd00::5.x.y"},
      {"rpcb6=::1", {"::1"}, 1, "", "::1"},
      {"rpcb6=::1.0.0", {"::1"}, 1, "", "::1.0.0"},
      {"rpcb6=" + long_form, {"::1"}, 1, "", long_form.substr(0, 128) + "..."},
  };
  std::vector<hostile_run> runs;
  for (const auto &c : cases) runs.push_back(start(c.mode, c.args));
  for (size_t i = 0; i < runs.size(); i++) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(runs[i].started);
    hostile_result res = finish(&runs[i]);
    ASSERT_GT(res.port6, 0u) << "no MOUNT service on ::1";
    std::string err = c.err;
    for (auto [mark, value] :
         {std::pair{"H+256", (res.port6 >> 8) + 256},
          std::pair{"L+65536", (res.port6 & 0xff) + 65536},
          std::pair{"H", res.port6 >> 8}, std::pair{"L", res.port6 & 0xff}})
      if (size_t at = err.find(mark); at != std::string::npos)
        err.replace(at, strlen(mark), std::to_string(value));
    EXPECT_EQ(c.status, res.r.status);
    EXPECT_EQ(c.out, res.r.out);
    EXPECT_EQ(
        c.status == 0 ? "" : said("bad address from the portmapper: " + err),
        res.r.err);
  }
}

// The quick scenarios: a reply cut at its bound, MOUNT version 3, and
// servers of NFSv4 alone (a portmapper that knows no MOUNT service, or none
// on port 111), where the classic line comes first, then ours.
TEST(ExportqHostile, Scenarios)
{
  TS_REQUIRE(can_run(), "needs unshare(1) and root for a private network");
  const size_t bound = size_t{256} << 20;
  const std::string unregistered =
      "mount clntudp_create: RPC: Program not registered\n";
  const std::string refused =
      "mount clntudp_create: RPC: Port mapper failure - Unable to receive: "
      "errno 111 (Connection refused)\n";
  std::vector<scenario> cases = {
      // One endless record of valid entries: cut at the bound of 256 MiB
      // on the wire, with memory to match, well before the time is up.
      {.mode = "endless",
       .args = {"127.0.0.1"},
       .status = 1,
       .out = "",
       .err = "rpc mount dump: RPC: Can't decode result\n",
       .most_ms = 60000,
       .least_sent = bound,
       .most_sent = bound + (size_t{32} << 20),
       .most_rss_kib = 2L << 20},
  };
  // Version 3 where the portmapper has no version 1, and where the server
  // refuses version 1 with a version mismatch: the same reports.
  for (const char *mode : {"v3-pmap", "v3-mismatch"}) {
    cases.push_back({mode, {"127.0.0.1"}, 0, "Hosts on 127.0.0.1:\nh\n", ""});
    cases.push_back(
        {mode, {"-a", "--no-headers", "127.0.0.1"}, 0, "h:/d\n", ""});
    cases.push_back({mode,
                     {"-e", "127.0.0.1"},
                     0,
                     "Export list for 127.0.0.1:\n/e (everyone)\n",
                     ""});
  }
  const std::vector<scenario> nfs4_only = {
      {"no-mount",
       {"127.0.0.1"},
       1,
       "",
       unregistered +
           said("127.0.0.1 has no MOUNT service (NFSv4-only servers have "
                "none)")},
      // -e goes on to NFSv4, which does not answer here either.
      {"no-mount",
       {"-e", "::1"},
       1,
       "",
       unregistered + said("::1 has no MOUNT service, and no NFSv4 service "
                           "answered on its port 2049")},
      {"no-pmap",
       {"-e", "127.0.0.1"},
       1,
       "",
       refused + said("no portmapper answered on 127.0.0.1, and no NFSv4 "
                      "service answered on its port 2049")},
      // A refusal is seen at once, over IPv4 and over IPv6.
      {"no-pmap",
       {"127.0.0.1"},
       1,
       "",
       refused + said(std::string("no portmapper answered on 127.0.0.1") +
                      no_pmap_tail)},
      {"no-pmap",
       {"::1"},
       1,
       "",
       refused +
           said(std::string("no portmapper answered on ::1") + no_pmap_tail)},
  };
  cases.insert(cases.end(), nfs4_only.begin(), nfs4_only.end());
  run_all(cases);
}

// Every step within the 20 seconds: the portmapper step, the call and the
// reply, over TCP and UDP.  Over UDP the library gives up by itself on a
// reply to another call; over TCP it would wait on.  And a TCP port that
// takes no connection costs at most 10 s, so that UDP still answers.
TEST(ExportqHostileSlow, EveryStepWithinItsTime)
{
  TS_REQUIRE(can_run(), "needs unshare(1) and root for a private network");
  const std::string no_pmap =
      said(std::string("no portmapper answered on 127.0.0.1") + no_pmap_tail);
  const long most = 23000;
  run_all({
      {"trickle",
       {"127.0.0.1"},
       1,
       "",
       "rpc mount dump: RPC: Timed out\n",
       19500,
       most},
      {"wrong-xid-tcp",
       {"-d", "127.0.0.1"},
       1,
       "",
       "rpc mount dump: RPC: Timed out\n",
       19500,
       most},
      {"wrong-xid-udp",
       {"-e", "127.0.0.1"},
       1,
       "",
       "rpc mount export: RPC: Timed out\n",
       0,
       most},
      // Replies to other calls are no answer to ours.
      {"pmap-wrong-xid",
       {"127.0.0.1"},
       1,
       "",
       "mount clntudp_create: RPC: Port mapper failure - Timed out\n" + no_pmap,
       0,
       most},
      {"pmap-silent",
       {"-e", "127.0.0.1"},
       1,
       "",
       "mount clntudp_create: RPC: Timed out\n" + no_pmap,
       19500,
       most},
      {"tcp-stuck",
       {"127.0.0.1"},
       0,
       "Hosts on 127.0.0.1:\nh\n",
       "",
       9500,
       13000},
  });
}

}  // namespace
