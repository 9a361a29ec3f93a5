/*
 * Runs the built modhost program as a separate process and compares its exit status and both
 * output streams with exact text. The table covers loading, log levels and usage errors; the later
 * cases cover the help text, a call with no arguments, and output that cannot be written. The
 * khtest module supplies known log lines and a load that fails on request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rows.h"
#include "run.h"

namespace {

const std::string mod = KH_TEST_MODULE;
const std::string brief_usage =
    "usage: modhost [-c LEVEL] MODULE [NAME=VALUE...] [-- ACTION [ARGS...]]\n"
    "       modhost --help | --version\n";

// What a usage error prints: the message, then the brief usage without the action list.
std::string bad(const std::string &what)
{
  return "modhost: " + what + "\n" + brief_usage;
}

TEST(Modhost, Rows)
{
  // In the first row 0x15 is read as hexadecimal, giving 21; without the parameter the module's
  // own 99 shows. The default level 7 lets the <6> lines through, while "-c 6" hides them because
  // only levels below 6 are shown. Rows with "-c 0" silence the log so that the error text stands
  // alone.
  const ts_row rows[] = {
      {"info by default",
       {mod, "num=0x15"},
       "",
       0,
       "module khtest, use count 0\nregistered isdn_ppp compressor 21\n",
       "<6>khtest: registered 21\n<6>khtest: gone\n"},
      {"console level",
       {"-c", "6", mod, "--", "info"},
       "",
       0,
       "module khtest, use count 0\nregistered isdn_ppp compressor 99\n",
       ""},
      {"init fails",
       {"-c", "0", mod, "fail=-19"},
       "",
       1,
       "",
       "modhost: cannot load " + mod + ": khtest: init_module returned -19\n"},
      // A bare name is the installed module directory's, never the
      // current directory's nor the library path's.
      {"bare name",
       {"khtest.so"},
       "",
       1,
       "",
       "modhost: cannot load khtest.so: " KH_INSTALLED_MODULE_DIR
       "/khtest.so: cannot open shared object file: No such file or "
       "directory\n"},
      {"version",
       {"--version"},
       "",
       0,
       "modhost (quellar-tools) " QUELLAR_VERSION "\n",
       ""},
      {"unknown action",
       {"-c", "0", mod, "--", "nope"},
       "",
       1,
       "",
       bad("unknown action 'nope'")},
      {"no action", {mod, "--"}, "", 1, "", bad("no action after '--'")},
      {"level out of range",
       {"-c", "9", mod},
       "",
       1,
       "",
       bad("-c: '9' is no log level (0-8)")},
      {"level without a value",
       {"-c"},
       "",
       1,
       "",
       bad("option '-c' needs an argument")},
      {"unknown option", {"-x", mod}, "", 1, "", bad("unknown option '-x'")},
      {"unknown long option",
       {"--verbose", mod},
       "",
       1,
       "",
       bad("unknown option '--verbose'")},
  };
  for (const ts_row &row : rows) ts_check_row(KH_MODHOST, "modhost", row);

  for (const char *help : {"-h", "--help"}) {
    ts_command command;
    command.path = KH_MODHOST;
    command.argv = {"modhost", help};
    ts_result r = ts_run(command);
    EXPECT_EQ(r.status, 0) << help;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind(brief_usage, 0), 0u) << r.out;
    // Only the start of the list is checked, so adding actions after info does not break the test.
    EXPECT_NE(r.out.find("\nactions:\n  info\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // With no module named, the full usage goes to standard error with status 1, unlike the help
  // options, which print it on standard output with status 0.
  ts_command command;
  command.path = KH_MODHOST;
  command.argv = {"modhost"};
  ts_result r = ts_run(command);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(brief_usage, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nactions:\n"), std::string::npos) << r.err;
}

// A report lost on its way out is a failure, and the module is still
// unloaded (its unload line shows on standard error).
TEST(Modhost, WriteErrorsAreFailures)
{
  // The "full disk" row also fixes the order: registered, then the write error, then gone, so the
  // unload comes after the failed write. The "closed" row uses level 0, leaving the write error as
  // the only text.
  static const struct {
    const char *name;
    const char *redirect;
    std::vector<std::string> args;
    std::string err;  // after the program's name
  } cases[] = {
      {"full disk",
       ">/dev/full",
       {"-c", "7", mod},
       "<6>khtest: registered 99\n" KH_MODHOST
       ": write error: No space left on device\n<6>khtest: gone\n"},
      {"closed",
       ">&-",
       {"-c", "0", mod},
       KH_MODHOST ": write error: Bad file descriptor\n"},
      {"usage",
       ">/dev/full",
       {"--help"},
       KH_MODHOST ": write error: No space left on device\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ts_command command;
    // The shell only sets up the redirection. The path after the script becomes $0 and the
    // arguments appended below become "$@"; exec then replaces the shell, so the status is
    // modhost's own. The program is started by its path, which is why the expected messages begin
    // with KH_MODHOST and not with "modhost".
    command.argv = {"/bin/sh", "-c",
                    std::string("exec \"$0\" \"$@\" ") + c.redirect,
                    KH_MODHOST};
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    ts_result r = ts_run(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
