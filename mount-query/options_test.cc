/*
 * Checks exportq_parse from tables of command lines. parse runs one line with captured streams and
 * hands back status, options and both texts; the tests compare these row by row, with the
 * arguments in the trace of a failure.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"

namespace {

struct parsed {
  int status;
  exportq_options opts;
  std::string out, err;
};

parsed parse(std::vector<std::string> args)
{
  // Inserted before the pointers are taken, since it moves the strings. The name reappears at the
  // start of the expected messages.
  args.insert(args.begin(), "exportq");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ts_capture out, err;
  parsed p;
  p.status = exportq_parse(static_cast<int>(args.size()), argv.data(), &p.opts,
                           out.f, err.f);
  if (p.opts.server != nullptr) {
    // Being static, keep is overwritten by the next call with an operand, so a result's server
    // must be read before that.
    static std::string keep;  // the operand lives in args
    keep = p.opts.server;
    p.opts.server = keep.c_str();
  }
  p.out = out.text();
  p.err = err.text();
  return p;
}

// The rows include unique prefixes such as --no-h, an operand before its option, a repeated mode,
// and -- that makes -srv an operand.
TEST(ExportqParse, ModesHeadersAndOperand)
{
  struct {
    std::vector<std::string> args;
    exportq_mode mode;
    int headers;
    const char *server;
  } cases[] = {
      {{}, EXPORTQ_HOSTS, 1, nullptr},
      {{"-a"}, EXPORTQ_ALL, 1, nullptr},
      {{"-d", "srv"}, EXPORTQ_DIRS, 1, "srv"},
      {{"srv", "-e"}, EXPORTQ_EXPORTS, 1, "srv"},
      {{"--all", "--no-headers"}, EXPORTQ_ALL, 0, nullptr},
      {{"--dir", "--no-h", "srv"}, EXPORTQ_DIRS, 0, "srv"},
      {{"--ex", "srv"}, EXPORTQ_EXPORTS, 1, "srv"},
      {{"-a", "-a", "--all"}, EXPORTQ_ALL, 1, nullptr},
      {{"--", "-srv"}, EXPORTQ_HOSTS, 1, "-srv"},
  };
  for (const auto &c : cases) {
    parsed p = parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(-1, p.status);
    EXPECT_EQ(c.mode, p.opts.mode);
    EXPECT_EQ(c.headers, p.opts.show_headers);
    // A std::string cannot be made from null, so a missing operand is compared as a marker text.
    EXPECT_EQ(std::string(c.server ? c.server : "<none>"),
              std::string(p.opts.server ? p.opts.server : "<none>"));
    EXPECT_EQ("", p.out + p.err);
  }
}

TEST(ExportqParse, Nfs4AndJson)
{
  struct {
    std::vector<std::string> args;
    int status;
    int nfs4_only, json;
    exportq_mode mode;
    std::string err;
  } cases[] = {
      {{"-4", "srv"}, -1, 1, 0, EXPORTQ_EXPORTS, ""},
      {{"--nfs4", "-e", "srv"}, -1, 1, 0, EXPORTQ_EXPORTS, ""},
      {{"--nf", "--json", "srv"}, -1, 1, 1, EXPORTQ_EXPORTS, ""},
      {{"--js", "-d"}, -1, 0, 1, EXPORTQ_DIRS, ""},
      {{"-4", "-a"},
       1,
       1,
       0,
       EXPORTQ_HOSTS,
       "exportq: -4 lists exports; it goes with no other mode\n"},
      {{"-4", "-d", "-e"},
       1,
       1,
       0,
       EXPORTQ_HOSTS,
       "exportq: only one of -a, -d or -e is allowed\n"},
  };
  for (const auto &c : cases) {
    parsed p = parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(c.status, p.status);
    EXPECT_EQ(c.err, p.err);
    // For a refused line just status and message count; the other columns of such rows are
    // fillers.
    if (c.status != -1) continue;
    EXPECT_EQ(c.nfs4_only, p.opts.nfs4_only);
    EXPECT_EQ(c.json, p.opts.json);
    EXPECT_EQ(c.mode, p.opts.mode);
  }
}

}  // namespace
