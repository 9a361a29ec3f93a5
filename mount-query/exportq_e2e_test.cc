// The real exportq against a real portmapper and our MOUNT server
// (mountd_stub) on loopback, compared byte for byte.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ci.h"
#include "mountd_run_testutil.h"
#include "nfs4d_stub_testutil.h"
#include "pty.h"
#include "rows.h"
#include "run.h"
#include "scratch.h"
#include "stub_script_testutil.h"
#include "watchdog.h"

namespace {

// One stub for the scope of a test.
struct stub {
  mountd_run run;
  bool up = false;
  explicit stub(const std::string &script)
  {
    std::string error;
    up = mountd_start(MOUNTD_STUB_BIN, script, &run, &error) == 0;
    EXPECT_TRUE(up) << error;
  }
  std::string stop()
  {
    return mountd_stop(&run);
  }
  ~stub()
  {
    mountd_stop(&run);
    EXPECT_TRUE(run.clean) << "the MOUNT server crashed or failed";
  }
};

ts_result exportq(const std::vector<std::string> &args, int timeout_ms = 10000)
{
  ts_command command;
  command.path = EXPORTQ_BIN;
  command.argv = {"exportq"};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.timeout_ms = timeout_ms;
  return ts_run(command);
}

// The credential the stub sees from an AUTH_UNIX caller of our identity.
std::string me()
{
  return "unix:" + std::to_string(getuid());
}

// exportq with its standard output on a descriptor of the test's (a
// terminal, a pipe), its standard error collected; at most 10 s.
ts_result run_with_stdout(const std::vector<std::string> &args, int out_fd)
{
  ts_result r;
  int e[2];
  if (pipe2(e, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid < 0) {
    close(e[0]);
    close(e[1]);
    return r;
  }
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(e[1], 2);
    std::vector<char *> argv = {const_cast<char *>("exportq")};
    for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(EXPORTQ_BIN, argv.data());
    _exit(127);
  }
  close(e[1]);
  ts_proc proc;
  proc.pid = pid;
  proc.err_fd = e[0];
  return ts_finish(&proc, 10000);
}

void check_rows(const std::vector<ts_row> &rows)
{
  for (const ts_row &row : rows) ts_check_row(EXPORTQ_BIN, "exportq", row);
}

const char sample[] =
    "mount hostb /export/home\n"
    "mount hosta /export/home\n"
    "mount hosta /usr\n"
    "mount hostb /export/home\n"
    "mount client%20one /srv/a%20b\n"
    "export /a g1 g2\n"
    "export /export/home\n"
    "export /srv/data trusted\n";

// The sample's reports without headers.
const std::string sample_hosts = "client one\nhosta\nhostb\n";
const std::string sample_exports =
    "/a           g1,g2\n/export/home (everyone)\n/srv/data    trusted\n";

TEST(ExportqServer, EveryModeOverTcp)
{
  stub s(sample);
  ASSERT_TRUE(s.up);
  const std::string hosts = "client one\nhosta\nhostb\n";
  const std::string pairs =
      "client one:/srv/a "
      "b\nhosta:/export/home\nhosta:/usr\nhostb:/export/home\n";
  const std::string dirs = "/export/home\n/srv/a b\n/usr\n";
  const std::string exports =
      "/a           g1,g2\n/export/home (everyone)\n/srv/data    trusted\n";
  check_rows({
      {"hosts", {"127.0.0.1"}, "", 0, "Hosts on 127.0.0.1:\n" + hosts, ""},
      {"all",
       {"-a", "127.0.0.1"},
       "",
       0,
       "All mount points on 127.0.0.1:\n" + pairs,
       ""},
      {"directories",
       {"127.0.0.1", "-d"},
       "",
       0,
       "Directories on 127.0.0.1:\n" + dirs,
       ""},
      {"exports",
       {"-e", "127.0.0.1"},
       "",
       0,
       "Export list for 127.0.0.1:\n" + exports,
       ""},
      {"hosts bare", {"--no-headers", "127.0.0.1"}, "", 0, hosts, ""},
      {"all bare", {"--all", "--no-headers", "127.0.0.1"}, "", 0, pairs, ""},
      {"directories bare", {"--dir", "--no-h", "127.0.0.1"}, "", 0, dirs, ""},
      {"exports bare",
       {"127.0.0.1", "--exp", "--no-headers"},
       "",
       0,
       exports,
       ""},
      {"a mode twice",
       {"-a", "127.0.0.1", "--all"},
       "",
       0,
       "All mount points on 127.0.0.1:\n" + pairs,
       ""},
      // The header shows the name as given, not a resolved form.
      {"short dotted form",
       {"-d", "127.1"},
       "",
       0,
       "Directories on 127.1:\n" + dirs,
       ""},
  });
  // One call each, over TCP, with our identity; -e asks procedure 5, the
  // rest procedure 2.
  std::string calls;
  for (int proc : {2, 2, 2, 5, 2, 2, 2, 5, 2, 2})
    calls += "call tcp 1 " + std::to_string(proc) + " " + me() + "\n";
  EXPECT_EQ(calls, s.stop());
}

TEST(ExportqServer, EmptyLists)
{
  stub s("");
  ASSERT_TRUE(s.up);
  check_rows({
      {"hosts", {"127.0.0.1"}, "", 0, "Hosts on 127.0.0.1:\n", ""},
      {"all",
       {"-a", "127.0.0.1"},
       "",
       0,
       "All mount points on 127.0.0.1:\n",
       ""},
      {"directories",
       {"-d", "127.0.0.1"},
       "",
       0,
       "Directories on 127.0.0.1:\n",
       ""},
      {"exports",
       {"-e", "127.0.0.1"},
       "",
       0,
       "Export list for 127.0.0.1:\n",
       ""},
      {"bare", {"-a", "--no-headers", "127.0.0.1"}, "", 0, "", ""},
      {"bare exports", {"-e", "--no-headers", "127.0.0.1"}, "", 0, "", ""},
  });
}

// Texts at their limits pass; one byte more fails the whole call.
TEST(ExportqServer, TextLimits)
{
  const std::string h255(255, 'h'), d1024 = "/" + std::string(1023, 'd');
  {
    stub s("mount " + h255 + " " + d1024 + "\nexport " + d1024 + " " + h255 +
           "\n");
    ASSERT_TRUE(s.up);
    check_rows({
        {"host 255", {"--no-headers", "127.0.0.1"}, "", 0, h255 + "\n", ""},
        {"pair 1280",
         {"--no-headers", "-a", "127.0.0.1"},
         "",
         0,
         h255 + ":" + d1024 + "\n",
         ""},
        {"dir 1024",
         {"--no-headers", "-d", "127.0.0.1"},
         "",
         0,
         d1024 + "\n",
         ""},
        {"export 1024, group 255",
         {"--no-headers", "-e", "127.0.0.1"},
         "",
         0,
         d1024 + " " + h255 + "\n",
         ""},
    });
  }
  struct {
    std::string script;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"mount ok /a\nmount " + h255 + "h /b\n",
       {"127.0.0.1"},
       "rpc mount dump: RPC: Can't decode result\n"},
      {"mount ok " + d1024 + "d\n",
       {"-d", "127.0.0.1"},
       "rpc mount dump: RPC: Can't decode result\n"},
      {"export " + d1024 + "d\n",
       {"-e", "127.0.0.1"},
       "rpc mount export: RPC: Can't decode result\n"},
      {"export /a ok " + h255 + "g\n",
       {"-e", "127.0.0.1"},
       "rpc mount export: RPC: Can't decode result\n"},
  };
  for (const auto &c : cases) {
    stub s(c.script);
    ASSERT_TRUE(s.up);
    ts_result r = exportq(c.args);
    EXPECT_EQ(1, r.status) << c.script.substr(0, 40);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

// Replies cut short or made wrong by hand.
TEST(ExportqServer, BrokenReplies)
{
  const std::string dump = "rpc mount dump: RPC: Can't decode result\n";
  const std::string exp = "rpc mount export: RPC: Can't decode result\n";
  struct {
    const char *script;
    const char *mode;
    std::string err;
  } cases[] = {
      {"mount h /d\ndump-cut 4\n", "-a", dump},           // no end flag
      {"mount h /d\ndump-cut 6\n", "-a", dump},           // half a word
      {"dump-raw\n", "-d", dump},                         // nothing at all
      {"dump-raw 00000001 ffffffff\n", "-d", dump},       // a length of 4 GiB
      {"dump-raw 00000001 00000008 6162\n", "-d", dump},  // bytes missing
      {"export /a g\nexport-cut 8\n", "-e", exp},
      {"export-raw 00000001 00000002 2f61 0000 00000001\n", "-e", exp},
  };
  for (const auto &c : cases) {
    stub s(c.script);
    ASSERT_TRUE(s.up);
    ts_result r = exportq({c.mode, "127.0.0.1"});
    SCOPED_TRACE(c.script);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
  }
  // A hand-made reply that is right is taken as it stands: any non-zero
  // flag means "another entry".
  stub s("dump-raw 00000002 00000001 61000000 00000001 2f000000 00000000\n");
  ASSERT_TRUE(s.up);
  check_rows(
      {{"raw", {"-a", "--no-headers", "127.0.0.1"}, "", 0, "a:/\n", ""}});
}

// A server that offers MOUNT over UDP only: the TCP failure is silent.
TEST(ExportqServer, FallsBackToUdp)
{
  stub s(std::string("transport udp\n") + sample);
  ASSERT_TRUE(s.up);
  check_rows({
      {"hosts",
       {"127.0.0.1"},
       "",
       0,
       "Hosts on 127.0.0.1:\nclient one\nhosta\nhostb\n",
       ""},
      {"exports",
       {"-e", "--no-headers", "127.0.0.1"},
       "",
       0,
       "/a           g1,g2\n/export/home (everyone)\n/srv/data    trusted\n",
       ""},
  });
  EXPECT_EQ("call udp 1 2 " + me() + "\ncall udp 1 5 " + me() + "\n", s.stop());
}

// Neither transport is registered (the lock keeps other stubs away), as
// on a server of NFSv4 alone: the library's words, then ours.
const std::string no_mount =
    "mount clntudp_create: RPC: Program not registered\n"
    "exportq: 127.0.0.1 has no MOUNT service (NFSv4-only servers have none)\n";

// -e goes on to NFSv4, which does not answer here either: the hint names
// both.
TEST(ExportqServer, NoMountService)
{
  check_rows({
      {"dump", {"127.0.0.1"}, "", 1, "", no_mount},
      {"exports",
       {"-e", "127.0.0.1"},
       "",
       1,
       "",
       "mount clntudp_create: RPC: Program not registered\n"
       "exportq: 127.0.0.1 has no MOUNT service, and no NFSv4 service "
       "answered on its port 2049\n"},
  });
}

// exportq's JSON, read by python3's json module (strict: one document, on
// one line, valid UTF-8), every string turned back into the bytes it stands
// for and shown as Python writes bytes; so the test sees both that the
// document parses and that each text came through exactly.
const char json_bytes[] =
    "import json, sys\n"
    "raw = sys.stdin.buffer.read()\n"
    "assert raw.endswith(b'\\n') and raw.count(b'\\n') == 1, 'not one line'\n"
    "doc = json.loads(raw.decode('utf-8'))\n"
    "def b(v):\n"
    "    if isinstance(v, str): return v.encode('utf-8', 'surrogateescape')\n"
    "    if isinstance(v, list): return [b(x) for x in v]\n"
    "    if isinstance(v, dict): return {k: b(x) for k, x in v.items()}\n"
    "    return v\n"
    "print(b(doc))\n";

std::string parsed_json(const std::string &json)
{
  ts_command command;
  command.path = "/usr/bin/python3";
  command.argv = {"python3", "-c", json_bytes};
  command.input = json;
  ts_result r = ts_run(command);
  EXPECT_EQ(0, r.status) << r.err << json;
  return r.out;
}

TEST(ExportqServer, JsonOfEveryMode)
{
  // A host with a quote, a backslash, a control byte, UTF-8 and a byte
  // that is no UTF-8.
  stub s(std::string(sample) + "mount q%22b%5Cs%01%C3%A9%FF /d\n");
  ASSERT_TRUE(s.up);
  const std::string odd = "b'q\"b\\\\s\\x01\\xc3\\xa9\\xff'";
  struct {
    std::vector<std::string> args;
    std::string parsed;
  } cases[] = {
      {{"--json", "127.0.0.1"},
       "{'server': b'127.0.0.1', 'mode': b'hosts', 'source': b'mount', "
       "'entries': [b'client one', b'hosta', b'hostb', " +
           odd + "]}\n"},
      {{"-d", "--json", "127.0.0.1"},
       "{'server': b'127.0.0.1', 'mode': b'directories', 'source': b'mount', "
       "'entries': [b'/d', b'/export/home', b'/srv/a b', b'/usr']}\n"},
      {{"-a", "--json", "127.0.0.1"},
       "{'server': b'127.0.0.1', 'mode': b'all', 'source': b'mount', "
       "'entries': [{'host': b'client one', 'directory': b'/srv/a b'}, "
       "{'host': b'hosta', 'directory': b'/export/home'}, "
       "{'host': b'hosta', 'directory': b'/usr'}, "
       "{'host': b'hostb', 'directory': b'/export/home'}, "
       "{'host': " +
           odd + ", 'directory': b'/d'}]}\n"},
      {{"-e", "--json", "127.0.0.1"},
       "{'server': b'127.0.0.1', 'mode': b'exports', 'source': b'mount', "
       "'entries': [{'directory': b'/a', 'clients': [b'g1', b'g2']}, "
       "{'directory': b'/export/home', 'clients': []}, "
       "{'directory': b'/srv/data', 'clients': [b'trusted']}]}\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    ts_result r = exportq(c.args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.parsed, parsed_json(r.out)) << r.out;
  }
}

// NFSv4 beside a portmapper: asked by -e only where MOUNT is not
// registered, and by -4 always.
TEST(ExportqServer, Nfs4WhereMountIsMissingOrPassedBy)
{
  nfs4_stub_run nfs4;
  std::string error;
  ASSERT_EQ(0, nfs4_stub_spawn(NFS4D_STUB_BIN, "dir /srv 0\ndir /srv/v4 3\n",
                               &nfs4, &error))
      << error;
  const std::string walked =
      "Export list for 127.0.0.1 (NFSv4 pseudo-root):\n/srv/v4\n";
  check_rows({{"not registered", {"-e", "127.0.0.1"}, "", 0, walked, ""}});
  {
    stub s(sample);
    ASSERT_TRUE(s.up);
    check_rows({
        {"registered",
         {"-e", "127.0.0.1"},
         "",
         0,
         "Export list for 127.0.0.1:\n" + sample_exports,
         ""},
        {"-4", {"-4", "127.0.0.1"}, "", 0, walked, ""},
    });
  }
  nfs4_stub_stop(&nfs4);
}

// A list long enough to have crashed a decoder that recursed per entry.
TEST(ExportqServer, LongList)
{
  const size_t n = 200000, hosts = 5000, dirs = 700;
  stub s("generate " + std::to_string(n) + " " + std::to_string(hosts) + " " +
         std::to_string(dirs) + "\n");
  ASSERT_TRUE(s.up);
  std::set<std::string> h, d, p;
  std::string host, dir;
  for (size_t i = 0; i < n; i++) {
    stub_generated_entry(i, hosts, dirs, &host, &dir);
    h.insert(host);
    d.insert(dir);
    p.insert(host + ":" + dir);
  }
  auto lines = [](const std::set<std::string> &set) {
    std::string s;
    for (const std::string &l : set) s += l + "\n";
    return s;
  };
  struct {
    const char *mode;
    std::string out;
  } cases[] = {{"--no-headers", lines(h)}, {"-d", lines(d)}, {"-a", lines(p)}};
  for (const auto &c : cases) {
    ts_result r = exportq({"--no-headers", c.mode, "127.0.0.1"}, 60000);
    EXPECT_EQ(0, r.status) << c.mode;
    EXPECT_EQ(0, r.signal);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(r.out == c.out) << c.mode << ": " << r.out.size() << " bytes, "
                                << c.out.size() << " expected";
  }
}

// The broadcast address is an address: accepted and tried (in a network
// of our own with nothing in it, so nothing leaves this test).
TEST(ExportqServer, BroadcastAddressIsTried)
{
  TS_REQUIRE(access("/usr/bin/unshare", X_OK) == 0 && ts_can_unshare(),
             "needs unshare(1) and root for a private network");
  ts_command command;
  command.path = "/usr/bin/unshare";
  command.argv = {"unshare", "-n", "--", EXPORTQ_BIN, "255.255.255.255"};
  ts_result r = ts_run(command);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "mount clntudp_create: RPC: Port mapper failure - Unable to send: "
      "errno 101 (Network is unreachable)\n" +
          std::string(EXPORTQ_BIN) +
          ": no portmapper answered on 255.255.255.255 (an NFSv4-only server "
          "may run none)\n",
      r.err);
}

// The local host by default, and names through the resolver: in a mount
// namespace whose host table is ours.
TEST(ExportqServer, NamesAndTheLocalHost)
{
  TS_REQUIRE(ts_can_unshare(), "needs root for a private mount namespace");
  char local[256] = {};
  ASSERT_EQ(0, gethostname(local, sizeof local - 1));
  ts_scratch scratch("exportq_hosts.");
  ASSERT_NE("", scratch.path);
  const std::string &dir = scratch.path;
  std::string hosts = dir + "/hosts", nss = dir + "/nsswitch.conf";
  FILE *f = fopen(hosts.c_str(), "w");
  // both has an address of each kind.  (A name with ::1 alone would not
  // do for IPv6 only: the resolver gives it 127.0.0.1 for IPv4 as well.)
  fprintf(f, "127.0.0.1 fileserver both %s\n::1 both\n", local);
  fclose(f);
  f = fopen(nss.c_str(), "w");
  fprintf(f, "hosts: files\n");
  fclose(f);

  stub s(std::string("family inet inet6\n") + sample);
  ASSERT_TRUE(s.up);
  struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--no-headers", "both"}, 0, sample_hosts, ""},
      {{},
       0,
       std::string("Hosts on ") + local + ":\nclient one\nhosta\nhostb\n",
       ""},
      {{"-d"},
       0,
       std::string("Directories on ") + local +
           ":\n/export/home\n/srv/a b\n/usr\n",
       ""},
      {{"-e", "fileserver"},
       0,
       "Export list for fileserver:\n/a           g1,g2\n/export/home "
       "(everyone)\n"
       "/srv/data    trusted\n",
       ""},
      {{"no-such-host"},
       1,
       "",
       "exportq: can't get address for no-such-host\n"},
  };
  for (const auto &c : cases) {
    ts_command command;
    command.path = EXPORTQ_BIN;
    command.argv = {"exportq"};
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    command.binds = {{hosts, "/etc/hosts"}, {nss, "/etc/nsswitch.conf"}};
    ts_result r = ts_run(command);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }
  // IPv4 for all, both included.
  std::string calls;
  for (const char *proto : {"tcp 1 2", "tcp 1 2", "tcp 1 2", "tcp 1 5"})
    calls += std::string("call ") + proto + " " + me() + "\n";
  EXPECT_EQ(calls, s.stop());
}

// A server of MOUNT version 3 alone gets the same questions in version 3
// and gives the same reports; one of version 1 alone is asked in version
// 1.  rpcbind may hand out version 3's port for version 1, which the server
// then refuses with a version mismatch; either way version 3 is asked.
TEST(ExportqServer, Version3WhenVersion1IsMissing)
{
  struct {
    const char *script;
    const char *proto, *vers;
  } cases[] = {
      {"version 3\n", "tcp", "3"},
      {"version 3\ntransport udp\n", "udp", "3"},
      {"version 1\n", "tcp", "1"},
      {"version 1 3\n", "tcp", "1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    stub s(c.script + std::string(sample));
    ASSERT_TRUE(s.up);
    check_rows({
        {"hosts",
         {"127.0.0.1"},
         "",
         0,
         "Hosts on 127.0.0.1:\n" + sample_hosts,
         ""},
        {"exports",
         {"-e", "127.0.0.1"},
         "",
         0,
         "Export list for 127.0.0.1:\n" + sample_exports,
         ""},
    });
    std::string call = std::string("call ") + c.proto + " " + c.vers + " ";
    EXPECT_EQ(call + "2 " + me() + "\n" + call + "5 " + me() + "\n", s.stop());
  }
}

// IPv6: a literal operand over tcp6 or udp6, through the host's rpcbind.
TEST(ExportqServer, Ipv6Literal)
{
  struct {
    const char *script;
    const char *operand;
    const char *proto;
  } cases[] = {
      {"family inet6\n", "::1", "tcp6"},
      {"family inet6\ntransport udp\n", "::1", "udp6"},
      {"family inet6\nversion 3\n", "0:0::1", "tcp6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    stub s(c.script + std::string(sample));
    ASSERT_TRUE(s.up);
    std::string op = c.operand;
    check_rows({
        {"hosts", {op}, "", 0, "Hosts on " + op + ":\n" + sample_hosts, ""},
        {"exports", {"-e", "--no-headers", op}, "", 0, sample_exports, ""},
    });
    std::string calls = s.stop();
    EXPECT_NE(std::string::npos,
              calls.find(std::string("call ") + c.proto + " "))
        << calls;
  }
  // Nothing registered for IPv6: said as for IPv4.
  stub none(std::string("family inet\n") + sample);
  ASSERT_TRUE(none.up);
  check_rows({{"not registered",
               {"::1"},
               "",
               1,
               "",
               "mount clntudp_create: RPC: Program not registered\n"
               "exportq: ::1 has no MOUNT service (NFSv4-only servers have "
               "none)\n"}});
}

// The server's texts reach a pipe or a file byte for byte; a terminal gets
// its control characters as \xHH (here through a real pseudo-terminal).
TEST(ExportqServer, ControlCharactersFromTheServer)
{
  // A title change, a screen clear, a colour, a C1 CSI in UTF-8, a lone C1
  // byte, DEL and a tab; UTF-8 letters pass.
  stub s(
      "mount evil%1b]0;owned%07 /d\n"
      "mount ok%c3%a9 /%1b[2J%1b[31m\n"
      "mount c1%c2%9b31m /x%9b%7f%09\n"
      "export /e%1b[1m g%1b[0m\n"
      "export /plain g2\n");
  ASSERT_TRUE(s.up);
  check_rows({
      {"pipe hosts",
       {"--no-headers", "127.0.0.1"},
       "",
       0,
       "c1\xc2\x9b"
       "31m\nevil\x1b]0;owned\a\nok\xc3\xa9\n",
       ""},
      {"pipe exports",
       {"--no-headers", "-e", "127.0.0.1"},
       "",
       0,
       "/e\x1b[1m g\x1b[0m\n/plain g2\n",
       ""},
  });
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--no-headers", "127.0.0.1"},
       "c1\\xc2\\x9b31m\r\nevil\\x1b]0;owned\\x07\r\nok\xc3\xa9\r\n"},
      {{"--no-headers", "-d", "127.0.0.1"},
       "/\\x1b[2J\\x1b[31m\r\n/d\r\n/x\\x9b\\x7f\\x09\r\n"},
      // The column is as wide as what is shown.
      {{"--no-headers", "-e", "127.0.0.1"},
       "/e\\x1b[1m g\\x1b[0m\r\n/plain    g2\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ts_pty pty;
    ASSERT_EQ(0, ts_pty_open(&pty)) << strerror(errno);
    ts_result r = run_with_stdout(c.args, pty.slave);
    std::string got = ts_pty_read(pty, 300);
    ts_pty_close(&pty);
    ASSERT_FALSE(r.timed_out) << "exportq did not end within 10 s";
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.out, got);
  }
}

// A report that cannot be written is an error, whatever the mode.
TEST(ExportqServer, WriteErrors)
{
  stub s(sample);
  ASSERT_TRUE(s.up);
  struct {
    const char *name, *args, *redirect, *reason;
  } cases[] = {
      {"full disk", "127.0.0.1", ">/dev/full", "No space left on device"},
      {"full disk, exports", "-e 127.0.0.1", ">/dev/full",
       "No space left on device"},
      {"closed", "-a 127.0.0.1", ">&-", "Bad file descriptor"},
      {"version", "-v", ">/dev/full", "No space left on device"},
      {"usage", "-h", ">&-", "Bad file descriptor"},
  };
  for (const auto &c : cases) {
    ts_command command;
    command.argv = {"/bin/sh", "-c",
                    std::string("exec \"$0\" ") + c.args + " " + c.redirect,
                    EXPORTQ_BIN};
    ts_result r = ts_run(command);
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_EQ(std::string(EXPORTQ_BIN) + ": write error: " + c.reason + "\n",
              r.err)
        << c.name;
  }
  // A reader that is gone: reported, not a death by SIGPIPE.
  int p[2];
  ASSERT_EQ(0, pipe(p));
  close(p[0]);
  ts_result r = run_with_stdout({"-a", "127.0.0.1"}, p[1]);
  close(p[1]);
  ASSERT_FALSE(r.timed_out) << "exportq did not end within 10 s";
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("exportq: write error: Broken pipe\n", r.err);
}

// The slow cases: servers that take the call and never answer.
TEST(ExportqServerSlow, NoAnswerTimesOut)
{
  struct {
    const char *script;
    const char *err;
  } cases[] = {
      {"silent\nmount h /d\n", "rpc mount dump: RPC: Timed out\n"},
      {"silent\ntransport udp\nmount h /d\n",
       "rpc mount dump: RPC: Timed out\n"},
  };
  for (const auto &c : cases) {
    stub s(c.script);
    ASSERT_TRUE(s.up);
    ts_result r = exportq({"127.0.0.1"}, 40000);
    EXPECT_EQ(1, r.status) << c.script;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
  }
}

}  // namespace
