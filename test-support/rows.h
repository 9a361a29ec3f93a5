// Black-box rows: the command line is the interface, so a program's
// end-to-end cases are rows of arguments, input and expected results, run
// against the built binary.  A refactor of the program never touches them.
#ifndef TEST_SUPPORT_ROWS_H
#define TEST_SUPPORT_ROWS_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "run.h"

struct ts_row {
  const char *name;
  std::vector<std::string> args;  // after argv[0]
  std::string input;
  int status;
  std::string out;
  std::string err;
  // Variables set for this row's run, on top of the environment the caller
  // chose.
  std::vector<std::pair<std::string, std::string>> env = {};
};

// Runs one row against the binary, with argv0 as the name the program sees
// (so that messages read as a user would see them), and checks the exit
// status, stdout and stderr exactly.  The program inherits the test's
// environment, or with clear_env only the row's variables.
inline void ts_check_row(const std::string &binary, const std::string &argv0,
                         const ts_row &row, bool clear_env = false)
{
  ts_command command;
  command.path = binary;
  command.argv.push_back(argv0);
  command.argv.insert(command.argv.end(), row.args.begin(), row.args.end());
  command.input = row.input;
  command.env = row.env;
  command.clear_env = clear_env;
  ts_result r = ts_run(command);
  SCOPED_TRACE(std::string("row: ") + row.name);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(row.status, r.status);
  EXPECT_EQ(row.out, r.out);
  EXPECT_EQ(row.err, r.err);
}

#endif
