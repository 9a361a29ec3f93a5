/*
 * Each test writes login records to the fixture's scratch file, runs the handlers on it and
 * compares their encoded replies byte for byte with wire text built by hand. The fixture reports
 * logind as not running, so every expected session comes from the file.
 */
#include "rusers_proc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "rusers_testutil.h"
#include "utmp_file.h"

namespace {

// Three of the five records are expected: the LOGIN_PROCESS record and the one with an empty host
// are left out. An idle time of 300 seconds gives 5 minutes and 30 seconds gives 1, while "notty"
// has no terminal file and gets 4294967295, the unknown value. The 32 and 256 byte texts fill
// their record fields with no NUL at the end.
TEST_F(ProcTest, ListsByteForByte)
{
  terminal("pts/7", 300);
  terminal("ab", 30);
  std::string user32(32, 'u'), host256(256, 'h');
  write({
      rt_user("alice", "pts/7", "host.example.org", 1650000000),
      ts_utmp_record(LOGIN_PROCESS, "LOGIN", "tty1", "", 5),
      rt_user(user32, "ab", host256, -5),
      rt_user("sleeper", "pts/7", "", 1),
      rt_user("bob", "notty", "twenty.chars.host.xy", 42),
  });
  // Both readers must give the same replies from the same file.
  for (auto reader : {&rusers_libc_reader, &rusers_onepass_reader}) {
    env.reader = reader;
    EXPECT_EQ(3, count());
    EXPECT_EQ(
        rt_wire_v3({{"alice", "pts/7", "host.example.org", 1650000000, 5},
                    {user32, "ab", host256, -5, 1},
                    {"bob", "notty", "twenty.chars.host.xy", 42, 4294967295u}}),
        v3());
    using std::string;
    // The explicit lengths keep the NUL padding, which a plain literal would lose. The
    // 20-character host is cut to its first 16 bytes.
    EXPECT_EQ(rt_wire_v2({{string("alice\0\0\0", 8), string("pts/7\0\0\0", 8),
                           "host.example.org", 1650000000, 5},
                          {string(8, 'u'), string("ab\0\0\0\0\0\0", 8),
                           string(16, 'h'), -5, 1},
                          {string("bob\0\0\0\0\0", 8), string("notty\0\0\0", 8),
                           "twenty.chars.hos", 42, 4294967295u}}),
              v2());
    // Procedures 2 and 3 give the same list.
    EXPECT_EQ(rt_encode(xdr_session_list_v3, list_sessions_v3(ctx, 1)), v3());
    EXPECT_EQ(rt_encode(xdr_idle_list, list_sessions_idle(ctx, 1)), v2());
  }
}

// The count has no limit, but the lists stop at 100 sessions, in file order.
TEST_F(ProcTest, HundredFiftySessionsListTheFirstHundred)
{
  std::vector<struct utmp> recs;
  std::vector<rt_session> want3, want2;
  for (int i = 0; i < 150; i++) {
    std::string user = "user" + std::to_string(i);
    recs.push_back(rt_user(user, "tty" + std::to_string(i), "h", i));
    if (i < 100) {
      want3.push_back({user, "tty" + std::to_string(i), "h", i, 4294967295u});
      std::string line = "tty" + std::to_string(i);
      want2.push_back({user + std::string(8 - user.size(), '\0'),
                       line + std::string(8 - line.size(), '\0'),
                       std::string("h") + std::string(15, '\0'), i,
                       4294967295u});
    }
  }
  write(recs);
  EXPECT_EQ(150, count());
  // A second call must not add to the first: without the reset it would give 300.
  EXPECT_EQ(150, count());
  EXPECT_EQ(rt_wire_v3(want3), v3());
  EXPECT_EQ(rt_wire_v2(want2), v2());
}

// Version 2 texts end at the field's first NUL and the rest is NUL: no byte
// of the login record after the text, nor of an earlier reply, is sent.
TEST_F(ProcTest, Version2SendsNothingBeyondTheText)
{
  struct utmp dirty = rt_user("x", "p", "h", 3);
  // The 9 bytes leave out the literal's own NUL, so the field holds text after its first NUL.
  memcpy(dirty.ut_user, "ab\0SECRET", 9);
  memcpy(dirty.ut_line, "t\0garbage", 9);
  memcpy(dirty.ut_host, "h\0leftover-bytes", 16);
  write({rt_user("longname", "longline", "a.long.host.name", 1)});
  v2();  // fills the static records with long texts first
  write({dirty});
  using std::string;
  EXPECT_EQ(rt_wire_v2(
                {{string("ab") + string(6, '\0'), string("t") + string(7, '\0'),
                  string("h") + string(15, '\0'), 3, 4294967295u}}),
            v2());
  EXPECT_EQ(rt_wire_v3({{"ab", "t", "h", 3, 4294967295u}}), v3());
}

TEST_F(ProcTest, EmptyDatabaseGivesZeroCountAndEmptyLists)
{
  // The file exists in the first round and is removed in the second; both must look like an empty
  // database, whose list is just a zero count of four bytes.
  for (bool exists : {true, false}) {
    if (exists)
      write({});
    else
      unlink(utmp.c_str());
    for (auto reader : {&rusers_libc_reader, &rusers_onepass_reader}) {
      env.reader = reader;
      EXPECT_EQ(0, count());
      EXPECT_EQ(std::string(4, '\0'), v3());
      EXPECT_EQ(std::string(4, '\0'), v2());
    }
  }
}

}  // namespace
