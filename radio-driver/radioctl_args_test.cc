// radioctl's command line read into options, and the values in it.
#include "radioctl_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"

namespace {

// The module and stations_path pointers in o point into read_line's words, which are gone once it
// returns. Tests may check the port, the flag, the parameters and the commands, which o holds by
// value.
struct read_result {
  int status;
  radioctl_options o;
  std::string out, err;
};

// Reads words as the arguments after the program's name and keeps the status, the options and what
// went to either stream.
read_result read_line(std::vector<std::string> words)
{
  words.insert(words.begin(), "radioctl");
  std::vector<char *> argv;
  // The pointers are taken after the insert above, which may move the strings; nothing may be
  // added to words from here on.
  for (auto &w : words) argv.push_back(w.data());
  // argv ends with a null pointer, as it does for main.
  argv.push_back(nullptr);
  read_result r;
  ts_capture out, err;
  r.status = radioctl_read_options(static_cast<int>(words.size()), argv.data(),
                                   &r.o, out.f, err.f);
  r.out = out.text();
  r.err = err.text();
  return r;
}

// The rows cover the defaults, a port in hex and in decimal, letters joined in one word ("-kc",
// where c takes the next word), and the border between parameters and commands.
TEST(RadioctlArgs, CommandLineIntoOptions)
{
  static const struct {
    std::vector<std::string> words;
    unsigned long port;
    bool kernel_log;
    std::vector<std::string> params;
    std::string commands;  // name and argument, each followed by ';'
  } cases[] = {
      {{"show"}, 0x330, false, {}, "show;"},
      {{"-k", "-c", "0x33e", "io=0x33e", "tune", "99.5", "show"},
       0x33e,
       true,
       {"io=0x33e"},
       "tune 99.5;show;"},
      {{"-kc", "816", "band", "am", "rds", "16", "wait", "2"},
       816,
       true,
       {},
       "band am;rds 16;wait 2;"},
      // Parameters come only before the first command.
      {{"a=1", "b=2", "info", "tune", "x=1"},
       0x330,
       false,
       {"a=1", "b=2"},
       "info;tune x=1;"},
      {{"-c", "0", "mute", "unmute", "caps"},
       0,
       false,
       {},
       "mute;unmute;caps;"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.commands);
    read_result r = read_line(c.words);
    // The ASSERT leaves the test at the first refused line, since its options would be half
    // filled.
    ASSERT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(r.o.port, c.port);
    EXPECT_EQ(r.o.kernel_log, c.kernel_log);
    EXPECT_EQ(r.o.params, c.params);
    std::string got;
    // Joins the commands back into one string, so that a lost, misplaced or wrongly paired
    // argument shows in a single comparison.
    for (auto &cmd : r.o.commands)
      got += cmd.name + (cmd.arg.empty() ? "" : " " + cmd.arg) + ";";
    EXPECT_EQ(got, c.commands);
    // An accepted line writes nothing to either stream.
    EXPECT_EQ(r.out + r.err, "");
  }
}

// The first two rows lack a command, the next two have a bad one, and the others fail in the
// options. 0xFFFF is one past the highest port, and " 5" and "-65535" are words strtoul alone
// would accept.
TEST(RadioctlArgs, RefusedLinesSayWhy)
{
  static const struct {
    std::vector<std::string> words;
    const char *err;  // its first line
  } cases[] = {
      {{}, "usage: radioctl [-k]"},
      {{"io=0x332"}, "usage: radioctl [-k]"},
      {{"scan"}, "radioctl: unknown command 'scan'\n"},
      {{"show", "rds"}, "radioctl: rds needs an argument\n"},
      {{"-c", "-65535", "show"}, "radioctl: -c: '-65535' is no port\n"},
      {{"-c", " 5", "show"}, "radioctl: -c: ' 5' is no port\n"},
      {{"-c", "0xFFFF", "show"}, "radioctl: -c: '0xFFFF' is no port\n"},
      {{"-c", "", "show"}, "radioctl: -c: '' is no port\n"},
      {{"-q"}, "radioctl: unknown option '-q'\n"},
      {{"-m"}, "radioctl: option '-m' needs an argument\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.err);
    read_result r = read_line(c.words);
    EXPECT_EQ(r.status, 1);
    // rfind from position 0 matches at the start or not at all, so the usage text that may follow
    // the message is left open.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A scan stopped inside a word of letters starts afresh on the next line.
TEST(RadioctlArgs, EachLineReadFromItsStart)
{
  EXPECT_EQ(read_line({"-hk"}).status, 0);
  // getopt keeps its place in global variables between calls, so this line is read right only if
  // the call before left nothing behind.
  read_result r = read_line({"-k", "show"});
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(r.o.kernel_log);
  ASSERT_EQ(r.o.commands.size(), 1u);
  EXPECT_EQ(r.o.commands[0].name, "show");
}

// Runs the same texts through both parsers, because they differ: the count is decimal and bounded
// by 100 here, while the port also takes a prefix and goes up to 0xFFFE.
TEST(RadioctlArgs, CountsAndPorts)
{
  static const struct {
    const char *text;
    bool count_ok;
    long count;  // against a bound of 100
    bool port_ok;
    unsigned long port;
  } cases[] = {
      {"0", true, 0, true, 0},
      {"100", true, 100, true, 100},
      {"101", false, 0, true, 101},
      {"0x330", false, 0, true, 0x330},
      {"0xfffe", false, 0, true, 0xFFFE},
      {"0xffff", false, 0, false, 0},
      {"-1", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"12x", false, 0, false, 0},
      {"99999999999999999999", false, 0, false, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -7, nor 7 for the port, so a parser that returns true without setting its
    // result is caught.
    long n = -7;
    EXPECT_EQ(radioctl_parse_count(c.text, 100, &n), c.count_ok);
    if (c.count_ok) {
      EXPECT_EQ(n, c.count);
    }
    unsigned long p = 7;
    EXPECT_EQ(radioctl_parse_port(c.text, &p), c.port_ok);
    if (c.port_ok) {
      EXPECT_EQ(p, c.port);
    }
  }
}

}  // namespace
