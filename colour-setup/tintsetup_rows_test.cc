// Black-box rows against the built tintsetup, in a controlled environment.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rows.h"
#include "run.h"

namespace {

// Runs the built program once with just the variables in env, so the SHELL, TERM, HOME or PATH of
// whoever runs the tests cannot change the result. It hands back the raw result for tests that
// look at parts of the output.
ts_result run_row(const std::vector<std::string> &args,
                  const std::vector<std::pair<std::string, std::string>> &env)
{
  ts_command command;
  command.path = TINTSETUP_BIN;
  // This is argv[0], which the program puts before its messages; it need not equal the path that
  // is run.
  command.argv.push_back("tintsetup");
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.clear_env = true;
  command.env = env;
  return ts_run(command);
}

const std::string db = TINT_TESTDATA "/example.db";

// Expected code for the xterm section of example.db in Korn mode. Two rows share it, to show that
// different spellings of the command line give the same bytes.
const char korn_p[] =
    "LS_COLORS='no=00:di=01;34:*.tar=01;31:';\nexport LS_COLORS;\n"
    "LS_OPTIONS=' --color=auto -F';\nexport LS_OPTIONS;\n"
    "alias ls='ls $LS_OPTIONS';\nalias dir='dir $LS_OPTIONS';\n"
    "alias vdir='vdir $LS_OPTIONS';\nalias d=dir;\nalias v=vdir;\n";

const std::string today = TINT_TESTDATA "/today.db";

// The colour list alone, without its quotes, because the Korn and fish rows wrap the same list in
// different shell syntax.
const char today_colours[] =
    "rs=0:di=01;34:ln=01;36:ex=01;32:mh=04;36:su=01;31;47:sg=01;32;47:"
    "ca=01;33;47:tw=01;34;47:ow=01;35;47:st=01;36;47:do=01;35:*.tar=01;31:";

// Begins with the quote that ends the LS_COLORS value, so it has to follow the colour list
// directly.
const char fish_closing[] =
    "';\nset -gx LS_OPTIONS --color=auto;\n"
    "function ls; command ls $LS_OPTIONS $argv; end;\n"
    "function dir; command dir $LS_OPTIONS $argv; end;\n"
    "function vdir; command vdir $LS_OPTIONS $argv; end;\n"
    "function d; dir $argv; end;\nfunction v; vdir $argv; end;\n";

// The rows run in an empty environment but for their own variables.
TEST(TintsetupRows, CommandLine)
{
  // Each row gives the arguments, the expected status, output and messages, and the variables to
  // set. "-z - -Pb" ends in Korn mode because b comes last, and its SHELL of /bin/csh is not
  // consulted. The version row names a database that does not exist and still succeeds, since the
  // program answers before opening one. Unknown words in messages.db are reported but leave the
  // status at 0. With today.db, TERM=dumb alone matches nothing, yet the same TERM with
  // COLORTERM=24bit yields the full colour list.
  const ts_row rows[] = {
      {"korn example", {"-kP", db}, "", 0, korn_p, "", {{"TERM", "xterm"}}},
      {"grouped and repeated letters",
       {"-z", "-", "-Pb", db},
       "",
       0,
       korn_p,
       "",
       {{"TERM", "xterm"}, {"SHELL", "/bin/csh"}}},
      {"c-shell example",
       {"-cP", db},
       "",
       0,
       "set noglob;\nsetenv LS_COLORS ':no=00:di=01;34:*.tar=01;31:';\n"
       "setenv LS_OPTIONS ' --color=auto -F';\nalias ls 'ls $LS_OPTIONS';\n"
       "alias dir 'dir $LS_OPTIONS';\nalias vdir 'vdir $LS_OPTIONS';\n"
       "alias d dir;\nalias v vdir;\nunset noglob;\n",
       "",
       {{"TERM", "xterm"}}},
      {"S without a match",
       {"-SaP", db},
       "",
       0,
       "LS_COLORS='';\nexport LS_COLORS;\nLS_OPTIONS=' --color=never -F';\n"
       "export LS_OPTIONS;\nls () { ( exec ls $LS_OPTIONS \"$@\" ) };\n"
       "dir () { ( exec dir $LS_OPTIONS \"$@\" ) };\n"
       "vdir () { ( exec vdir $LS_OPTIONS \"$@\" ) };\n"
       "d () { dir \"$@\" ; };\nv () { vdir \"$@\" ; };\n",
       "",
       {{"TERM", "linux"}}},
      {"shell from SHELL",
       {"-P", db},
       "",
       0,
       "LS_COLORS='di=01;33:';\nexport LS_COLORS;\n"
       "LS_OPTIONS=( --color=auto -F);\nexport LS_OPTIONS;\n"
       "alias ls='ls $LS_OPTIONS';\nalias dir='dir $LS_OPTIONS';\n"
       "alias vdir='vdir $LS_OPTIONS';\nalias d=dir;\nalias v=vdir;\n",
       "",
       {{"SHELL", "/bin/zsh"}, {"TERM", "vt100"}}},
      {"version",
       {"-zv", "/nonexistent"},
       "",
       0,
       "For Kelvane-3.16 with hueshift patch 3.12.0.3\n",
       ""},
      {"bad letter before v",
       {"-xv"},
       "",
       1,
       "",
       "tintsetup: Unknown option -x\n"},
      {"--help", {"--help"}, "", 1, "", "tintsetup: Unknown option --\n"},
      {"no SHELL",
       {db},
       "",
       1,
       "",
       "tintsetup: No SHELL variable, and no mode option specified\n"},
      {"unknown shell",
       {db},
       "",
       1,
       "",
       "tintsetup: Unknown shell `csh-old'\n",
       {{"SHELL", "/bin/csh-old"}}},
      {"messages go on",
       {"-s", TINT_TESTDATA "/messages.db"},
       "",
       0,
       "LS_COLORS='di=01:';\nexport LS_COLORS;\nLS_OPTIONS=' --color=always';\n"
       "export LS_OPTIONS;\nls () { ( exec ls $LS_OPTIONS \"$@\" ) };\n"
       "dir () { ( exec dir $LS_OPTIONS \"$@\" ) };\n"
       "vdir () { ( exec vdir $LS_OPTIONS \"$@\" ) };\n"
       "d () { dir \"$@\" ; };\nv () { vdir \"$@\" ; };\n",
       "tintsetup: Unknown COLOR option `Yes'\n"
       "tintsetup: Unknown EIGHTBIT option `maybe'\n"
       "tintsetup: Unknown keyword BOGUS\n",
       {{"PATH", "/nonexistent"}}},
      {"database missing",
       {"-b", "/nonexistent/db"},
       "",
       1,
       "",
       "tintsetup: No such file or directory\n"},
      // Today's format: the terminal matches a pattern, or COLORTERM is set.
      {"today's format, korn",
       {"-kP", today},
       "",
       0,
       std::string("LS_COLORS='") + today_colours +
           "';\nexport LS_COLORS;\nLS_OPTIONS=' --color=auto';\n"
           "export LS_OPTIONS;\nalias ls='ls $LS_OPTIONS';\n"
           "alias dir='dir $LS_OPTIONS';\nalias vdir='vdir $LS_OPTIONS';\n"
           "alias d=dir;\nalias v=vdir;\n",
       "",
       {{"TERM", "xterm-256color"}}},
      {"today's format, fish from SHELL",
       {"-P", today},
       "",
       0,
       std::string("set -gx LS_COLORS '") + today_colours + fish_closing,
       "",
       {{"SHELL", "/usr/bin/fish"}, {"TERM", "dumb"}, {"COLORTERM", "24bit"}}},
      {"today's format, no match",
       {"-fPS", today},
       "",
       0,
       "set -gx LS_COLORS '';\nset -gx LS_OPTIONS --color=never;\n"
       "function ls; command ls $LS_OPTIONS $argv; end;\n"
       "function dir; command dir $LS_OPTIONS $argv; end;\n"
       "function vdir; command vdir $LS_OPTIONS $argv; end;\n"
       "function d; dir $argv; end;\nfunction v; vdir $argv; end;\n",
       "",
       {{"TERM", "dumb"}}},
  };
  for (const ts_row &r : rows)
    ts_check_row(TINTSETUP_BIN, "tintsetup", r, true);
}

// Checks which ls ends up in the shell functions. In "bin::/usr/bin/:/bin" the relative and the
// empty entry yield nothing, /usr/bin/ comes before /bin, and its closing slash is not doubled,
// which gives /usr/bin/ls. The dir and vdir functions call that same ls with a --format option.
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
  // With a full path in the functions LS_OPTIONS is set but not exported, unlike in the rows that
  // call ls by its bare name.
  EXPECT_EQ(std::string::npos, r.out.find("export LS_OPTIONS"));
  // P turns the search off, so the bare name stays although /bin holds an ls.
  r = run_row({"-aP", db}, {{"PATH", "/bin"}});
  EXPECT_NE(std::string::npos, r.out.find("ls () { ( exec ls "));
}

// The shell must never evaluate cut-off code as if it were whole.
TEST(TintsetupRows, WriteErrorOnStdout)
{
  ts_command command;
  command.path = "/bin/sh";
  // After the script text, sh takes the next word as $0 and the rest as "$@", so the script
  // becomes the program with -b and the database. exec replaces the shell, which makes the status
  // the program's own. It also passes $0 on as argv[0], so the message below starts with the full
  // path and not with "tintsetup". /dev/full opens normally and then refuses the data.
  command.argv = {"sh",          "-c", "exec \"$0\" \"$@\" >/dev/full",
                  TINTSETUP_BIN, "-b", TINT_SHIPPED_DB};
  ts_result r = ts_run(command);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      std::string(TINTSETUP_BIN) + ": write error: No space left on device\n",
      r.err);
  // The version line takes the same path to stdout. It is short enough to wait in the stdio
  // buffer, so the failure may appear only at the flush, and the status must still be 1.
  command.argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", TINTSETUP_BIN,
                  "-v"};
  r = ts_run(command);
  EXPECT_EQ(1, r.status);
}

}  // namespace
