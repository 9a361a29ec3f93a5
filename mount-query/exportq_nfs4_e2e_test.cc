// The real exportq against the scripted NFSv4 server on port 2049, each
// case in a network namespace of its own with no portmapper: as an
// NFSv4-only server that runs none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nfs4d_stub_testutil.h"
#include "rows.h"
#include "watchdog.h"

namespace {

// Starts a scripted NFSv4 server, runs exportq against it and compares exit status and both output
// streams with literal text. A server object holds the stub for its scope, and check_rows runs a
// table of command lines while it is up. The timeout test calls ts_run itself because it needs the
// elapsed time, and the last test starts no server at all.
const char tree[] =
    "dir /srv 0\n"
    "dir /srv/a 5\n"
    "dir /srv/b 5\n"
    "dir /srv-x 6\n"
    "dir /deep 0\n"
    "dir /deep/er 0\n"
    "dir /deep/er/x 9\n"
    "dir /empty 0\n";
// Exactly the directories of tree whose number is not 0, in byte order: '-' sorts before '/', so
// /srv-x precedes /srv/a.
const char listed[] = "/deep/er/x\n/srv-x\n/srv/a\n/srv/b\n";

// A constructor cannot use ASSERT_TRUE, so a failed start is recorded here and each test must
// assert up before going on. The destructor calls nfs4_stub_stop in either case.
struct server {
  nfs4_stub_run run;
  bool up = false;
  explicit server(const std::string &script)
  {
    std::string error;
    up = nfs4_stub_spawn(NFS4D_STUB_BIN, script, &run, &error) == 0;
    EXPECT_TRUE(up) << error;
  }
  ~server()
  {
    nfs4_stub_stop(&run);
  }
};

void check_rows(const std::vector<ts_row> &rows)
{
  // The program name passed here is the short one, which is why expected messages begin with
  // "exportq:" and not with a path.
  for (const ts_row &row : rows) ts_check_row(EXPORTQ_BIN, "exportq", row);
}

TEST(ExportqNfs4, ExportsOverBothFamiliesAndMinorVersions)
{
  for (const char *minor : {"minor 0\n", "minor 1\n"}) {
    SCOPED_TRACE(minor);
    // Declared inside the loop so that the first stub is stopped before the next one starts for
    // the other minor version. Both must give identical reports.
    server s(std::string(tree) + minor + "page 2\n");
    ASSERT_TRUE(s.up);
    const std::string h4 = "Export list for 127.0.0.1 (NFSv4 pseudo-root):\n";
    const std::string h6 = "Export list for ::1 (NFSv4 pseudo-root):\n";
    // With -e the portmapper is tried first and fails, yet standard error must stay empty once
    // NFSv4 has answered. -4 must give the same list under the same header.
    check_rows({
        {"-e, no portmapper", {"-e", "127.0.0.1"}, "", 0, h4 + listed, ""},
        {"-4", {"-4", "127.0.0.1"}, "", 0, h4 + listed, ""},
        {"-e over IPv6", {"--exports", "::1"}, "", 0, h6 + listed, ""},
        {"--nfs4 over IPv6", {"--nfs4", "::1"}, "", 0, h6 + listed, ""},
        {"no headers", {"-4", "--no-headers", "::1"}, "", 0, listed, ""},
        {"json",
         {"-4", "--json", "127.0.0.1"},
         "",
         0,
         "{\"server\":\"127.0.0.1\",\"mode\":\"exports\",\"source\":\"nfsv4\","
         "\"entries\":[{\"directory\":\"/deep/er/x\",\"clients\":null},"
         "{\"directory\":\"/srv-x\",\"clients\":null},"
         "{\"directory\":\"/srv/a\",\"clients\":null},"
         "{\"directory\":\"/srv/b\",\"clients\":null}]}\n",
         ""},
    });
  }
}

TEST(ExportqNfs4, RefusalsBoundsAndModesThatNeedAMountList)
{
  // Error 13 is NFS4ERR_ACCESS. The refusal costs the listing /deep/er/x, which lies below the
  // refused directory, while the rest is still printed and the status stays 0.
  server s(std::string(tree) + "refuse /deep/er 13\n");
  ASSERT_TRUE(s.up);
  const std::string no_pmap =
      "mount clntudp_create: RPC: Port mapper failure - Unable to receive: "
      "errno 111 (Connection refused)\n"
      "exportq: no portmapper answered on 127.0.0.1 (an NFSv4-only server may "
      "run none)\n";
  // The NFSv4 server is up in all these rows, but hosts and -d must still fail with the portmapper
  // messages. The clash of -4 and -a yields just its own message, with no sign of a query.
  check_rows({
      {"refused directory",
       {"-e", "127.0.0.1"},
       "",
       0,
       "Export list for 127.0.0.1 (NFSv4 pseudo-root):\n/srv-x\n/srv/a\n"
       "/srv/b\n",
       "exportq: 127.0.0.1:/deep/er: NFS4ERR_ACCESS\n"},
      {"hosts need a mount list", {"127.0.0.1"}, "", 1, "", no_pmap},
      {"-d needs a mount list", {"-d", "127.0.0.1"}, "", 1, "", no_pmap},
      {"-4 with -a",
       {"-4", "-a", "127.0.0.1"},
       "",
       1,
       "",
       "exportq: -4 lists exports; it goes with no other mode\n"},
  });
}

// Servers that would keep the walk going or send what no path can hold:
// status 1 with nothing on standard output, or a refused directory.
TEST(ExportqNfs4, HostileServers)
{
  // The path in each message is the directory being read when the trouble came. In the bad-name
  // case the root itself is refused, so /a goes unlisted despite its nonzero number and the header
  // stands alone.
  struct {
    std::string script;
    int status;
    std::string out, err;
  } cases[] = {
      {"dir /a 0\ndir /b 0\npage 1\nhostile stuck-cookie\n", 1, "",
       "exportq: ::1:/: a READDIR cookie that does not advance\n"},
      {"hostile endless\n", 1, "",
       "exportq: ::1:/: more than 100000 entries in all\n"},
      {"dir /a 0\nhostile fh-loop\n", 1, "",
       "exportq: ::1:/a: a loop of file handles\n"},
      {"dir /a 0\nhostile big-reply\n", 1, "",
       "exportq: ::1:/: a reply larger than 1 MiB\n"},
      {"dir /a 3\nhostile bad-name x/y\n", 0,
       "Export list for ::1 (NFSv4 pseudo-root):\n",
       "exportq: ::1:/: refused: a name with '/' in it\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    server s(c.script);
    ASSERT_TRUE(s.up);
    check_rows({{"hostile", {"-4", "::1"}, "", c.status, c.out, c.err}});
  }
}

// A server that takes the calls and answers none: the walk ends with the
// query's 20 seconds.
TEST(ExportqNfs4Slow, SilentServerTimesOut)
{
  server s("hostile silent\n");
  ASSERT_TRUE(s.up);
  ts_command command;
  command.path = EXPORTQ_BIN;
  command.argv = {"exportq", "-4", "::1"};
  // Longer than the query's own 20 seconds, so that exportq ends by its own timeout and its
  // message and status can be checked.
  command.timeout_ms = 30000;
  long started = watchdog_now_ms();
  ts_result r = ts_run(command);
  long ms = watchdog_now_ms() - started;
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("exportq: ::1: no NFSv4 reply in time\n", r.err);
  // The lower bound catches giving up early, with half a second of slack; the upper one allows
  // three seconds beyond the limit.
  EXPECT_GE(ms, 19500);
  EXPECT_LE(ms, 23000);
}

// Nothing on port 2049 either.
TEST(ExportqNfs4, NoServiceAtAll)
{
  // With no stub running, both ports refuse. -4 reports the NFSv4 refusal alone, while -e prints
  // the classic portmapper line first and then one message covering both services.
  check_rows({
      {"-4",
       {"-4", "127.0.0.1"},
       "",
       1,
       "",
       "exportq: no NFSv4 service answered on 127.0.0.1: Connection "
       "refused\n"},
      {"-e",
       {"-e", "127.0.0.1"},
       "",
       1,
       "",
       "mount clntudp_create: RPC: Port mapper failure - Unable to receive: "
       "errno 111 (Connection refused)\n"
       "exportq: no portmapper answered on 127.0.0.1, and no NFSv4 service "
       "answered on its port 2049\n"},
  });
}

}  // namespace
