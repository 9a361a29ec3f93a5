/*
 * Tests lzwpkt from its parts up to the finished program. Hand-built frames and small files go
 * through the packet reader; the link tests load the real module into this process, look up
 * compressor 21 and drive a transmit and a receive state; the remaining tests run programs as
 * child processes and compare exit status, output and messages. The module registry is shared by
 * the whole process, so each link test closes its link and then unloads the module, in that order,
 * before the next one loads it again.
 */
#include "lzwpkt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "file_text.h"
#include "kh/module.h"
#include "kh_isdn_ppp.h"
#include "kh_loader.h"
#include "lzwpkt_input.h"
#include "lzwpkt_link.h"
#include "rows.h"
#include "run.h"
#include "scratch.h"

namespace {

typedef std::vector<unsigned char> bytes;

// Both packets are stubs shorter than a real IP header. The first half-byte, 4 or 6, is the
// version, which is all a raw link type has to tell them apart. The length field of ip4 says 20
// although it holds ten bytes, and the tests expect those ten bytes back unchanged.
bytes ip4 = {0x45, 0, 0, 20, 1, 2, 3, 4, 5, 6};
bytes ip6 = {0x60, 0, 0, 0, 0, 8, 17, 64};

// Takes a by value, so the shared headers and packets stay as they are when calls are nested to
// put one layer before the next.
bytes cat(bytes a, const bytes &b)
{
  for (unsigned char c : b) a.push_back(c);
  return a;
}

// A scratch folder and the files a test writes there.
struct temp_dir {
  ts_scratch scratch{"lzwpkt-test-"};
  // Initialised from scratch, so it must stay declared after it.
  std::string path = scratch.path;
  std::string file(const std::string &name, const std::string &content)
  {
    std::string p = path + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a reader.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

}  // namespace

TEST(LzwpktInput, FramesToPppPackets)
{
  // Destination and source address, twelve bytes without the type field. On its own this is the
  // frame that is cut short.
  bytes eth = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2};
  // A VLAN tag with id 5. It stands between the addresses and the real type field, so the
  // converter has to step over it to find 0x0800.
  static const bytes vlan = {0x81, 0x00, 0x00, 0x05};
  // The linktype numbers are libpcap's. The last two columns are compared only when result is 1.
  // In the cooked frame the type field is the last two bytes of a 16-byte header; in the loopback
  // frames the first four bytes are the address family, 2 for IPv4; the raw packet starting with
  // 0x50 claims version 5 and is turned down.
  const struct {
    const char *name;
    int linktype;
    bytes frame;
    int result, proto;
    bytes ip;
  } cases[] = {
      {"ethernet ipv4", 1, cat(cat(eth, {0x08, 0x00}), ip4), 1, 0x21, ip4},
      {"ethernet ipv6", 1, cat(cat(eth, {0x86, 0xDD}), ip6), 1, 0x57, ip6},
      {"vlan ipv4", 1, cat(cat(cat(eth, vlan), {0x08, 0x00}), ip4), 1, 0x21,
       ip4},
      {"arp", 1, cat(cat(eth, {0x08, 0x06}), ip4), 0, 0, {}},
      {"cut short", 1, eth, 0, 0, {}},
      {"raw ipv4", 101, ip4, 1, 0x21, ip4},
      {"raw ipv6", 101, ip6, 1, 0x57, ip6},
      {"raw ipv4 link type", 228, ip4, 1, 0x21, ip4},
      {"raw other version", 101, {0x50, 1, 2}, 0, 0, {}},
      {"raw empty", 101, {}, 0, 0, {}},
      {"linux cooked ipv6", 113,
       cat({0, 0, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0x86, 0xDD}, ip6), 1,
       0x57, ip6},
      {"loopback ipv4", 0, cat({2, 0, 0, 0}, ip4), 1, 0x21, ip4},
      {"loopback other family", 0, cat({7, 0, 0, 0}, ip4), 0, 0, {}},
      {"unknown link type", 105, ip4, 0, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    lzwpkt_packet p = {0, {}};
    EXPECT_EQ(
        lzwpkt_frame_to_ppp(c.linktype, c.frame.data(), c.frame.size(), &p),
        c.result);
    if (c.result == 1) {
      EXPECT_EQ(p.proto, c.proto);
      EXPECT_EQ(p.data, c.ip);
    }
  }
}

TEST(LzwpktInput, CaptureAndCutFiles)
{
  temp_dir dir;
  std::string cap = dir.path + "/t.pcap";
  ASSERT_EQ(ts_run_program(MAKE_CAPTURE, {"make_capture", cap, "200"}).status,
            0);
  std::set<int> protos;
  long count = 0;
  // A lambda without captures converts to the plain function pointer lzwpkt_read takes, so its
  // state has to travel through ctx. Returning 0 asks for the next packet.
  auto collect = [](void *ctx, const lzwpkt_packet &p) {
    ((std::set<int> *)ctx)->insert(p.proto);
    return 0;
  };
  // Starts at a value no count can have, so the check below also shows that the reader sets it.
  long skipped = -1;
  std::string err;
  ASSERT_EQ(lzwpkt_read(cap, {}, collect, &protos, &skipped, &err), 0) << err;
  // Set equality asks for both protocols and for nothing else.
  EXPECT_EQ(protos, (std::set<int>{0x21, 0x57}));
  EXPECT_GT(skipped, 0);

  // A file that is no capture is cut into packets of the given size.
  std::string raw = dir.file("raw", std::string(2500, 'x'));
  lzwpkt_input in;
  in.size = 1000;
  // Differs from the default 0x21, so the callback's check proves that the option reaches the
  // packets.
  in.proto = 0x23;
  std::vector<size_t> sizes;
  auto sizes_of = [](void *ctx, const lzwpkt_packet &p) {
    EXPECT_EQ(p.proto, 0x23);
    ((std::vector<size_t> *)ctx)->push_back(p.data.size());
    return 0;
  };
  ASSERT_EQ(lzwpkt_read(raw, in, sizes_of, &sizes, &skipped, &err), 0);
  // 2500 bytes at 1000 each give two full packets and a last one of 500; the remainder is neither
  // dropped nor padded.
  EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 500}));
  // The capture left a positive count in this variable, so a 0 here shows that each read starts
  // counting afresh.
  EXPECT_EQ(skipped, 0);
  (void)count;

  // A capture cut short in its header is reported, not taken as data.
  std::string broken = dir.file("broken", std::string("\xd4\xc3\xb2\xa1", 4));
  EXPECT_EQ(lzwpkt_read(broken, {}, collect, &protos, &skipped, &err), -1);
  EXPECT_NE(err, "");
  EXPECT_EQ(
      lzwpkt_read(dir.path + "/none", {}, collect, &protos, &skipped, &err),
      -1);
  EXPECT_EQ(err, "No such file or directory");
}

namespace {

// Has the signature of a compressor's decompress operation and reports corrupt data for any
// packet, leaving the buffers untouched.
int failing_decompress(void *, struct sk_buff *, struct sk_buff *, void *)
{
  return DECOMP_CORRUPT;
}

}  // namespace

// Each state holds a reference to the module, so an open link counts as two uses and blocks
// unloading; closing the link gives both back.
TEST(LzwpktLink, LoadedModuleStaysWhileStatesExist)
{
  kh_loaded *m = nullptr;
  std::string err;
  ASSERT_EQ(kh_module_load(LZWPPP_MODULE, {}, &m, &err), 0) << err;
  struct isdn_ppp_compressor *comp = kh_isdn_ppp_find(21);
  ASSERT_NE(comp, nullptr);
  lzwpkt_link l;
  ASSERT_EQ(lzwpkt_link_open(&l, comp, 15, &err), 0) << err;
  EXPECT_EQ(kh_module_usecount(m), 2);
  // The value is -EBUSY. A refused unload must leave the module working, which the packet sent
  // next confirms.
  EXPECT_EQ(kh_module_unload(m, &err), -16);
  EXPECT_EQ(err, "lzwppp: module is in use (use count 2)");
  EXPECT_EQ(lzwpkt_link_packet(&l, {0x57, bytes(300, 'q')}, &err), 0);
  lzwpkt_link_close(&l);
  EXPECT_EQ(kh_module_usecount(m), 0);
  EXPECT_EQ(kh_module_unload(m, &err), 0) << err;
  EXPECT_EQ(err, "");
  // Unloading also takes the compressor out of the registry, so comp must not be used from here
  // on.
  EXPECT_EQ(kh_isdn_ppp_find(21), nullptr);
}

TEST(LzwpktLink, ReportsAPacketNotRestored)
{
  // The real module's operations, with decompression made to fail.
  kh_loaded *m = nullptr;
  std::string err;
  ASSERT_EQ(kh_module_load(LZWPPP_MODULE, {}, &m, &err), 0) << err;
  // A copy, so the registered operations keep their own decompress. The other function pointers
  // still lead into the module, which therefore has to stay loaded until the link is closed.
  struct isdn_ppp_compressor broken = *kh_isdn_ppp_find(21);
  broken.decompress = failing_decompress;
  lzwpkt_link l;
  ASSERT_EQ(lzwpkt_link_open(&l, &broken, 12, &err), 0) << err;
  lzwpkt_packet p = {0x21, bytes(200, 'z')};
  EXPECT_EQ(lzwpkt_link_packet(&l, p, &err), -1);
  // Packets are counted from 1 in the message, and -2 is the value of DECOMP_CORRUPT.
  EXPECT_EQ(err, "packet 1 not restored (result -2)");
  lzwpkt_link_close(&l);
  // Width 16 is one above the largest accepted. The unload that follows succeeds without another
  // close, so a refused open leaves no state holding the module.
  EXPECT_NE(lzwpkt_link_open(&l, &broken, 16, &err), 0);
  EXPECT_EQ(err, "the compressor refused width 16");
  EXPECT_EQ(kh_module_unload(m, &err), 0) << err;
}

TEST(Lzwpkt, ModhostLoadsTheModule)
{
  // Loading alone creates no states, hence use count 0. The <6> in front of the module's message
  // is the kernel's info level.
  ts_check_row(KH_MODHOST, "modhost",
               {"info",
                {LZWPPP_MODULE},
                "",
                0,
                "module lzwppp, use count 0\n"
                "registered isdn_ppp compressor 21\n",
                "<6>PPP BSD Compression module registered\n"});
}

namespace {

// Puts the tested module in front of a row's own options. Rows about -m itself, and those that end
// before a module is needed, are written out in full instead.
ts_row row(const char *name, std::vector<std::string> args, int status,
           std::string out, std::string err)
{
  args.insert(args.begin(), {"-m", LZWPPP_MODULE});
  return {name, args, "", status, out, err};
}

}  // namespace

// Both the usage errors on standard error and the --help text on standard output contain this
// block, so a change to the options is made here once.
const std::string brief_usage =
    "usage: lzwpkt [-w WIDTH] [-m MODULE] [-s SIZE] [-p PROTO] [-o FILE] "
    "[-c LEVEL] [--json] FILE\n"
    "       lzwpkt --help | --version\n";

TEST(Lzwpkt, CommandLine)
{
  temp_dir dir;
  // A file that exists, so that the option under test is what fails and not the operand.
  std::string f = dir.file("f", "x");
  // The numeric rows sit just outside the limits: widths 8 and 16 around 9 to 15, size 0 below 1,
  // and an even protocol within the range. Each message quotes the argument as it was typed.
  const ts_row rows[] = {
      row("width 16", {"-w", "16", f}, 1, "",
          "lzwpkt: width '16' is not 9 to 15\n"),
      row("width 8", {"-w", "8", f}, 1, "",
          "lzwpkt: width '8' is not 9 to 15\n"),
      row("even protocol", {"-p", "0x22", f}, 1, "",
          "lzwpkt: protocol '0x22' is not odd and 0x21 to 0xf9\n"),
      row("size 0", {"-s", "0", f}, 1, "",
          "lzwpkt: packet size '0' is not 1 to 65535\n"),
      row("no such file", {"-c", "0", dir.path + "/none"}, 1, "",
          "lzwpkt: " + dir.path + "/none: No such file or directory\n"),
      row("a directory", {"-c", "0", dir.path}, 1, "",
          "lzwpkt: " + dir.path + ": Is a directory\n"),
      {"no module",
       {"-m", dir.path + "/none.so", f},
       "",
       1,
       "",
       "lzwpkt: cannot load " + dir.path + "/none.so: " + dir.path +
           "/none.so: cannot open shared object file: No such file or "
           "directory\n"},
      // A bare name is the installed module directory's.
      {"module by name",
       {"-m", "lzwppp-none.so", f},
       "",
       1,
       "",
       "lzwpkt: cannot load lzwppp-none.so: " LZWPKT_MODULE_DIR
       "/lzwppp-none.so: cannot open shared object file: No such file or "
       "directory\n"},
      {"version",
       {"--version"},
       "",
       0,
       "lzwpkt (quellar-tools) " QUELLAR_VERSION "\n",
       ""},
      {"unknown letter",
       {"-x", f},
       "",
       1,
       "",
       "lzwpkt: unknown option '-x'\n" + brief_usage},
      {"unknown long option",
       {"--width=9", f},
       "",
       1,
       "",
       "lzwpkt: unknown option '--width=9'\n" + brief_usage},
      {"option without its argument",
       {f, "-w"},
       "",
       1,
       "",
       "lzwpkt: option '-w' needs an argument\n" + brief_usage},
  };
  for (const ts_row &r : rows) ts_check_row(LZWPKT, "lzwpkt", r);
  // No operand and two operands are both usage errors, since exactly one file is expected.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {f, f}}) {
    args.insert(args.begin(), "lzwpkt");
    ts_result r = ts_run_program(LZWPKT, args);
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind(brief_usage, 0), 0u) << r.err;
  }
  // Help that was asked for is a success and goes to standard output, unlike the same usage text
  // after a mistake.
  for (const char *help : {"-h", "--help"}) {
    ts_result r = ts_run_program(LZWPKT, {"lzwpkt", help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(brief_usage, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n  -w WIDTH "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

namespace {

// The program's path becomes $0 of the script and args become $1 onwards, so no path needs quoting
// inside the script. Through exec the program takes the shell's place and gets the full path as
// its own name, which is why messages here start with LZWPKT and not with plain lzwpkt.
ts_result run_shell(const std::string &script, std::vector<std::string> args)
{
  ts_command command;
  command.argv = {"/bin/sh", "-c", script, LZWPKT};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return ts_run(command);
}

}  // namespace

// "-" is standard input, read once from where it stands: a pipe gives the
// same report as the file, for a capture and for a file cut into packets.
TEST(Lzwpkt, DashReadsStandardInput)
{
  temp_dir dir;
  std::string cap = dir.path + "/t.pcap";
  ASSERT_EQ(ts_run_program(MAKE_CAPTURE, {"make_capture", cap, "100"}).status,
            0);
  std::string text;
  for (int i = 0; i < 500; i++)
    text += "stdin line " + std::to_string(i % 37) + "\n";
  std::string raw = dir.file("raw", text);
  for (const std::string &file : {cap, raw}) {
    SCOPED_TRACE(file);
    ts_result whole =
        ts_run_program(LZWPKT, {"lzwpkt", "-m", LZWPPP_MODULE, file});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // A pipe cannot be rewound, so the bytes read to recognise a capture must still reach the
    // packet reader. The reports can be compared whole because they do not name the input file.
    ts_result piped = run_shell("cat \"$1\" | exec \"$0\" -m \"$2\" -",
                                {file, LZWPPP_MODULE});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, whole.out);
    EXPECT_EQ(piped.err, "");
  }
  // A run without packets is no failure: it reports zero packets at width 12, the width used
  // without -w.
  ts_result r = ts_run_program(
      LZWPKT, {"lzwpkt", "-m", LZWPPP_MODULE, "-o", dir.path + "/back", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("packets: 0, width 12\n", 0), 0u) << r.out;

  // The printf row sends the four bytes of the broken file in an earlier test. Its err is null
  // because the reason comes from the capture library, so only the start of the message is
  // checked.
  static const struct {
    const char *name, *script, *err;
  } failures[] = {
      {"closed", "exec \"$0\" -m \"$1\" - <&-",
       ": standard input: Bad file descriptor\n"},
      {"a directory", "exec \"$0\" -m \"$1\" - </",
       ": standard input: Is a directory\n"},
      {"a capture cut short",
       "printf '\\324\\303\\262\\241' | exec \"$0\" -m \"$1\" -", nullptr},
  };
  for (auto &c : failures) {
    SCOPED_TRACE(c.name);
    ts_result f = run_shell(c.script, {LZWPPP_MODULE});
    EXPECT_EQ(f.status, 1);
    // A failed run prints no partial report.
    EXPECT_EQ(f.out, "");
    if (c.err)
      EXPECT_EQ(f.err, std::string(LZWPKT) + c.err);
    else
      EXPECT_EQ(f.err.rfind(std::string(LZWPKT) + ": standard input: ", 0), 0u)
          << f.err;
  }
}

// A report or a restored copy that does not reach its file is a failure.
TEST(Lzwpkt, WriteErrorsAreFailures)
{
  temp_dir dir;
  std::string text(20000, 'w');
  std::string in = dir.file("in", text);
  // Writes to /dev/full fail with "No space left on device". Buffered output may meet that error
  // only when it is flushed, so the program must check the flush or close as well as the writes.
  // In the row for the restored copy the report goes to /dev/null, leaving the copy as the one
  // output that can fail.
  static const struct {
    const char *name, *script, *err;  // err after the program's name
  } cases[] = {
      {"report to a full disk", "exec \"$0\" -m \"$1\" \"$2\" >/dev/full",
       ": write error: No space left on device\n"},
      {"report to a closed output", "exec \"$0\" -m \"$1\" \"$2\" >&-",
       ": write error: Bad file descriptor\n"},
      {"restored copy to a full disk",
       "exec \"$0\" -m \"$1\" -o /dev/full \"$2\" >/dev/null",
       ": /dev/full: No space left on device\n"},
      {"usage to a full disk", "exec \"$0\" --help >/dev/full",
       ": write error: No space left on device\n"},
      {"version to a closed output", "exec \"$0\" --version >&-",
       ": write error: Bad file descriptor\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ts_result r = run_shell(c.script, {LZWPPP_MODULE, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(LZWPKT) + c.err);
  }
}

TEST(Lzwpkt, RawFileRestoredThroughTheModule)
{
  temp_dir dir;
  // The lines repeat after 97, so each packet compresses well and the test can expect none to be
  // sent uncompressed.
  std::string text;
  for (int i = 0; i < 3000; i++)
    text += "line " + std::to_string(i % 97) + ": the quick brown fox\n";
  std::string in = dir.file("in", text);
  std::string out = dir.path + "/out";
  ts_result r =
      ts_run_program(LZWPKT, {"lzwpkt", "-c", "7", "-m", LZWPPP_MODULE, "-w",
                              "12", "-s", "1000", "-o", out, in});
  ASSERT_EQ(r.status, 0) << r.err;
  // At -c 7 the module's info message comes through; the capture test below uses -c 0 and expects
  // silence.
  EXPECT_EQ(r.err, "<6>PPP BSD Compression module registered\n");
  EXPECT_EQ(ts_read_file(out), text);
  // Rounds up for the short last packet: the text is 86690 bytes, giving 86 full packets and one
  // of 690, 87 in all.
  size_t packets = (text.size() + 999) / 1000;
  EXPECT_EQ(
      r.out.rfind(
          "packets: " + std::to_string(packets) + ", width 12\nbsd_stats", 0),
      0u)
      << r.out;
  // Both states must have counted each packet. The spaces are laid out for a two-digit count, so a
  // text of 100 packets or more would need narrower gaps here.
  EXPECT_NE(
      r.out.find("\nplain_packets              " + std::to_string(packets) +
                 "           " + std::to_string(packets) + "\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("sent uncompressed: 0 of " + std::to_string(packets) +
                 " packets (0.0%)\nrestored: " + std::to_string(packets) +
                 " of " + std::to_string(packets) + " packets identical\n"),
      std::string::npos)
      << r.out;
}

TEST(Lzwpkt, CaptureAtEachWidth)
{
  temp_dir dir;
  std::string cap = dir.path + "/t.pcap";
  ASSERT_EQ(ts_run_program(MAKE_CAPTURE, {"make_capture", cap, "300"}).status,
            0);
  // The smallest width, the default and the largest.
  for (const char *w : {"9", "12", "15"}) {
    SCOPED_TRACE(w);
    ts_result r = ts_run_program(
        LZWPKT, {"lzwpkt", "-c", "0", "-m", LZWPPP_MODULE, "-w", w, cap});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The comma after the width shows that the skipped clause follows on the same line.
    EXPECT_NE(r.out.find(std::string(", width ") + w + ", "),
              std::string::npos);
    EXPECT_NE(r.out.find("frames without an IP packet skipped"),
              std::string::npos);
    size_t at = r.out.find("restored: ");
    ASSERT_NE(at, std::string::npos);
    unsigned a = 0, b = 0;
    ASSERT_EQ(sscanf(r.out.c_str() + at, "restored: %u of %u", &a, &b), 2);
    EXPECT_EQ(a, b);
    // 0 of 0 would pass the equality above, so this asks for a real number of restored packets. It
    // stays below 300 because frames without an IP packet are skipped.
    EXPECT_GT(a, 200u);
  }
}
