#include "logind.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logind_testutil.h"
#include "scratch.h"
#include "utmp_file.h"

namespace {

// The records made from the fake's sessions after those given, as
// "user on line" each; the records given are left out.
std::vector<std::string> appended(const logind_source &src,
                                  std::vector<struct utmp> records,
                                  int32_t capacity = 64)
{
  int32_t count = static_cast<int32_t>(records.size());
  const int32_t first = count;
  records.resize(static_cast<size_t>(capacity));
  char **ids;
  int n = logind_list(&src, &ids);
  EXPECT_EQ(0, logind_append(&src, ids, n, records.data(), &count, capacity,
                             nullptr));
  logind_release(ids, n);
  std::vector<std::string> got;
  for (int32_t i = first; i < count; i++) {
    const struct utmp &r = records[static_cast<size_t>(i)];
    EXPECT_EQ(USER_PROCESS, r.ut_type);
    got.push_back(lt_user_on_line(r));
  }
  return got;
}

// Each session alone: whether it counts, and as what.  The fields differ
// from case to case, so that one read in the place of another is seen.
TEST(LogindAppend, WhichSessionsCount)
{
  const std::string line32 = "pts/" + std::string(28, '9');
  struct {
    const char *name;
    ts_session session;
    std::vector<std::string> want;
  } cases[] = {
      {"a user's session on a terminal",
       {"1", 4101, "user", "active", "pts/1"},
       {"alice on pts/1"}},
      {"online, not in front",
       {"2", 4102, "user", "online", "tty3"},
       {"bob on tty3"}},
      {"the name comes from the uid",
       {"3", 4102, "user", "active", "pts/3"},
       {"bob on pts/3"}},
      {"/dev/ taken off",
       {"4", 4101, "user", "active", "/dev/pts/4"},
       {"alice on pts/4"}},
      {"a line that fills the field",
       {"5", 4101, "user", "active", line32},
       {"alice on " + line32}},
      {"a line one longer", {"6", 4101, "user", "active", line32 + "0"}, {}},
      {"no terminal", {"7", 4101, "user", "active", ""}, {}},
      {"only /dev/", {"8", 4101, "user", "active", "/dev/"}, {}},
      {"class greeter", {"9", 4101, "greeter", "active", "pts/9"}, {}},
      {"class User", {"10", 4101, "User", "active", "pts/10"}, {}},
      {"class lock-screen", {"11", 4101, "lock-screen", "active", "tty7"}, {}},
      {"no class", {"12", 4101, "", "active", "pts/12"}, {}},
      {"closing", {"13", 4101, "user", "closing", "pts/13"}, {}},
      {"no state", {"14", 4101, "user", "", "pts/14"}, {}},
      {"class and state swapped", {"15", 4101, "active", "user", "pts/15"}, {}},
      {"a uid the password file does not know",
       {"16", 4999, "user", "active", "pts/16"},
       {}},
      {"no uid",
       {.id = "17",
        .uid = 4101,
        .cls = "user",
        .state = "active",
        .tty = "pts/17",
        .no_uid = true},
       {}},
      {"a name longer than a record holds",
       {"18", 4103, "user", "active", "pts/18"},
       {}},
      // The notice refuses it with its full-stop line: the record is kept
      // as the file would have it.
      {"climbs out",
       {"19", 4101, "user", "active", "../etc/shadow"},
       {"alice on ../etc/shadow"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    lt_world_reset();
    ts_world.users[4103] = std::string(33, 'n');
    ts_world.sessions = {c.session};
    EXPECT_EQ(c.want, appended(lt_source, {}));
  }
}

// A terminal that the file and logind both name for one user is one
// record; a record of an ended session or of another user does not count.
TEST(LogindAppend, WhatTheRecordsAlreadyNameIsLeftOut)
{
  lt_world_reset();
  ts_world.users[4103] = "carol";
  ts_world.sessions = {
      {"1", 4101, "user", "active", "pts/1"},
      {"2", 4101, "user", "active", "/dev/pts/2"},
      {"3", 4102, "user", "active", "pts/3"},
      {"4", 4103, "user", "active", "pts/4"},
      {"5", 4101, "user", "online", "pts/5"},
      {"6", 4101, "user", "active", "pts/5"},  // twice in logind
  };
  std::vector<struct utmp> file = {
      ts_utmp_record(USER_PROCESS, "alice", "pts/1", "", 1),
      ts_utmp_record(USER_PROCESS, "alice", "pts/2", "", 1),
      ts_utmp_record(DEAD_PROCESS, "bob", "pts/3", "", 1),
      ts_utmp_record(USER_PROCESS, "alice", "pts/4", "", 1),
  };
  EXPECT_EQ((std::vector<std::string>{"bob on pts/3", "carol on pts/4",
                                      "alice on pts/5"}),
            appended(lt_source, file));
}

TEST(LogindAppend, StopsAtTheCapacity)
{
  lt_world_reset();
  for (int i = 0; i < 5; i++)
    ts_world.sessions.push_back({std::to_string(i), 4101, "user", "active",
                                 "pts/" + std::to_string(i)});
  std::vector<struct utmp> file = {
      ts_utmp_record(USER_PROCESS, "bob", "pts/9", "", 1)};
  EXPECT_EQ((std::vector<std::string>{"alice on pts/0", "alice on pts/1"}),
            appended(lt_source, file, 3));
}

// A session whose file is no regular file, or is reached through a link,
// is skipped before sd-login opens it: a link to a FIFO would block it.
TEST(LogindAppend, SessionFilesAreCheckedBeforeTheyAreRead)
{
  ts_scratch scratch("mailpingd-logind-");
  ASSERT_NE("", scratch.path);
  const std::string &dir = scratch.path;
  ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));
  FILE *f = fopen((dir + "/file").c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  ASSERT_EQ(0, mkdir((dir + "/folder").c_str(), 0700));
  ASSERT_EQ(0, symlink("fifo", (dir + "/fifo-link").c_str()));
  ASSERT_EQ(0, symlink("file", (dir + "/file-link").c_str()));
  struct {
    const char *id;
    bool ok;
  } cases[] = {
      {"file", true},       {"fifo", false},   {"fifo-link", false},
      {"file-link", false}, {"folder", false}, {"missing", false},
      {"../file", false},   {".", false},      {"", false},
  };
  lt_world_reset();
  logind_source src = lt_source;
  src.sessions_dir = dir.c_str();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.ok, logind_session_file_ok(dir.c_str(), c.id));
    ts_world.sessions = {{c.id, 4101, "user", "active", "pts/1"}};
    logind_skips skips;
    struct utmp records[2] = {};
    int32_t count = 0;
    char **ids;
    int n = logind_list(&src, &ids);
    EXPECT_EQ(0, logind_append(&src, ids, n, records, &count, 2, &skips));
    logind_release(ids, n);
    EXPECT_EQ(c.ok ? 1 : 0, count);
    EXPECT_EQ(c.ok ? 0 : 1, skips.count);
    EXPECT_STREQ(c.ok ? "" : c.id, skips.last);
  }
  EXPECT_TRUE(logind_session_file_ok(nullptr, "anything"));
}

// The merge looks each session up instead of comparing it with every
// record: many sessions and records, the same answer as one by one.
TEST(LogindAppend, ManySessionsMergeAsFewDo)
{
  lt_world_reset();
  std::vector<struct utmp> file;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; i++) {
    std::string line = "pts/" + std::to_string(i % 1000);
    ts_world.sessions.push_back({std::to_string(i),
                                 static_cast<uid_t>(4101 + i % 2), "user",
                                 "active", line});
    bool alice = i % 2 == 0;
    // The file names alice's first 100 lines; logind lists each of its
    // lines three times over.
    if (i < 1000 && alice && i < 200)
      file.push_back(ts_utmp_record(USER_PROCESS, "alice", line, "", 1));
    if (i < 1000 && !(alice && i < 200))
      want.push_back(std::string(alice ? "alice" : "bob") + " on " + line);
  }
  EXPECT_EQ(want, appended(lt_source, file, 5000));
}

TEST(LogindList, AtMostTheBoundOfSessions)
{
  lt_world_reset();
  for (int i = 0; i < LOGIND_SESSIONS_MAX + 5; i++)
    ts_world.sessions.push_back(
        {std::to_string(i), 4101, "user", "active", ""});
  char **ids;
  int n = logind_list(&lt_source, &ids);
  EXPECT_EQ(LOGIND_SESSIONS_MAX, n);
  EXPECT_STREQ("0", ids[0]);
  logind_release(ids, n);
}

TEST(LogindList, AFailedListingIsNoSession)
{
  lt_world_reset();
  ts_world.sessions = {{"1", 4101, "user", "active", "pts/1"}};
  ts_world.list_error = -ENOENT;
  char **ids;
  EXPECT_EQ(0, logind_list(&lt_source, &ids));
  EXPECT_EQ(nullptr, ids);
  logind_release(ids, 0);
  ts_world.list_error = 0;
  EXPECT_EQ(1, logind_list(&lt_source, &ids));
  EXPECT_STREQ("1", ids[0]);
  logind_release(ids, 1);
}

}  // namespace
