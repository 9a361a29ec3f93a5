#include <gtest/gtest.h>

#include "rows.h"
#include "run.h"

TEST(Modhost, Rows)
{
  const std::string mod = KH_TEST_MODULE;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } rows[] = {
      {{mod, "num=0x15"}, 0, "module khtest, use count 0\n"
                              "registered isdn_ppp compressor 21\n",
       "<6>khtest: registered 21\n<6>khtest: gone\n"},
      {{"-c", "6", mod, "--", "info"}, 0,
       "module khtest, use count 0\nregistered isdn_ppp compressor 99\n", ""},
      {{"-c", "0", mod, "fail=-19"}, 1, "",
       "modhost: cannot load " + mod + ": khtest: init_module returned -19\n"},
      {{"-c", "0", mod, "--", "nope"}, 1, "", ""},
      {{"-c", "9", mod}, 1, "", ""},
      {{}, 1, "", ""},
  };
  for (const auto &row : rows) {
    ts_command command;
    command.path = KH_MODHOST;
    command.argv = {"modhost"};
    command.argv.insert(command.argv.end(), row.args.begin(), row.args.end());
    ts_result r = ts_run(command);
    std::string line;
    for (const auto &a : row.args)
      line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, row.out);
    if (row.status == 0 || !row.err.empty())
      EXPECT_EQ(r.err, row.err);
    else
      EXPECT_NE(r.err.find("usage: modhost"), std::string::npos) << r.err;
  }
}
