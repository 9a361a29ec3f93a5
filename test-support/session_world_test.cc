/*
 * Pins down the fake's own behaviour, so that tests built on it can rely on its return codes and
 * ownership rules. Each test resets the shared ts_world first, fills in sessions or users, and
 * then calls the lookups, changing the world midway to reach the error cases.
 */
#include "session_world.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// What a text call gave: its value, or its error as "-errno".
std::string got(int (*call)(const char *, char **), const char *id)
{
  char *text = nullptr;
  int rc = call(id, &text);
  // On failure text was never set, so there is nothing to free; the number as a string lets one
  // comparison cover values and errors.
  if (rc < 0) return std::to_string(rc);
  std::string value = text;
  free(text);
  return value;
}

}  // namespace

TEST(TsWorld, CallsKeepSdLoginsContracts)
{
  ts_world_reset();
  // Values go in field order: id, uid, cls, state, tty, host, start_usec, gone. Session c2 has
  // both an empty state and gone "state", so its -ENXIO below shows that gone is checked before
  // emptiness.
  ts_world.sessions = {{"1", 4101, "user", "active", "pts/1", "", 5, ""},
                       {"c2", 4102, "user", "", "tty2", "far", 7, "state"}};
  char **ids = nullptr;
  ASSERT_EQ(2, ts_world_sessions(&ids));
  EXPECT_STREQ("1", ids[0]);
  EXPECT_STREQ("c2", ids[1]);
  EXPECT_EQ(nullptr, ids[2]);
  for (int i = 0; i < 2; i++) free(ids[i]);
  free(ids);
  EXPECT_EQ(1, ts_world.lists);

  const std::string enodata = std::to_string(-ENODATA);
  const std::string enxio = std::to_string(-ENXIO);
  EXPECT_EQ("pts/1", got(ts_world_tty, "1"));
  EXPECT_EQ(enodata, got(ts_world_remote_host, "1"));  // local: no host
  EXPECT_EQ("far", got(ts_world_remote_host, "c2"));
  EXPECT_EQ(enxio, got(ts_world_state, "c2"));  // gone while read
  EXPECT_EQ(enxio, got(ts_world_class, "9"));   // never there
  uid_t uid = 0;
  EXPECT_EQ(0, ts_world_uid("c2", &uid));
  EXPECT_EQ(4102u, uid);
  ts_world.sessions[1].no_uid = true;
  EXPECT_EQ(-ENODATA, ts_world_uid("c2", &uid));
  uint64_t usec = 0;
  EXPECT_EQ(0, ts_world_start_time("1", &usec));
  EXPECT_EQ(5u, usec);

  // ids still holds the freed array's address here, so the null check below proves that a failed
  // listing clears it.
  ts_world.list_error = -ENOENT;
  EXPECT_EQ(-ENOENT, ts_world_sessions(&ids));
  EXPECT_EQ(nullptr, ids);
}

TEST(TsWorld, UsersByBothLookups)
{
  ts_world_reset();
  ts_world.users = {{4101, "alice"}};
  ASSERT_NE(nullptr, ts_world_getpwuid(4101));
  EXPECT_STREQ("alice", ts_world_getpwuid(4101)->pw_name);
  EXPECT_EQ(nullptr, ts_world_getpwuid(4102));

  struct passwd pw, *result = &pw;
  // Exactly "alice" and its NUL; the last call passes 5 to fall one byte short.
  char buf[6];
  EXPECT_EQ(0, ts_world_getpwuid_r(4101, &pw, buf, sizeof buf, &result));
  ASSERT_EQ(&pw, result);
  EXPECT_STREQ("alice", pw.pw_name);
  // result still points to pw from the call before, so finding it null shows that an unknown user
  // clears it even though the call returns 0.
  EXPECT_EQ(0, ts_world_getpwuid_r(4102, &pw, buf, sizeof buf, &result));
  EXPECT_EQ(nullptr, result);
  EXPECT_EQ(ERANGE, ts_world_getpwuid_r(4101, &pw, buf, 5, &result));
}
