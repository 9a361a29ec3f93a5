/*
 * Runs the walk against a scripted NFSv4 server and compares its result, its exports, its messages
 * and, in one test, the operations the server saw. walk_of does the whole round: it starts the
 * server, connects, walks, closes, and stops the server to get its log. The tests are mostly
 * tables of scripts with the expected text. In a script the number after a directory is its fsid,
 * with 0 for that of the pseudo root.
 */
#include "nfs4_walk.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture.h"
#include "nfs4d_stub_testutil.h"
#include "watchdog.h"

namespace {

struct walked {
  // Starts as a failure, so a server that did not start cannot pass for a finished walk.
  nfs4_walked result = NFS4_WALK_FAILED;
  std::string exports;  // sorted, one a line
  std::string err;
  std::string log;  // the server's compound lines
};

// The walk of a scripted server on loopback, at the port it was given.
walked walk_of(const std::string &script, bool inet6 = false)
{
  walked w;
  nfs4_stub_run run;
  std::string error;
  if (nfs4_stub_start(script, inet6, &run, &error) != 0) {
    ADD_FAILURE() << error;
    return w;
  }
  // Both addresses are filled in, and inet6 picks the one that is used.
  struct sockaddr_in a4 = {};
  struct sockaddr_in6 a6 = {};
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a4.sin_port = htons(run.port);
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  a6.sin6_port = htons(run.port);
  nfs4_rpc c;
  std::string why;
  // Twenty seconds for the connection and the whole walk together, so a walk that hangs ends as a
  // failed call.
  long deadline = watchdog_now_ms() + 20000;
  nfs4_rpc_status st =
      inet6 ? nfs4_rpc_open(&c, reinterpret_cast<sockaddr *>(&a6), sizeof a6,
                            deadline, &why)
            : nfs4_rpc_open(&c, reinterpret_cast<sockaddr *>(&a4), sizeof a4,
                            deadline, &why);
  // An EXPECT, because gtest's ASSERT macros need a function returning void; going on also lets
  // the server be stopped below.
  EXPECT_EQ(NFS4_RPC_OK, st) << why;
  ts_capture err;
  nfs4_voice v = {err.f, "exportq", "srv", false};
  // The default limits, on which the texts with 32 directories and 100000 entries depend.
  nfs4_limits lim;
  nfs4_transport t = nfs4_rpc_transport(&c);
  std::vector<std::string> found;
  w.result = nfs4_walk(&t, &lim, &v, &found);
  nfs4_rpc_close(&c);
  // Sorted, so the expected lists do not depend on the order in which the server sends its
  // entries.
  std::sort(found.begin(), found.end());
  for (const std::string &e : found) w.exports += e + "\n";
  w.err = err.text();
  w.log = nfs4_stub_stop(&run);
  return w;
}

// /srv, /deep, /deep/er and /empty share the root's fsid and are entered. /srv/a, /srv/b, /srv-x
// and /deep/er/x differ from their parents and are listed. The file in /srv/a must not matter,
// since an export is not entered, and /empty/too leads to nothing.
const char tree[] =
    "dir /srv 0\n"
    "dir /srv/a 5\n"
    "dir /srv/b 5\n"
    "file /srv/a/inside\n"
    "dir /srv-x 6\n"
    "dir /deep 0\n"
    "dir /deep/er 0\n"
    "dir /deep/er/x 9\n"
    "dir /empty 0\n"
    "dir /empty/too 0\n";
const char tree_exports[] = "/deep/er/x\n/srv-x\n/srv/a\n/srv/b\n";

TEST(Nfs4Walk, PseudoRootsOverBothFamilies)
{
  struct {
    const char *name;
    std::string script;
    std::string exports;
  } cases[] = {
      // Siblings that share an fsid, several depths, a pseudo directory
      // with no exports, "/srv-x" before "/srv/a" bytewise.
      {"tree", tree, tree_exports},
      {"several READDIR replies", std::string(tree) + "page 1\n", tree_exports},
      {"minor version 1", std::string(tree) + "minor 1\n", tree_exports},
      // "/" that holds a file is the export itself; nothing below is seen.
      {"export at /", "dir /home 0\nfile /vmlinuz\ndir /home/x 3\n", "/\n"},
      {"nothing exported", "dir /a 0\n", ""},
  };
  // Each script runs over IPv4 and IPv6, and the answer must be the same.
  for (const auto &c : cases)
    for (bool inet6 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inet6 ? " inet6" : " inet"));
      walked w = walk_of(c.script, inet6);
      EXPECT_EQ(NFS4_WALKED, w.result);
      EXPECT_EQ(c.exports, w.exports);
      // A clean walk says nothing, and that includes the switch to minor version 1.
      EXPECT_EQ("", w.err);
    }
}

TEST(Nfs4Walk, CompoundsOfEachMinorVersion)
{
  // /a has another fsid than the root, so it is listed from the root's entries alone and one
  // COMPOUND is enough.
  walked v0 = walk_of("dir /a 4\n");
  EXPECT_EQ("PUTROOTFH GETFH GETATTR READDIR\n", v0.log);
  // The first line is the attempt in minor version 0. In the second walk /srv takes one LOOKUP,
  // /srv/a is not read, and the session is destroyed before the client id.
  walked v1 = walk_of("dir /srv 0\ndir /srv/a 4\nminor 1\n");
  EXPECT_EQ(
      "MISMATCH\n"
      "EXCHANGE_ID\n"
      "CREATE_SESSION\n"
      "SEQUENCE PUTROOTFH GETFH GETATTR READDIR\n"
      "SEQUENCE PUTROOTFH LOOKUP GETFH GETATTR READDIR\n"
      "DESTROY_SESSION\n"
      "DESTROY_CLIENTID\n",
      v1.log);
  EXPECT_EQ("/srv/a\n", v1.exports);
}

// A directory the server won't show costs one line; the rest is listed.
TEST(Nfs4Walk, RefusedDirectories)
{
  std::string many_refused, many_refused_err;
  // Directories 10 to 34 make 25 refusals. Those from 10 to 29 get the 20 lines allowed, which
  // leaves 5 for the count.
  for (int i = 10; i < 35; i++) {
    std::string d = "/d" + std::to_string(i);
    // The x below would be an export, so an empty list shows that the refused directory was not
    // read.
    many_refused += "dir " + d + " 0\ndir " + d + "/x 4\nrefuse " + d + " 13\n";
    if (i < 30) many_refused_err += "exportq: srv:" + d + ": NFS4ERR_ACCESS\n";
  }
  many_refused_err += "exportq: srv: 5 more directories left out\n";
  struct {
    std::string script, exports, err;
  } cases[] = {
      {std::string(tree) + "dir /srv/c 0\ndir /srv/c/d 8\nrefuse /srv/c 13\n",
       tree_exports, "exportq: srv:/srv/c: NFS4ERR_ACCESS\n"},
      {std::string(tree) + "refuse /deep/er 10016\n",
       "/srv-x\n/srv/a\n/srv/b\n", "exportq: srv:/deep/er: NFS4ERR_WRONGSEC\n"},
      {std::string(tree) + "refuse / 13\n", "",
       "exportq: srv:/: NFS4ERR_ACCESS\n"},
      {"dir /a 0\ndir /a/b 3\nrefuse /a 12345\n", "",
       "exportq: srv:/a: NFSv4 status 12345\n"},
      // Past 20 lines, a count.
      {many_refused, "", many_refused_err},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    walked w = walk_of(c.script);
    // A refusal does not fail the walk, even when it is "/" that is refused and nothing is found.
    EXPECT_EQ(NFS4_WALKED, w.result);
    EXPECT_EQ(c.exports, w.exports);
    EXPECT_EQ(c.err, w.err);
  }
}

// Servers that would keep a walk going forever, or send what no path can
// hold: a message, and either the walk ends or the directory is refused.
TEST(Nfs4Walk, HostileServers)
{
  std::string chain;
  // Stops after i = 33, so the chain has 34 parts.
  for (int i = 0; i < 40; i++) {
    chain += "/d";
    if (i == 33) break;
  }
  std::string deep = "dir " + chain + " 0\ndir " + chain + "/x 4\n";
  // The first 33 parts of two characters each. The walk enters 32 directories below "/" and stops
  // at the next, so this is the path in the message.
  std::string deep_path = chain.substr(0, 33 * 2);
  // Replies that give no end or cannot be used fail the walk, while a bad name only refuses its
  // directory. In those cases /a has its own fsid but is missing from the exports, because the
  // whole of "/" is left out. The last two cases sit on either side of the limit: 256 bytes are
  // refused, and 255 are listed beside /a.
  struct {
    std::string script;
    nfs4_walked result;
    std::string exports, err;
  } cases[] = {
      {"dir /a 0\ndir /b 0\npage 1\nhostile stuck-cookie\n", NFS4_WALK_FAILED,
       "", "exportq: srv:/: a READDIR cookie that does not advance\n"},
      {"page 1000\nhostile endless\n", NFS4_WALK_FAILED, "",
       "exportq: srv:/: more than 100000 entries in all\n"},
      {"dir /a 0\nhostile fh-loop\n", NFS4_WALK_FAILED, "",
       "exportq: srv:/a: a loop of file handles\n"},
      {"dir /a 0\nhostile big-reply\n", NFS4_WALK_FAILED, "",
       "exportq: srv:/: a reply larger than 1 MiB\n"},
      {deep, NFS4_WALK_FAILED, "",
       "exportq: srv:" + deep_path + ": deeper than 32 directories\n"},
      {"dir /a 3\nhostile bad-name a/b\n", NFS4_WALKED, "",
       "exportq: srv:/: refused: a name with '/' in it\n"},
      {"dir /a 3\nhostile bad-name ..\n", NFS4_WALKED, "",
       "exportq: srv:/: refused: a name \".\" or \"..\"\n"},
      {"dir /a 3\nhostile bad-name x%00y\n", NFS4_WALKED, "",
       "exportq: srv:/: refused: a name with a NUL in it\n"},
      {"dir /a 3\nhostile bad-name " + std::string(256, 'n') + "\n",
       NFS4_WALKED, "",
       "exportq: srv:/: refused: a name longer than 255 bytes\n"},
      {"dir /a 3\nhostile bad-name " + std::string(255, 'n') + "\n",
       NFS4_WALKED, "/a\n/" + std::string(255, 'n') + "\n", ""},
  };
  for (const auto &c : cases) {
    // Cut short, since some scripts hold names of 255 bytes or more.
    SCOPED_TRACE(c.script.substr(0, 80));
    walked w = walk_of(c.script);
    EXPECT_EQ(c.result, w.result);
    EXPECT_EQ(c.exports, w.exports);
    EXPECT_EQ(c.err, w.err);
  }
}

}  // namespace
