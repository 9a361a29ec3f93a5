// lzwpkt's report: both forms known for a few figures, and the program's
// JSON read by a real JSON parser and held against its own text report.
#include "lzwpkt_report.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "ci.h"
#include "run.h"
#include "scratch.h"

namespace {

// Each counter has its own value, and the receive side is ten times the transmit side, so a row or
// column swapped in either form changes the expected string. The byte totals give round results:
// 3000 / 1200 = 2.5, and 1 of 4 packets is 25 percent.
lzwpkt_report sample()
{
  lzwpkt_report r;
  r.packets = 4;
  r.width = 12;
  r.skipped = 2;
  // These initializers are positional, so they rely on the order in which comp_stats declares its
  // fields.
  r.tx = {1, 2, 3, 4, 5, 6, 7, 8};
  r.rx = {10, 20, 30, 40, 50, 60, 70, 80};
  r.bytes_in = 3000;
  r.bytes_sent = 1200;
  r.uncompressed = 1;
  r.identical = 4;
  return r;
}

TEST(LzwpktReport, KnownFigures)
{
  // The comp_stats fields in the order the initializer above fills them.
  lzwpkt_report r = sample();
  // Checking the first and last field stops the test here if comp_stats is laid out differently,
  // before the string comparisons fail in a confusing way.
  ASSERT_EQ(r.tx.plain_bytes, 1u);
  ASSERT_EQ(r.tx.aged_out, 8u);
  // The whole text is compared, so column widths, line order and rounding (three decimals for the
  // ratio, one for the share) are all fixed by this test.
  EXPECT_EQ(lzwpkt_report_text(r),
            "packets: 4, width 12, 2 frames without an IP packet skipped\n"
            "bsd_stats            transmit      receive\n"
            "plain_bytes                 1           10\n"
            "plain_packets               2           20\n"
            "packed_bytes                3           30\n"
            "packed_packets              4           40\n"
            "incomp_bytes                5           50\n"
            "incomp_packets              6           60\n"
            "aged_in                     7           70\n"
            "aged_out                    8           80\n"
            "compression ratio: 2.500 (3000 bytes in, 1200 bytes sent)\n"
            "sent uncompressed: 1 of 4 packets (25.0%)\n"
            "restored: 4 of 4 packets identical\n");
  EXPECT_EQ(lzwpkt_report_json(r),
            "{\"packets\":4,\"width\":12,\"skipped_frames\":2,"
            "\"transmit\":{\"plain_bytes\":1,\"plain_packets\":2,"
            "\"packed_bytes\":3,\"packed_packets\":4,\"incomp_bytes\":5,"
            "\"incomp_packets\":6,\"aged_in\":7,\"aged_out\":8},"
            "\"receive\":{\"plain_bytes\":10,\"plain_packets\":20,"
            "\"packed_bytes\":30,\"packed_packets\":40,\"incomp_bytes\":50,"
            "\"incomp_packets\":60,\"aged_in\":70,\"aged_out\":80},"
            "\"compression_ratio\":2.500000,\"bytes_in\":3000,"
            "\"bytes_sent\":1200,\"uncompressed_packets\":1,"
            "\"uncompressed_percent\":25.000000,\"restored_identical\":4}\n");

  // Nothing at all: no division by zero, no skipped frames in the text.
  lzwpkt_report none;
  none.width = 9;
  // The 21 characters end with the b of bsd_stats, which proves that the first line stops after
  // the width and that no skipped clause follows it.
  EXPECT_EQ(lzwpkt_report_text(none).substr(0, 21), "packets: 0, width 9\nb");
  std::string text = lzwpkt_report_text(none);
  EXPECT_NE(text.find("compression ratio: 0.000 (0 bytes in, 0 bytes sent)\n"
                      "sent uncompressed: 0 of 0 packets (0.0%)\n"),
            std::string::npos);
  std::string json = lzwpkt_report_json(none);
  // Unlike the text, the JSON keeps this key at zero, so a script finds the same keys after each
  // run.
  EXPECT_NE(json.find("\"skipped_frames\":0,"), std::string::npos);
  EXPECT_NE(json.find("\"compression_ratio\":0.000000,"), std::string::npos);
  EXPECT_NE(json.find("\"uncompressed_percent\":0.000000,"), std::string::npos);
}

// Every figure of the text report, by the JSON key that carries it.
std::map<std::string, std::string> figures_of_text(const std::string &text)
{
  std::map<std::string, std::string> f;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    long a = 0, b = 0, c = 0;
    int w = 0;
    unsigned long long in_bytes = 0, sent = 0;
    double x = 0;
    char name[32];
    unsigned tx = 0, rx = 0;
    // Two matches are enough because the text leaves out the skipped clause when the count is
    // zero; b then keeps its 0, which is what the JSON says. The table's heading line matches none
    // of these patterns and is passed over.
    if (sscanf(line.c_str(), "packets: %ld, width %d, %ld frames", &a, &w,
               &b) >= 2) {
      f["packets"] = std::to_string(a);
      f["width"] = std::to_string(w);
      f["skipped_frames"] = std::to_string(b);
    } else if (sscanf(line.c_str(),
                      "compression ratio: %lf (%llu bytes in, %llu bytes sent)",
                      &x, &in_bytes, &sent) == 3) {
      // The prefix "compression ratio: " is 19 characters long, so this cuts out the ratio exactly
      // as printed, for example 2.500, instead of formatting x again.
      f["compression_ratio"] = line.substr(19, line.find(' ', 19) - 19);
      f["bytes_in"] = std::to_string(in_bytes);
      f["bytes_sent"] = std::to_string(sent);
    } else if (sscanf(line.c_str(),
                      "sent uncompressed: %ld of %ld packets (%lf", &a, &b,
                      &x) == 3) {
      f["uncompressed_packets"] = std::to_string(a);
      // Takes the digits between the bracket and the percent sign, for example 25.0, again as
      // printed.
      f["uncompressed_percent"] =
          line.substr(line.find('(') + 1, line.find('%') - line.find('(') - 1);
    } else if (sscanf(line.c_str(), "restored: %ld of %ld packets identical",
                      &a, &c) == 2) {
      f["restored_identical"] = std::to_string(a);
    } else if (sscanf(line.c_str(), "%31s %u %u", name, &tx, &rx) == 3) {
      // The dotted names are the ones the Python script builds from the nested objects, so both
      // maps share their keys.
      f[std::string("transmit.") + name] = std::to_string(tx);
      f[std::string("receive.") + name] = std::to_string(rx);
    }
  }
  return f;
}

// The JSON, parsed by python3's json module (which refuses anything but
// exactly one JSON value), as "key value" lines, nested keys joined by a
// dot; numbers as the parser read them.
const char flatten[] =
    "import json, sys\n"
    "text = sys.stdin.read()\n"
    "assert text.endswith('\\n') and text.count('\\n') == 1, 'not one line'\n"
    "doc = json.loads(text)\n"
    "assert isinstance(doc, dict), 'not an object'\n"
    "def walk(prefix, v):\n"
    "    if isinstance(v, dict):\n"
    "        for k, x in v.items(): walk(prefix + k + '.', x)\n"
    "    else:\n"
    "        assert type(v) in (int, float), prefix\n"
    "        print(prefix[:-1], repr(v))\n"
    "walk('', doc)\n";

// Feeds the JSON to the script on standard input and reads its "key value" lines back into a map
// with the same keys as figures_of_text.
std::map<std::string, std::string> figures_of_json(const std::string &json)
{
  ts_command command;
  command.path = "/usr/bin/python3";
  command.argv = {"python3", "-c", flatten};
  command.input = json;
  ts_result r = ts_run(command);
  // An ASSERT cannot be used in a function that returns a value, so a failed parse is only
  // recorded here; the caller's check on the number of keys then ends the test.
  EXPECT_EQ(r.status, 0) << r.err << json;
  std::map<std::string, std::string> f;
  std::istringstream in(r.out);
  std::string key, value;
  while (in >> key >> value) {
    EXPECT_EQ(f.count(key), 0u) << "twice: " << key;
    f[key] = value;
  }
  return f;
}

// The text's rounding of a number the JSON gives more precisely.
std::string rounded(const std::string &value, int decimals)
{
  char buf[64];
  // Python prints 2.500000 as 2.5; with three decimals this gives 2.500 again, the form the text
  // report uses.
  snprintf(buf, sizeof buf, "%.*f", decimals, strtod(value.c_str(), nullptr));
  return buf;
}

// Names the module under test explicitly, so the result does not depend on the default module; the
// caller's options and file follow it.
ts_result run_lzwpkt(std::vector<std::string> args)
{
  ts_command command;
  command.path = LZWPKT;
  command.argv = {"lzwpkt", "-m", LZWPPP_MODULE};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return ts_run(command);
}

// Runs the program twice on the same input, as text and as JSON, and compares the two reports
// figure by figure.
TEST(LzwpktReport, JsonParsesAndAgreesWithTheText)
{
  TS_REQUIRE(access("/usr/bin/python3", X_OK) == 0,
             "needs python3 (Debian package python3)");
  ts_scratch scratch("lzwpkt-json-");
  // With an empty path the names below would become /t.pcap and /raw, outside the scratch folder.
  ASSERT_NE("", scratch.path);
  std::string dir = scratch.path, cap = dir + "/t.pcap", raw = dir + "/raw";
  ASSERT_EQ(ts_run_program(MAKE_CAPTURE, {"make_capture", cap, "300"}).status,
            0);
  std::string text;
  // The multiplication scatters the numbers over 0 to 1012 while keeping them the same in each
  // run: i = 1 gives 828 and i = 2 gives 643.
  for (int i = 0; i < 2000; i++)
    text += "json line " + std::to_string(i * 7919 % 1013) + "\n";
  FILE *f = fopen(raw.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(text.c_str(), f);
  fclose(f);

  // The order inside args matters: the loop looks at args[0] to choose the input file and at
  // args[1] to recognise the width 9 run. A new row needs at least two arguments, with -s first if
  // it is to read the raw file.
  static const struct {
    const char *name;
    std::vector<std::string> args;
  } runs[] = {
      // Width 9 sends some packets uncompressed; the capture skips frames.
      {"capture, width 9", {"-w", "9"}},
      {"capture, width 15", {"-w", "15"}},
      {"cut file", {"-s", "700", "-p", "0x2b"}},
  };
  for (auto &c : runs) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back(c.args[0] == "-s" ? raw : cap);
    ts_result plain = run_lzwpkt(args);
    args.insert(args.begin(), "--json");
    ts_result json = run_lzwpkt(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(json.status, 0) << json.err;
    // The --json option may change standard output only; messages stay the same.
    EXPECT_EQ(json.err, plain.err);

    std::map<std::string, std::string> t = figures_of_text(plain.out);
    std::map<std::string, std::string> j = figures_of_json(json.out);
    ASSERT_EQ(j.size(), 25u) << json.out;  // 9 figures and 2 x 8 counters
    // Equal sizes, together with the lookup of each JSON key in the text's map below, mean that
    // neither form has a figure the other lacks.
    ASSERT_EQ(t.size(), j.size()) << plain.out;
    for (auto &[key, value] : j) {
      SCOPED_TRACE(key);
      ASSERT_EQ(t.count(key), 1u);
      if (key == "compression_ratio")
        EXPECT_EQ(rounded(value, 3), t[key]);
      else if (key == "uncompressed_percent")
        EXPECT_EQ(rounded(value, 1), t[key]);
      else
        EXPECT_EQ(value, t[key]);
    }
    // Makes sure this run really sent packets uncompressed; otherwise the two reports could agree
    // on that path by both showing zero.
    if (c.args[1] == "9") {
      EXPECT_NE(j["uncompressed_packets"], "0");
    }
  }
}

}  // namespace
