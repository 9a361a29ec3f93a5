/*
 * Checks what a client is told when sessions come from the login-records file, from logind, or
 * from both. Each test fills the two sources (records written to a file, sessions placed in
 * ts_world) and adjusts env. It then asks for the count or the encoded replies and compares them
 * with ones built from a hand-written list. Sources, clock and reader are shared state read at the
 * time of the request, so they have to be set before it.
 */
#include "scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rusers_testutil.h"
#include "session_world.h"
#include "utmp_file.h"

namespace {

// Equals RUSERS_IDLE_UNKNOWN, written as a number so that a change of the value sent to clients
// fails here.
constexpr unsigned kUnknown = 4294967295u;
// An id absent from this map, such as 4242 below, is expected in the lists as its decimal digits.
const std::map<uid_t, std::string> kUsers = {{1000, "alice"}, {1001, "bob"}};

ts_session session(const std::string &id, uid_t uid, const std::string &tty,
                   const std::string &host, int64_t start)
{
  // Class "user" and state "active" are what lets a session be listed. The start is given in
  // seconds and stored in microseconds: 20 becomes 20000000, and the lists show 20 again.
  return {id,
          uid,
          "user",
          "active",
          tty,
          host,
          static_cast<uint64_t>(start) * 1000000,
          ""};
}

// The count and both lists, for each way the two sources can meet: the
// file's sessions first in its order, then logind's in start order without
// those the file names with the same user and line.
TEST_F(ProcTest, FileAndLogindCountEachSessionOnce)
{
  // The second argument is seconds since the last access: 300 is listed as 5 minutes, and 30
  // rounds up to 1.
  terminal("pts/1", 300);
  terminal("pts/2", 30);
  std::string secret = dir + "/secret";
  // The link's target is absolute, so a look-up confined to dev refuses it and the idle time is 0;
  // the target need not exist.
  ASSERT_EQ(0, symlink(secret.c_str(), (dev + "abs").c_str()));
  // This session and the next differ from a listed one only in class or in state, so each shows
  // that its one field is enough to leave it out.
  ts_session greeter = session("g", 1000, "tty7", "", 1);
  greeter.cls = "greeter";
  ts_session closing = session("c", 1000, "pts/1", "", 2);
  closing.state = "closing";
  struct {
    const char *name;
    bool logind, file;
    std::vector<struct utmp> records;
    // Not always in start order: "logind alone" gives the start at 20 before the one at 10, and
    // the list must turn them round. A leading "/dev/" is expected to be gone from the listed
    // line, while "/etc/shadow" stays whole.
    std::vector<ts_session> sessions;
    std::vector<rt_session> want;
  } cases[] = {
      {"logind does not run",
       false,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1001, "pts/2", "", 20)},
       {{"alice", "pts/1", "h", 10, 5}}},
      {"logind alone, no file",
       true,
       false,
       {},
       {session("2", 1001, "pts/2", "", 20),
        session("1", 1000, "/dev/pts/1", "far", 10)},
       {{"alice", "pts/1", "far", 10, 5}, {"bob", "pts/2", "", 20, 1}}},
      {"an empty file",
       true,
       true,
       {},
       {session("1", 1000, "pts/1", "far", 10)},
       {{"alice", "pts/1", "far", 10, 5}}},
      {"a session in both is the file's",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1001, "pts/2", "", 20),
        session("3", 1000, "pts/1", "", 9)},
       {{"alice", "pts/1", "h", 10, 5}, {"bob", "pts/2", "", 20, 1}}},
      {"two records name one session",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10), rt_user("alice", "pts/1", "i", 11)},
       {session("1", 1000, "pts/1", "", 9)},
       {{"alice", "pts/1", "h", 10, 5}, {"alice", "pts/1", "i", 11, 5}}},
      {"same user, another terminal",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1000, "pts/2", "", 9)},
       {{"alice", "pts/1", "h", 10, 5}, {"alice", "pts/2", "", 9, 1}}},
      {"same terminal, another user",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1001, "pts/1", "", 9)},
       {{"alice", "pts/1", "h", 10, 5}, {"bob", "pts/1", "", 9, 5}}},
      {"no terminal: counted, listed, not examined",
       true,
       true,
       {rt_user("alice", "pts/1", "h", 10)},
       {session("1", 1000, "", "far", 30)},
       {{"alice", "pts/1", "h", 10, 5}, {"alice", "", "far", 30, kUnknown}}},
      {"odd terminals are never looked up outside dev",
       true,
       false,
       {},
       {session("1", 1000, "/dev/../secret", "", 1),
        session("2", 1000, "/etc/shadow", "", 2),
        session("3", 1000, "pts/../../secret", "", 3),
        session("4", 1000, "abs", "", 4),
        session("5", 1000, "/dev/nosuch", "", 5),
        session("6", 4242, "/dev/pts/2", "", 6)},
       {{"alice", "../secret", "", 1, 0},
        {"alice", "/etc/shadow", "", 2, 0},
        {"alice", "pts/../../secret", "", 3, 0},
        {"alice", "abs", "", 4, 0},
        {"alice", "nosuch", "", 5, kUnknown},
        {"4242", "pts/2", "", 6, 1}}},
      {"only class user, not closing",
       true,
       false,
       {},
       {greeter, closing, session("1", 1001, "pts/2", "", 3)},
       {{"bob", "pts/2", "", 3, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ts_world.running = c.logind;
    // The previous case's file must go first, because a missing file and an empty one are separate
    // cases.
    unlink(utmp.c_str());
    if (c.file) write(c.records);
    ts_world.sessions = c.sessions;
    ts_world.users = kUsers;
    // Both readers must give identical replies, so one expectation serves for the two.
    for (auto reader : {&rusers_libc_reader, &rusers_onepass_reader}) {
      env.reader = reader;
      EXPECT_EQ(static_cast<int>(c.want.size()), count());
      EXPECT_EQ(rt_wire_v3(c.want), v3());
      EXPECT_EQ(rt_wire_v2(rt_as_v2(c.want)), v2());
    }
  }
}

// The list limit of 100 holds for both sources together; the count has
// none.
TEST_F(ProcTest, HundredEntriesAcrossBothSources)
{
  ts_world.running = true;
  std::vector<struct utmp> recs;
  std::vector<ts_session> sessions;
  std::vector<rt_session> want;
  for (int i = 0; i < 60; i++) {
    std::string n = std::to_string(i);
    recs.push_back(rt_user("f" + n, "tty" + n, "", i));
    // Starts fall as i grows, so logind's order is the reverse of this loop: i = 59 starts at 941
    // and comes first. Users and lines differ from the records', so no session is merged and the
    // count is 60 + 60 = 120.
    sessions.push_back(session(n, 5000 + i, "pts/" + n, "", 1000 - i));
    want.push_back({"f" + n, "tty" + n, "", i, kUnknown});
  }
  // Fills the 40 places the file leaves, with i from 59 down to 20 (starts 941 to 980); the 20
  // latest sessions fall off the list.
  for (int i = 59; want.size() < 100; i--)
    want.push_back({std::to_string(5000 + i), "pts/" + std::to_string(i), "",
                    1000 - i, kUnknown});
  write(recs);
  ts_world.sessions = sessions;
  EXPECT_EQ(120, count());
  EXPECT_EQ(rt_wire_v3(want), v3());
  EXPECT_EQ(rt_wire_v2(rt_as_v2(want)), v2());
}

// Times are 64-bit inside: a clock and an access time past 2038 give the
// right idle minutes, and the wire's 32-bit fields carry the low 32 bits
// of a login time past 2038 (read as unsigned) and past 2106.
time_t late_clock(time_t *t)
{
  constexpr time_t kLate = 4102444800;  // 2100-01-01
  // Keeps the contract of time(): the pointer may be null, as it is in tty_idle_minutes and in the
  // test below.
  if (t != nullptr) *t = kLate;
  return kLate;
}

TEST_F(ProcTest, TimesPast2038)
{
  ts_world.running = true;
  env.clock = late_clock;
  terminal("pts/1", 0);
  // 90 seconds before the clock: one minute and a remainder of 30, which rounds up to 2.
  // UTIME_OMIT leaves the modification time alone. The test folder's file system must be able to
  // store access times past 2038.
  struct timespec times[2] = {{late_clock(nullptr) - 90, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (dev + "pts/1").c_str(), times, 0));
  // The second start is 2^32 + 5, so its wire field holds 5. It still has to be listed second,
  // which fails if the order is taken from the shortened value.
  ts_world.sessions = {session("1", 1000, "pts/1", "", 2200000000),
                       session("2", 1000, "", "", 4294967296 + 5)};
  ts_world.users = kUsers;
  std::vector<rt_session> want = {{"alice", "pts/1", "", 2200000000, 2},
                                  {"alice", "", "", 5, kUnknown}};
  EXPECT_EQ(rt_wire_v3(want), v3());
  EXPECT_EQ(rt_wire_v2(rt_as_v2(want)), v2());
  std::string wire = v3();
  // 2200000000 is 0x83215600; the explicit length keeps its last byte, a zero. The offset skips
  // the entry count (4), "alice" and "pts/1" (each a 4-byte length and 5 letters padded to 8), the
  // empty host's length (4) and one more 4-byte field.
  EXPECT_EQ(std::string("\x83\x21\x56\x00", 4),
            wire.substr(4 + 12 + 12 + 4 + 4, 4));
  // Idle times beyond the 32-bit minutes stay below "not examined".
  times[0] = {0, 0};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (dev + "pts/1").c_str(), times, 0));
  // With the access time at 0 the idle time is INT64_MAX seconds, whose minutes far exceed 32
  // bits, so the result is held at one below kUnknown.
  env.clock = [](time_t *) -> time_t { return INT64_MAX; };
  EXPECT_EQ(4294967294u, idle("pts/1"));
}

// The sources as the first log line names them.
TEST_F(ProcTest, SourcesInUse)
{
  // With neither source present the path is named all the same, as the last case expects.
  struct {
    bool logind, file;
    std::string want;
  } cases[] = {
      {true, true, "sessions from logind and " + utmp},
      {true, false, "sessions from logind"},
      {false, true, "sessions from " + utmp},
      {false, false, "sessions from " + utmp},
  };
  for (const auto &c : cases) {
    ts_world.running = c.logind;
    unlink(utmp.c_str());
    // An empty file is enough: it is the file's existence that puts the path beside logind, not
    // its records.
    if (c.file) write({});
    // The text is cut to this size, so the path of the test's file has to leave room for the words
    // before it.
    char buf[256];
    EXPECT_EQ(c.want, rusers_sources(&env, buf, sizeof buf))
        << c.logind << c.file;
  }
}

}  // namespace
