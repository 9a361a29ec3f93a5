/*
 * Runs a table of command lines through the parser within one process, so each row after the first
 * also depends on the scan starting afresh; outputs are compared only where the returned value
 * gives them a meaning.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What the parse decides, stderr aside (the black-box rows check that).
TEST(Args, ModeFileAndStatus)
{
  static const struct {
    std::vector<std::string> args;
    bool go;
    tripleidx_field field;
    const char *file;  // nullptr: standard input
    int status;
  } cases[] = {
      {{"-u"}, true, TRIPLEIDX_USERS, nullptr, 0},
      {{"-h"}, true, TRIPLEIDX_HOSTS, nullptr, 0},
      {{"-u", "-h"}, true, TRIPLEIDX_HOSTS, nullptr, 0},
      {{"-h", "-u"}, true, TRIPLEIDX_USERS, nullptr, 0},
      {{"netgroup"}, true, TRIPLEIDX_USERS, "netgroup", 0},
      {{"netgroup", "-h"}, true, TRIPLEIDX_HOSTS, "netgroup", 0},
      {{"-h", "-"}, true, TRIPLEIDX_HOSTS, nullptr, 0},
      {{"--", "-u"}, true, TRIPLEIDX_USERS, "-u", 0},
      {{}, false, TRIPLEIDX_USERS, nullptr, 1},
      {{"a", "b"}, false, TRIPLEIDX_USERS, nullptr, 1},
      {{"-x"}, false, TRIPLEIDX_USERS, nullptr, 1},
      {{"--version"}, false, TRIPLEIDX_USERS, nullptr, 0},
      {{"--help"}, false, TRIPLEIDX_USERS, nullptr, 0},
  };
  testing::internal::CaptureStderr();
  for (const auto &c : cases) {
    std::vector<std::string> words = {"tripleidx"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    // The pointers are taken after the last insertion into words, since a reallocation could move
    // the strings. getopt_long may reorder argv, so the row's label is printed from c.args
    // instead.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The start values differ from the defaults, so that a missing store shows: for "netgroup"
    // alone field must change from hosts to users, and for "-h" file must change from "unset" to
    // nullptr.
    tripleidx_field field = TRIPLEIDX_HOSTS;
    const char *file = "unset";
    int status = -1;
    bool go = tripleidx_args(static_cast<int>(words.size()), argv.data(),
                             &field, &file, &status);
    std::string name = testing::PrintToString(c.args);
    EXPECT_EQ(c.go, go) << name;
    if (go) {
      EXPECT_EQ(c.field, field) << name;
      EXPECT_EQ(c.file == nullptr, file == nullptr) << name;
      if (c.file != nullptr && file != nullptr) {
        EXPECT_STREQ(c.file, file) << name;
      }
    } else {
      EXPECT_EQ(c.status, status) << name;
    }
  }
  testing::internal::GetCapturedStderr();
}
