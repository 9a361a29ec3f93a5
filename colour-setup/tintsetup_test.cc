/*
 * Calls tint_run and tint_write_out inside the test process, with a hand-made environment and
 * databases written to a scratch folder. The run helper turns a list of strings into argv and
 * gathers the status, the shell code and the messages, which the tests then compare in whole or in
 * part. Fields of tint_env that a test leaves alone stay null, which means unset, apart from the
 * system database path.
 */
#include "tintsetup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tint_testutil.h"

namespace {

struct run_result {
  int status;
  std::string out, err;
};

// args is taken by value because argv needs writable characters; the copy lives until the call is
// over.
run_result run(std::vector<std::string> args, const tint_env &env)
{
  std::vector<char *> argv{const_cast<char *>("tintsetup")};
  // The reference matters: a copy made for each turn of the loop would leave argv pointing at dead
  // strings.
  for (std::string &a : args) argv.push_back(a.data());
  ts_capture err;
  run_result r;
  r.status =
      tint_run(static_cast<int>(argv.size()), argv.data(), env, &r.out, err.f);
  r.err = err.text();
  return r;
}

// Lines before the first TERM hold for both terminals. With xterm the directory colour is 01;34,
// with vt100 it is 01;33.
const char example_db[] =
    "COLOR tty\nOPTIONS -F\nTERM xterm\nNORMAL 00\nDIR 01;34\n"
    ".tar 01;31\nTERM vt100\nDIR 01;33\n";

TEST(TintRun, KornExampleWholeOutput)
{
  scratch_dir t;
  tint_env env;
  env.term = "xterm";
  run_result r = run({"-kP", t.file("db", example_db)}, env);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      "LS_COLORS='no=00:di=01;34:*.tar=01;31:';\nexport LS_COLORS;\n"
      "LS_OPTIONS=' --color=auto -F';\nexport LS_OPTIONS;\n"
      "alias ls='ls $LS_OPTIONS';\nalias dir='dir $LS_OPTIONS';\n"
      "alias vdir='vdir $LS_OPTIONS';\nalias d=dir;\nalias v=vdir;\n",
      r.out);
}

TEST(TintRun, CshellOpening)
{
  scratch_dir t;
  tint_env env;
  env.term = "xterm";
  env.shell = "/usr/local/bin/tcsh";
  run_result r = run({"-P", t.file("db", example_db)}, env);
  EXPECT_EQ(0, r.status);
  // Position 0 means the output begins with this text; what follows is not compared.
  EXPECT_EQ(0u, r.out.find("set noglob;\nsetenv LS_COLORS "
                           "':no=00:di=01;34:*.tar=01;31:';\n"
                           "setenv LS_OPTIONS ' --color=auto -F';\n"));
}

// "?*" needs at least one character, so "truecolor" matches although TERM is dumb. The quote in
// ".a'" has to come out as \' or it would end the fish string early.
TEST(TintRun, FishOpeningAndColorterm)
{
  scratch_dir t;
  tint_env env;
  env.term = "dumb";
  env.colorterm = "truecolor";
  env.shell = "/usr/bin/fish";
  run_result r =
      run({"-P", t.file("db", "COLORTERM ?*\nDIR 01;34\n.a' 01\n")}, env);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0u, r.out.find("set -gx LS_COLORS 'di=01;34:*.a\\'=01:';\n"
                           "set -gx LS_OPTIONS --color=auto;\n"))
      << r.out;
  env.colorterm = nullptr;  // unset: the section is foreign
  r = run({"-P", t.file("db", "COLORTERM ?*\nDIR 01;34\n")}, env);
  EXPECT_EQ(0u, r.out.find("set -gx LS_COLORS '';\n")) << r.out;
}

// Which database is read, and what happens when none can be opened.
TEST(TintRun, ChoiceOfDatabase)
{
  scratch_dir t;
  // The folder must exist before home/.dir_colors is written into it.
  std::string home = t.dir("home");
  // Each database holds a different DIR value, so the colour in the output tells which file was
  // read.
  std::string named = t.file("named", "DIR 01\n");
  t.file("home/.dir_colors", "DIR 02\n");
  std::string sys = t.file("system", "DIR 03\n");
  std::string nohome = t.root + "/nohome";
  std::string missing = t.root + "/missing";
  static const char *none = nullptr;
  // A null colours marks a row that must fail. The directory row fails later than the missing
  // files: on Linux fopen accepts a directory for reading, and only the read reports the error.
  struct {
    const char *name;
    std::vector<std::string> args;
    const char *home;
    std::string system;
    int status;
    const char *colours;
    const char *err;
  } cases[] = {
      {"named file first", {"-bP", named}, home.c_str(), sys, 0, "di=01:", ""},
      {"the user's file", {"-bP"}, home.c_str(), sys, 0, "di=02:", ""},
      {"HOME without the file", {"-bP"}, nohome.c_str(), sys, 0, "di=03:", ""},
      {"HOME unset", {"-bP"}, none, sys, 0, "di=03:", ""},
      {"HOME empty", {"-bP"}, "", sys, 0, "di=03:", ""},
      {"no fallback for a named file",
       {"-bP", missing},
       home.c_str(),
       sys,
       1,
       nullptr,
       "tintsetup: No such file or directory\n"},
      {"nothing to open",
       {"-bP"},
       nohome.c_str(),
       missing,
       1,
       nullptr,
       "tintsetup: No such file or directory\n"},
      {"a directory is no database",
       {"-bP", t.root},
       none,
       sys,
       1,
       nullptr,
       "tintsetup: Is a directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tint_env env;
    env.home = c.home;
    env.system_db = c.system.c_str();
    run_result r = run(c.args, env);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    // After a failure there must be no output at all, or the shell would evaluate part of a run.
    if (c.colours == nullptr)
      EXPECT_EQ("", r.out);
    else
      EXPECT_EQ(0u, r.out.find(std::string("LS_COLORS='") + c.colours + "';"));
  }
}

TEST(TintRun, SettingsFromEnvironment)
{
  scratch_dir t;
  std::string db = t.file("db", "");
  tint_env env;
  env.shell = "/bin/zsh";
  run_result r = run({"-P", db}, env);
  EXPECT_EQ(0, r.status);
  // An empty database is valid: colour defaults to never, and zsh gets its options as an array.
  EXPECT_NE(std::string::npos, r.out.find("LS_OPTIONS=( --color=never);\n"));
  env.shell = "/bin/csh-old";
  r = run({db}, env);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("tintsetup: Unknown shell `csh-old'\n", r.err);
  // A mode letter makes SHELL irrelevant.
  r = run({"-a", db}, env);
  EXPECT_EQ(0, r.status);
  // An empty TERM reads as "none".
  env.term = "";
  // Only the "none" section may apply here, so di is 01 and not 02.
  r = run(
      {"-bP", t.file("sections", "TERM none\nDIR 01\nTERM xterm\nDIR 02\n")},
      env);
  EXPECT_EQ(0u, r.out.find("LS_COLORS='di=01:';"));
}

TEST(TintRun, LsFromPathUnlessP)
{
  scratch_dir t;
  std::string db = t.file("db", "");
  std::string bin = t.dir("bin");
  // The file is empty but executable; it is only looked up, never run.
  t.file("bin/ls", "", 0755);
  // The first entry has no ls, so the search has to go on to the second.
  std::string path = "/opt/nothing-here:" + bin;
  tint_env env;
  env.path = path.c_str();
  run_result r = run({"-a", db}, env);
  EXPECT_NE(std::string::npos,
            r.out.find("ls () { " + bin + "/ls $LS_OPTIONS \"$@\" ; };\n"));
  EXPECT_EQ(std::string::npos, r.out.find("export LS_OPTIONS;"));
  r = run({"-aP", db}, env);
  EXPECT_NE(std::string::npos,
            r.out.find("ls () { ( exec ls $LS_OPTIONS \"$@\" ) };\n"));
}

TEST(TintWrite, FullDeviceIsReported)
{
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(nullptr, full);
  ts_capture err;
  // A text this short fits in the stdio buffer, so fwrite alone would seem to succeed; the full
  // device shows up when tint_write_out flushes.
  EXPECT_EQ(-1, tint_write_out(full, "LS_COLORS='';\n", "tintsetup", err.f));
  EXPECT_EQ("tintsetup: write error: No space left on device\n", err.text());
  fclose(full);
  // The same call on a device that takes everything must return 0.
  FILE *null = fopen("/dev/null", "w");
  EXPECT_EQ(0, tint_write_out(null, "x", "tintsetup", err.f));
  fclose(null);
}

}  // namespace
