/*
 * Feeds argument lists to tint_parse_args and shell paths to detect_shell and compares what comes
 * back with tables of expected values. Each row stands alone: the parser gets fresh settings, a
 * fresh output string and a fresh capture, so nothing carries over from the row before. Messages
 * are compared as whole texts, with program name and newline.
 */
#include "tint_args.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tint_testutil.h"

namespace {

// A later mode letter replaces an earlier one: "-zfP" picks zsh, then fish, then sets p, and ends
// as TINT_FISH with p true. Names work the same way, so of db1 and db2 the second is kept, and the
// lone "-" between them changes nothing.
TEST(TintArgs, LettersTakeEffectInOrder)
{
  static const struct {
    std::vector<const char *> args;
    tint_args_result result;
    tint_mode mode;
    bool p, s;
    // nullptr means no name was given; EXPECT_STREQ matches it only with another null.
    const char *db;
    const char *out;
    const char *err;
  } cases[] = {
      {{}, TINT_ARGS_GO_ON, TINT_NO_MODE, false, false, nullptr, "", ""},
      {{"-bP"}, TINT_ARGS_GO_ON, TINT_KORN, true, false, nullptr, "", ""},
      {{"-a", "-c", "db1", "-", "db2"},
       TINT_ARGS_GO_ON,
       TINT_CSHELL,
       false,
       false,
       "db2",
       "",
       ""},
      {{"-sS"}, TINT_ARGS_GO_ON, TINT_BOURNE, false, true, nullptr, "", ""},
      {{"-tkz"}, TINT_ARGS_GO_ON, TINT_ZSHELL, false, false, nullptr, "", ""},
      {{"-zfP"}, TINT_ARGS_GO_ON, TINT_FISH, true, false, nullptr, "", ""},
      {{"-f", "-s"},
       TINT_ARGS_GO_ON,
       TINT_BOURNE,
       false,
       false,
       nullptr,
       "",
       ""},
      {{"-zv"},
       TINT_ARGS_VERSION,
       TINT_ZSHELL,
       false,
       false,
       nullptr,
       "For Kelvane-3.16 with hueshift patch 3.12.0.3\n",
       ""},
      {{"-xv"},
       TINT_ARGS_FAIL,
       TINT_NO_MODE,
       false,
       false,
       nullptr,
       "",
       "tintsetup: Unknown option -x\n"},
      {{"--help"},
       TINT_ARGS_FAIL,
       TINT_NO_MODE,
       false,
       false,
       nullptr,
       "",
       "tintsetup: Unknown option --\n"},
      // The first bad letter ends the run; later arguments are never seen.
      {{"-b", "-Pq", "-v"},
       TINT_ARGS_FAIL,
       TINT_KORN,
       true,
       false,
       nullptr,
       "",
       "tintsetup: Unknown option -q\n"},
      {{"-B"},
       TINT_ARGS_FAIL,
       TINT_NO_MODE,
       false,
       false,
       nullptr,
       "",
       "tintsetup: Unknown option -B\n"},
  };
  for (const auto &c : cases) {
    // No null pointer closes this list, so argc alone tells the parser where to stop.
    std::vector<char *> argv{const_cast<char *>("tintsetup")};
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    tint_settings s;
    std::string out;
    ts_capture err;
    tint_args_result r =
        tint_parse_args(static_cast<int>(argv.size()), argv.data(), "tintsetup",
                        &s, &out, err.f);
    std::string trace;
    for (const char *a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(c.result, r);
    // Settings are checked after a failure too: "-b -Pq -v" stops at q but keeps TINT_KORN and p.
    EXPECT_EQ(c.mode, s.mode);
    EXPECT_EQ(c.p, s.p_switch);
    EXPECT_EQ(c.s, s.s_switch);
    EXPECT_STREQ(c.db, s.db_name);
    EXPECT_EQ(c.out, out);
    EXPECT_EQ(c.err, err.text());
  }
}

// The text after the last slash must match a known name whole and in the same case, so
// "/bin/csh-old" is not csh and "/bin/BASH" is not bash.
TEST(TintArgs, DetectShell)
{
  static const struct {
    // Null and empty share one report, while "/bin/" is a set value with an empty name and counts
    // as an unknown shell.
    const char *shell;
    tint_mode mode;
    const char *err;
  } cases[] = {
      {"/bin/sh", TINT_BOURNE, ""},
      {"ash", TINT_BOURNE, ""},
      {"/bin/csh", TINT_CSHELL, ""},
      {"/usr/local/bin/tcsh", TINT_CSHELL, ""},
      {"/bin/bash", TINT_KORN, ""},
      {"/usr/bin/ksh", TINT_KORN, ""},
      {"/usr/bin/zsh", TINT_ZSHELL, ""},
      {"/usr/bin/fish", TINT_FISH, ""},
      {"/usr/bin/Fish", TINT_NO_MODE, "tintsetup: Unknown shell `Fish'\n"},
      {"/bin/csh-old", TINT_NO_MODE, "tintsetup: Unknown shell `csh-old'\n"},
      {"/bin/BASH", TINT_NO_MODE, "tintsetup: Unknown shell `BASH'\n"},
      {"/bin/", TINT_NO_MODE, "tintsetup: Unknown shell `'\n"},
      {"", TINT_NO_MODE,
       "tintsetup: No SHELL variable, and no mode option specified\n"},
      {nullptr, TINT_NO_MODE,
       "tintsetup: No SHELL variable, and no mode option specified\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shell ? c.shell : "(unset)");
    ts_capture err;
    EXPECT_EQ(c.mode, detect_shell(c.shell, "tintsetup", err.f));
    EXPECT_EQ(c.err, err.text());
  }
}

}  // namespace
