// radioctl: its conversions, and the program run as a user runs it.
#include "radioctl.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture.h"
#include "kh_port.h"
#include "radioctl_args.h"
#include "rows.h"

namespace {

// Band 0 is FM in 1/16 MHz and band 1 is AM in 1/16 kHz. 99.5 gives 99.5 * 16 = 1592 exactly,
// while 104.3 gives 1668.8, rounded to 1669, which is 104.3125 MHz and shows as 104.312. What is
// shown can thus differ from what was typed.
TEST(RadioctlFreq, ParseAndFormat)
{
  static const struct {
    const char *text;
    int band;
    int result;
    unsigned long freq;
    const char *shown;
  } cases[] = {
      {"99.5", 0, 0, 1592, "99.500 MHz"},
      {"87.5", 0, 0, 1400, "87.500 MHz"},
      {"108", 0, 0, 1728, "108.000 MHz"},
      {"104.3", 0, 0, 1669, "104.312 MHz"},  // nearest 1/16 MHz
      {"88.1", 0, 0, 1410, "88.125 MHz"},
      {"99.125", 0, 0, 1586, "99.125 MHz"},
      {"1010", 1, 0, 16160, "1010 kHz"},
      {"520", 1, 0, 8320, "520 kHz"},
      {"99.1234", 0, -1, 0, nullptr},
      {"99.", 0, -1, 0, nullptr},
      {".5", 0, -1, 0, nullptr},
      {"", 0, -1, 0, nullptr},
      {"1010.5", 1, -1, 0, nullptr},
      {"-5", 1, -1, 0, nullptr},
      {"99x", 0, -1, 0, nullptr},
      {"99999999999", 0, -1, 0, nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    unsigned long f = 0;
    EXPECT_EQ(radioctl_parse_freq(c.text, c.band, &f), c.result);
    // Refused rows have no frequency and a null shown text, which must not reach the comparison.
    if (c.result == 0) {
      EXPECT_EQ(f, c.freq);
      EXPECT_EQ(radioctl_format_freq(c.band, f), c.shown);
    }
  }
}

TEST(RadioctlHexdump, SixteenBytesALine)
{
  // The blank after \xff ends that escape; a hex digit in its place would be read as part of it.
  // The text is 20 bytes without its terminating null, so the second line holds 4 bytes and shows
  // the padding that keeps the text column in place. The bytes 01 and ff appear as dots.
  const unsigned char b[] = "RDS:\x01\xff QUELLAR FM;R!";
  EXPECT_EQ(radioctl_hexdump(b, 20),
            "0000  52 44 53 3a 01 ff 20 51 55 45 4c 4c 41 52 20 46  "
            "|RDS:.. QUELLAR F|\n"
            "0010  4d 3b 52 21                                      |M;R!|\n");
  EXPECT_EQ(radioctl_hexdump(b, 0), "");
}

// The signals, flags and RDS bytes expected below depend on the stations in this list, so a change
// there can change many rows here.
const std::string stations = std::string(TESTDATA) + "/stations";

// Puts the module and the station list first, because options must come before parameters and
// commands. args may itself begin with more options, such as "-c" or "-k", or with a parameter.
std::vector<std::string> with_card(std::vector<std::string> args)
{
  args.insert(args.begin(), {"-m", TUNERDRV_MODULE, "-s", stations});
  return args;
}

// The last line must stay "audio: off": the unmute row cuts sizeof - 5 characters, dropping "off",
// its newline and the terminating null, and appends "on" instead.
const char show_99_5[] =
    "band: FM\nfrequency: 99.500 MHz\nsignal: 150\nstereo: yes\nrds: yes\n"
    "mbs: yes\naudio: off\n";

TEST(RadioctlRows, AsAUserRunsIt)
{
  const ts_row rows[] = {
      {"caps", with_card({"caps"}), "", 0,
       "name: ADS Cadet\ntype: 2 (tuner)\nchannels: 2\naudios: 1\n", ""},
      {"tune and show", with_card({"tune", "99.5", "show"}), "", 0, show_99_5,
       ""},
      {"unmute", with_card({"tune", "99.5", "unmute", "show"}), "", 0,
       std::string(show_99_5, sizeof show_99_5 - 5) + "on\n", ""},
      {"mute again", with_card({"unmute", "mute", "show"}), "", 0,
       // Nobody tuned the card: its word of 0 decodes past the band.
       "band: FM\nfrequency: not set\nsignal: 0\nstereo: no\nrds: no\n"
       "mbs: no\naudio: off\n",
       ""},
      {"weak station", with_card({"tune", "88.1", "show"}), "", 0,
       "band: FM\nfrequency: 88.125 MHz\nsignal: 5\nstereo: no\nrds: yes\n"
       "mbs: no\naudio: off\n",
       ""},
      {"am", with_card({"band", "am", "tune", "1010", "show"}), "", 0,
       "band: AM\nfrequency: 1010 kHz\nsignal: 63\nstereo: no\nrds: no\n"
       "mbs: no\naudio: off\n",
       ""},
      {"rds bytes", with_card({"tune", "88.1", "rds", "9"}), "", 0,
       "rds: 9 bytes\n"
       "0000  01 02 77 65 61 6b ff 01 02                       |..weak...|\n",
       ""},
      {"no rds", with_card({"tune", "104.3", "rds", "5"}), "", 0,
       "rds: 0 bytes\n", ""},
      {"out of band", with_card({"tune", "108.1"}), "", 1, "",
       "radioctl: tune 108.1: Invalid argument\n"},
      {"bad frequency", with_card({"band", "am", "tune", "99.5"}), "", 1, "",
       "radioctl: tune: '99.5' is no frequency in kHz\n"},
      {"bad band", with_card({"band", "tv"}), "", 1, "",
       "radioctl: band: 'tv' is neither fm nor am\n"},
      {"stops at the first failure", with_card({"tune", "50", "caps"}), "", 1,
       "", "radioctl: tune 50: Invalid argument\n"},
      {"no port given", with_card({"io=-1", "show"}), "", 1, "",
       "<3>You must set an I/O address with io=0x???\n"
       "radioctl: cannot load " TUNERDRV_MODULE
       ": tunerdrv: init_module returned -22\n"},
      {"kernel log", with_card({"-k", "info"}), "", 0,
       "module: tunerdrv\n"
       "description: A driver for the ADS Cadet AM/FM/RDS radio card.\n"
       "kernel version: 2.2.13\n"
       "parameter io: I/O address of Cadet card (0x330,0x332,0x334,0x336,"
       "0x338,0x33a,0x33c,0x33e)\n",
       "<6>ADS Cadet Radio Card at 0x330\n"},
      {"unknown command",
       {"scan"},
       "",
       1,
       "",
       "radioctl: unknown command 'scan'\n"},
      {"missing argument",
       {"tune"},
       "",
       1,
       "",
       "radioctl: tune needs an argument\n"},
      {"bad count", with_card({"rds", "x"}), "", 1, "",
       "radioctl: rds: 'x' is no count (0-65536)\n"},
      {"bad port",
       {"-c", "0x1zz", "show"},
       "",
       1,
       "",
       "radioctl: -c: '0x1zz' is no port\n"},
      {"no stations file",
       {"-s", "/nonexistent/stations", "show"},
       "",
       1,
       "",
       "radioctl: /nonexistent/stations: No such file or directory\n"},
      // Neither is an empty or a cut list.
      {"stations file a directory",
       {"-s", "/", "show"},
       "",
       1,
       "",
       "radioctl: /: Is a directory\n"},
      {"stations file endless",
       {"-s", "/dev/zero", "show"},
       "",
       1,
       "",
       "radioctl: /dev/zero: larger than 1048576 bytes\n"},
      {"stations list refused",
       {"-s", "/dev/stdin", "show"},
       "fm 99.5\n\ntv 7\n",
       1,
       "",
       "radioctl: /dev/stdin: line 3: a station starts with fm or am\n"},
      // A module that loads, registers something else and unloads cleanly.
      {"no radio device",
       {"-m", KHTEST_MODULE, "show"},
       "",
       1,
       "",
       "radioctl: the module registered no radio device\n"},
  };
  for (auto &row : rows) ts_check_row(RADIOCTL, "radioctl", row);
}

// The card's ports held by another device: refused before any load.
TEST(RadioctlMain, PortsTakenAreRefusedBeforeAnyLoad)
{
  static const struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"show"}, "radioctl: ports of 0x330 are taken\n"},
      {{"-c", "0x331", "show"}, "radioctl: ports of 0x331 are taken\n"},
  };
  // Holds 0x330 and 0x331. The simulated card needs its base port and the next one, so at 0x330 it
  // meets the other device on both, and at 0x331 on its first alone; a partial overlap must be
  // refused too.
  kh_port_device other = {0x330, 2, nullptr, nullptr, nullptr};
  // Without the other device the cases would prove nothing, so a failed attach ends the test.
  ASSERT_EQ(kh_port_attach(&other), 0);
  for (auto &c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> words = {"radioctl"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    // Built once words is complete, because the insert above may move the strings argv points to.
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ts_capture out, err;
    // Called in this process rather than run as a program, since the ports taken above are held in
    // this process.
    EXPECT_EQ(radioctl_main(static_cast<int>(words.size()), argv.data(),
                            TUNERDRV_MODULE, out.f, err.f),
              1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), c.err);
  }
  // other is a local variable, so it must be detached before the test returns. The checks in the
  // loop are EXPECTs, which do not return early and skip this.
  kh_port_detach(&other);
}

// The module under the host's own loader command.
TEST(RadioctlRows, Modhost)
{
  // Without a parameter the module takes port 0x330, and io= moves it or, with -1, makes its init
  // fail. Unlike radioctl without -k, modhost also shows the <6> line of a successful load.
  const ts_row rows[] = {
      {"info",
       {TUNERDRV_MODULE},
       "",
       0,
       "module tunerdrv, use count 0\n"
       "registered video radio \"Cadet radio\" minor 64\n",
       "<6>ADS Cadet Radio Card at 0x330\n"},
      {"io",
       {TUNERDRV_MODULE, "io=0x33e"},
       "",
       0,
       "module tunerdrv, use count 0\n"
       "registered video radio \"Cadet radio\" minor 64\n",
       "<6>ADS Cadet Radio Card at 0x33e\n"},
      {"no port",
       {TUNERDRV_MODULE, "io=-1"},
       "",
       1,
       "",
       "<3>You must set an I/O address with io=0x???\n"
       "modhost: cannot load " TUNERDRV_MODULE
       ": tunerdrv: init_module returned -22\n"},
  };
  for (auto &row : rows) ts_check_row(MODHOST, "modhost", row);
}

// A frequency shows only where the driver set one on the band shown.
TEST(RadioctlRows, NoFrequencySetIsSaidSo)
{
  const char not_set[] = "frequency: not set\n";
  // The third and fourth rows tune one band and then show the other: a frequency set on FM must
  // not appear as one of AM, nor the other way round.
  static const struct {
    std::vector<std::string> args;
    const char *band;
    bool set;
  } cases[] = {
      {{"show"}, "FM", false},
      {{"band", "am", "show"}, "AM", false},
      {{"tune", "99.5", "band", "am", "show"}, "AM", false},
      {{"band", "am", "tune", "1010", "band", "fm", "show"}, "FM", false},
      {{"tune", "87.5", "show"}, "FM", true},
      {{"band", "am", "tune", "520", "show"}, "AM", true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.args.back() + " after " + c.args.front());
    ts_command command;
    command.path = RADIOCTL;
    command.argv = with_card(c.args);
    // ts_run gets the whole argument vector here, so the program's name has to be put in front of
    // the words from with_card.
    command.argv.insert(command.argv.begin(), "radioctl");
    ts_result r = ts_run(command);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Checks the start of the output, so that a "not set" is known to belong to the band the row
    // names.
    EXPECT_EQ(r.out.rfind(std::string("band: ") + c.band + "\n", 0), 0u)
        << r.out;
    // The left side is true when the "not set" line is absent, which must be so exactly for the
    // rows that set a frequency.
    EXPECT_EQ(r.out.find(not_set) == std::string::npos, c.set) << r.out;
  }
}

// The module at a port where no card answers: the commands that need the
// card say so and fail, and none shows a value read from the empty ports.
TEST(RadioctlRows, NoCardAnswers)
{
  // The port named is the one the module uses, not the card's: with -c 0x340 the card moves away
  // while the module stays at 0x330.
  const std::string silent_330 =
      "no card answers at port 0x330 (give the module the card's port: "
      "io=PORT)\n";
  const char caps[] =
      "name: ADS Cadet\ntype: 2 (tuner)\nchannels: 2\naudios: 1\n";
  // -c places the simulated card and io= tells the module where to look, so a row fails when the
  // two differ and "both elsewhere" works because they agree on 0x332. Most rows expect an empty
  // output, which shows that no value read from the empty ports gets out. The caps row keeps its
  // report although the show after it fails and makes the status 1.
  const ts_row rows[] = {
      {"show", with_card({"-c", "0x340", "show"}), "", 1, "",
       "radioctl: show: " + silent_330},
      {"show on am", with_card({"-c", "0x340", "band", "am", "show"}), "", 1,
       "", "radioctl: show: " + silent_330},
      {"tune", with_card({"-c", "0x340", "tune", "99.5", "show"}), "", 1, "",
       "radioctl: tune: " + silent_330},
      {"mute", with_card({"-c", "0x340", "mute"}), "", 1, "",
       "radioctl: mute: " + silent_330},
      {"unmute", with_card({"-c", "0x340", "unmute"}), "", 1, "",
       "radioctl: unmute: " + silent_330},
      {"rds", with_card({"-c", "0x340", "rds", "16"}), "", 1, "",
       "radioctl: rds: " + silent_330},
      // What the driver knows without the card still comes.
      {"caps first", with_card({"-c", "0x340", "caps", "show"}), "", 1, caps,
       "radioctl: show: " + silent_330},
      {"module elsewhere", with_card({"io=0x332", "show"}), "", 1, "",
       "radioctl: show: no card answers at port 0x332 (give the module the "
       "card's port: io=PORT)\n"},
      {"both elsewhere",
       with_card({"-c", "0x332", "io=0x332", "tune", "99.5", "show"}), "", 0,
       show_99_5, ""},
  };
  for (auto &row : rows) ts_check_row(RADIOCTL, "radioctl", row);
}

// These are the first two lines of the full usage, which is also what a bad option prints after
// its message. The text must follow any change to those lines in radioctl_args.cc.
const char brief_usage[] =
    "usage: radioctl [-k] [-s STATIONS] [-m MODULE] [-c PORT] [NAME=VALUE...] "
    "COMMAND...\n"
    "       radioctl --help | --version\n";

TEST(RadioctlRows, UsageVersionAndBadOptions)
{
  ts_command command;
  command.path = RADIOCTL;
  for (const char *help : {"-h", "--help"}) {
    command.argv = {"radioctl", help};
    ts_result r = ts_run(command);
    EXPECT_EQ(r.status, 0) << help;
    // The brief text is a prefix of the full one, so this check alone would pass for either; the
    // search for the "commands:" heading below shows that the whole usage came.
    EXPECT_EQ(r.out.rfind(brief_usage, 0), 0u) << help << r.out;
    EXPECT_NE(r.out.find("\ncommands:\n"), std::string::npos) << help;
    EXPECT_EQ(r.err, "") << help;
  }
  // A line without a command gets the usage too, but on standard error and with status 1, where
  // asking for help gives 0.
  command.argv = {"radioctl"};
  ts_result r = ts_run(command);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(brief_usage, 0), 0u);

  // The bad options are followed by the brief usage, so the rows compare standard error to its
  // end. In the last row the option scan has stopped at caps, and "-k" is looked up as a command.
  // Its empty output shows that the whole line is read before the first command runs: caps reports
  // nothing.
  const ts_row rows[] = {
      {"version",
       {"--version"},
       "",
       0,
       "radioctl (quellar-tools) " QUELLAR_VERSION "\n",
       ""},
      {"unknown letter",
       {"-x", "show"},
       "",
       1,
       "",
       std::string("radioctl: unknown option '-x'\n") + brief_usage},
      {"unknown long option",
       {"--tune", "99.5"},
       "",
       1,
       "",
       std::string("radioctl: unknown option '--tune'\n") + brief_usage},
      {"option without its argument",
       {"-s"},
       "",
       1,
       "",
       std::string("radioctl: option '-s' needs an argument\n") + brief_usage},
      // Options end at the first word that is none.
      {"option after a command", with_card({"caps", "-k"}), "", 1, "",
       "radioctl: unknown command '-k'\n"},
  };
  for (auto &row : rows) ts_check_row(RADIOCTL, "radioctl", row);
}

// A report that does not reach its reader is a failure: a full disk, a
// closed standard output.  The first lost report stops the run.
TEST(RadioctlRows, WriteErrorsAreFailures)
{
  // In the "stops at the first" row, tune 50 would add an "Invalid argument" message if it still
  // ran after the lost caps report. The usage and version rows need no module, and must fail in
  // the same way.
  static const struct {
    const char *name;
    const char *redirect;
    std::vector<std::string> args;
    const char *err;  // after the program's name
  } cases[] = {
      {"full disk", ">/dev/full", with_card({"tune", "99.5", "show"}),
       ": write error: No space left on device\n"},
      {"closed", ">&-", with_card({"caps"}),
       ": write error: Bad file descriptor\n"},
      {"more than a buffer", ">/dev/full",
       with_card({"tune", "99.5", "rds", "4000"}),
       ": write error: No space left on device\n"},
      {"stops at the first", ">/dev/full", with_card({"caps", "tune", "50"}),
       ": write error: No space left on device\n"},
      {"usage",
       ">/dev/full",
       {"--help"},
       ": write error: No space left on device\n"},
      {"version", ">&-", {"--version"}, ": write error: Bad file descriptor\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ts_command command;
    // The shell makes the redirection, then exec replaces it with radioctl, so the status and the
    // messages are the program's own. The word after the script becomes $0, the program to run,
    // and the quoted "$@" passes the row's arguments on unsplit.
    command.argv = {"/bin/sh", "-c",
                    std::string("exec \"$0\" \"$@\" ") + c.redirect, RADIOCTL};
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    ts_result r = ts_run(command);
    EXPECT_EQ(r.status, 1);
    // The shell starts the program by its path, so the message begins with that path and not with
    // the bare "radioctl" of the other tests.
    EXPECT_EQ(r.err, std::string(RADIOCTL) + c.err);
  }
}

// The rds command's wait ends the device's blocking read with a signal:
// the read's -EINTR, or its bytes, and the deadline end the command
// without an error, after 10 seconds of simulated time at the most.
TEST(RadioctlRows, RdsWaitEndsByASignal)
{
  // least and most bound the number of bytes. At 88.1 a request for 300 is met in full, while one
  // for 65536 runs into the deadline with 1000 to 1064 bytes; the margin of 64 allows for some
  // past the thousand. Nothing comes at 104.3, and that still counts as success.
  static const struct {
    const char *name;
    const char *freq;
    const char *count;
    unsigned long least, most;
  } cases[] = {
      {"nothing comes", "104.3", "5", 0, 0},
      {"fewer than asked", "88.1", "65536", 1000, 1000 + 64},
      {"as many as asked", "88.1", "300", 300, 300},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ts_command command;
    command.path = RADIOCTL;
    command.argv = with_card({"-k", "tune", c.freq, "rds", c.count});
    command.argv.insert(command.argv.begin(), "radioctl");
    ts_result r = ts_run(command);
    EXPECT_EQ(r.status, 0);
    // -k shows all kernel lines, so finding just the load message means that neither the signal
    // nor the deadline made the module or its host log anything.
    EXPECT_EQ(r.err, "<6>ADS Cadet Radio Card at 0x330\n");
    unsigned long n = 0;
    // The checks below need n, so the test ends here when the report has another form.
    ASSERT_EQ(sscanf(r.out.c_str(), "rds: %lu bytes\n", &n), 1) << r.out;
    EXPECT_GE(n, c.least);
    EXPECT_LE(n, c.most);
    size_t lines =
        static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
    // One heading line and one line for each 16 bytes begun: 300 bytes give 1 + 315 / 16 = 20
    // lines, and 0 bytes give the heading alone.
    EXPECT_EQ(lines, 1 + (n + 15) / 16);
  }
}

}  // namespace
