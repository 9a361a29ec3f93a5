// Black-box rows against the built tintsetup, in a controlled environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

struct row {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  int status;
  std::string out;
  std::string err;
};

ts_result run_row(const std::vector<std::string> &args,
                  const std::vector<std::pair<std::string, std::string>> &env)
{
  ts_command command;
  command.path = TINTSETUP_BIN;
  command.argv.push_back("tintsetup");
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.clear_env = true;
  command.env = env;
  return ts_run(command);
}

const std::string db = TINT_TESTDATA "/example.db";

const char korn_p[] =
    "LS_COLORS='no=00:di=01;34:*.tar=01;31:';\nexport LS_COLORS;\n"
    "LS_OPTIONS=' --color=auto -F';\nexport LS_OPTIONS;\n"
    "alias ls='ls $LS_OPTIONS';\nalias dir='dir $LS_OPTIONS';\n"
    "alias vdir='vdir $LS_OPTIONS';\nalias d=dir;\nalias v=vdir;\n";

TEST(TintsetupRows, CommandLine)
{
  const row rows[] = {
      {"korn example", {"-kP", db}, {{"TERM", "xterm"}}, 0, korn_p, ""},
      {"grouped and repeated letters", {"-z", "-", "-Pb", db},
       {{"TERM", "xterm"}, {"SHELL", "/bin/csh"}}, 0, korn_p, ""},
      {"c-shell example", {"-cP", db}, {{"TERM", "xterm"}}, 0,
       "set noglob;\nsetenv LS_COLORS ':no=00:di=01;34:*.tar=01;31:';\n"
       "setenv LS_OPTIONS ' --color=auto -F';\nalias ls 'ls $LS_OPTIONS';\n"
       "alias dir 'dir $LS_OPTIONS';\nalias vdir 'vdir $LS_OPTIONS';\n"
       "alias d dir;\nalias v vdir;\nunset noglob;\n",
       ""},
      {"S without a match", {"-SaP", db}, {{"TERM", "linux"}}, 0,
       "LS_COLORS='';\nexport LS_COLORS;\nLS_OPTIONS=' --color=never -F';\n"
       "export LS_OPTIONS;\nls () { ( exec ls $LS_OPTIONS \"$@\" ) };\n"
       "dir () { ( exec dir $LS_OPTIONS \"$@\" ) };\n"
       "vdir () { ( exec vdir $LS_OPTIONS \"$@\" ) };\n"
       "d () { dir \"$@\" ; };\nv () { vdir \"$@\" ; };\n",
       ""},
      {"shell from SHELL", {"-P", db}, {{"SHELL", "/bin/zsh"}, {"TERM", "vt100"}},
       0,
       "LS_COLORS='di=01;33:';\nexport LS_COLORS;\n"
       "LS_OPTIONS=( --color=auto -F);\nexport LS_OPTIONS;\n"
       "alias ls='ls $LS_OPTIONS';\nalias dir='dir $LS_OPTIONS';\n"
       "alias vdir='vdir $LS_OPTIONS';\nalias d=dir;\nalias v=vdir;\n",
       ""},
      {"version", {"-zv", "/nonexistent"}, {}, 0,
       "For Kelvane-3.16 with hueshift patch 3.12.0.3\n", ""},
      {"bad letter before v", {"-xv"}, {}, 1, "",
       "tintsetup: Unknown option -x\n"},
      {"--help", {"--help"}, {}, 1, "", "tintsetup: Unknown option --\n"},
      {"no SHELL", {db}, {}, 1, "",
       "tintsetup: No SHELL variable, and no mode option specified\n"},
      {"unknown shell", {db}, {{"SHELL", "/bin/csh-old"}}, 1, "",
       "tintsetup: Unknown shell `csh-old'\n"},
      {"messages go on", {"-s", TINT_TESTDATA "/messages.db"},
       {{"PATH", "/nonexistent"}}, 0,
       "LS_COLORS='di=01:';\nexport LS_COLORS;\nLS_OPTIONS=' --color=always';\n"
       "export LS_OPTIONS;\nls () { ( exec ls $LS_OPTIONS \"$@\" ) };\n"
       "dir () { ( exec dir $LS_OPTIONS \"$@\" ) };\n"
       "vdir () { ( exec vdir $LS_OPTIONS \"$@\" ) };\n"
       "d () { dir \"$@\" ; };\nv () { vdir \"$@\" ; };\n",
       "tintsetup: Unknown COLOR option `Yes'\n"
       "tintsetup: Unknown EIGHTBIT option `maybe'\n"
       "tintsetup: Unknown keyword BOGUS\n"},
      {"database missing", {"-b", "/nonexistent/db"}, {}, 1, "",
       "tintsetup: No such file or directory\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ts_result got = run_row(r.args, r.env);
    EXPECT_EQ(r.status, got.status);
    EXPECT_EQ(r.out, got.out);
    EXPECT_EQ(r.err, got.err);
  }
}

TEST(TintsetupRows, PathSearch)
{
  // /bin/ls and /usr/bin/ls are the system's own.
  ts_result r = run_row({"-a", db}, {{"PATH", "bin::/usr/bin/:/bin"}});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos,
            r.out.find("ls () { /usr/bin/ls $LS_OPTIONS \"$@\" ; };\n"
                       "dir () { /usr/bin/ls $LS_OPTIONS --format=vertical "
                       "\"$@\" ; };\n"
                       "vdir () { /usr/bin/ls $LS_OPTIONS --format=long "
                       "\"$@\" ; };\n"));
  EXPECT_EQ(std::string::npos, r.out.find("export LS_OPTIONS"));
  r = run_row({"-aP", db}, {{"PATH", "/bin"}});
  EXPECT_NE(std::string::npos, r.out.find("ls () { ( exec ls "));
}

// The shell must never evaluate cut-off code as if it were whole.
TEST(TintsetupRows, WriteErrorOnStdout)
{
  ts_command command;
  command.path = "/bin/sh";
  command.argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", TINTSETUP_BIN,
               "-b", TINT_SHIPPED_DB};
  ts_result r = ts_run(command);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string(TINTSETUP_BIN) +
                ": write error: No space left on device\n",
            r.err);
  command.argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", TINTSETUP_BIN,
               "-v"};
  r = ts_run(command);
  EXPECT_EQ(1, r.status);
}

}  // namespace
