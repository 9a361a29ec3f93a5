#include "exportq.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "capture.h"
#include "rows.h"

namespace {

struct parsed {
  int status;
  exportq_options opts;
  std::string out, err;
};

parsed parse(std::vector<std::string> args)
{
  args.insert(args.begin(), "exportq");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ts_capture out, err;
  parsed p;
  p.status = exportq_parse(static_cast<int>(args.size()), argv.data(), &p.opts,
                           out.f, err.f);
  if (p.opts.server != nullptr) {
    static std::string keep;  // the operand lives in args
    keep = p.opts.server;
    p.opts.server = keep.c_str();
  }
  p.out = out.text();
  p.err = err.text();
  return p;
}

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
    EXPECT_EQ(std::string(c.server ? c.server : "<none>"),
              std::string(p.opts.server ? p.opts.server : "<none>"));
    EXPECT_EQ("", p.out + p.err);
  }
}

int lookups;  // names the test's resolver was asked for

TEST(ExportqAddress, DottedNamesLiteralsAndLookups)
{
  static struct hostent he;
  static char addr[4] = {10, 1, 2, 3};
  static char *list[] = {addr, nullptr};
  he.h_addrtype = AF_INET;
  he.h_length = 4;
  he.h_addr_list = list;
  exportq_host host = exportq_system_host;
  host.lookup = [](const char *name) {
    lookups++;
    return std::string(name) == "fileserver" ? &he : nullptr;
  };
  // "fileserver" has both kinds, "v6only" only IPv6, "3com" would resolve
  // if it were ever asked.
  host.lookup6 = [](const char *name, struct sockaddr_in6 *a) {
    lookups++;
    std::string n = name;
    if (n != "fileserver" && n != "v6only" && n != "3com") return -1;
    memset(a, 0, sizeof *a);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fd00::9", &a->sin6_addr);
    return 0;
  };
  struct {
    const char *name;
    int result;
    int family;
    const char *address;
    int lookups;
  } cases[] = {
      {"127.0.0.1", 0, AF_INET, "127.0.0.1", 0},
      {"127.1", 0, AF_INET, "127.0.0.1", 0},  // inet_addr's short forms stay
      {"0x7f.0.0.2", 0, AF_INET, "127.0.0.2", 0},
      {"255.255.255.255", 0, AF_INET, "255.255.255.255", 0},
      {"10.0.0.256", -1, 0, nullptr, 0},  // not the broadcast address
      {"1.2.3.4.5", -1, 0, nullptr, 0},
      {"3com", -1, 0, nullptr,
       0},  // a digit first: an address, never looked up
      {"fileserver", 0, AF_INET, "10.1.2.3", 1},  // IPv4 first
      {"nosuch", -1, 0, nullptr, 2},
      // IPv6 literals, also those that begin with a digit; never looked up.
      {"::1", 0, AF_INET6, "::1", 0},
      {"fd00::5", 0, AF_INET6, "fd00::5", 0},
      {"2001:db8::7", 0, AF_INET6, "2001:db8::7", 0},
      {"::ffff:10.1.2.3", 0, AF_INET6, "::ffff:10.1.2.3", 0},
      {"1::2::3", -1, 0, nullptr, 0},
      {"v6only", 0, AF_INET6, "fd00::9", 2},
  };
  for (const auto &c : cases) {
    exportq_server srv;
    lookups = 0;
    EXPECT_EQ(c.result, exportq_server_address(c.name, &host, &srv)) << c.name;
    EXPECT_EQ(c.lookups, lookups) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(c.family, srv.family) << c.name;
    char text[INET6_ADDRSTRLEN] = "";
    if (srv.family == AF_INET) {
      EXPECT_EQ(AF_INET, srv.in4.sin_family);
      EXPECT_EQ(0, srv.in4.sin_port);
      inet_ntop(AF_INET, &srv.in4.sin_addr, text, sizeof text);
    } else {
      EXPECT_EQ(AF_INET6, srv.in6.sin6_family);
      EXPECT_EQ(0, srv.in6.sin6_port);
      inet_ntop(AF_INET6, &srv.in6.sin6_addr, text, sizeof text);
    }
    EXPECT_STREQ(c.address, text) << c.name;
  }
}

// Chains built in the test, in the shape the decoder leaves them.
struct mounts {
  std::vector<std::string> texts;
  std::vector<mount_entry> e;
  explicit mounts(const std::vector<std::pair<std::string, std::string>> &m)
  {
    texts.reserve(2 * m.size());
    e.resize(m.size());
    for (size_t i = 0; i < m.size(); i++) {
      texts.push_back(m[i].first);
      e[i].host_name = texts.back().data();
      texts.push_back(m[i].second);
      e[i].directory = texts.back().data();
      e[i].next = i + 1 < m.size() ? &e[i + 1] : nullptr;
    }
  }
  const mount_entry *head() const
  {
    return e.empty() ? nullptr : &e[0];
  }
};

std::string mount_report(exportq_mode mode, int headers, const mounts &m,
                         int *status,
                         const exportq_host &host = exportq_system_host,
                         std::string *err_text = nullptr)
{
  ts_capture out, err;
  exportq_options opts;
  opts.mode = mode;
  opts.show_headers = headers;
  *status = exportq_print_mounts(out.f, err.f, "exportq", "srv", &opts,
                                 m.head(), &host);
  if (err_text != nullptr) *err_text = err.text();
  return out.text();
}

TEST(ExportqReport, MountListSortedEachLineOnce)
{
  // hosta has two directories, /export/home has two hosts, one pair twice;
  // byte order puts upper case and '-' before lower case, "a" before "a-b".
  mounts m({{"hosta", "/export/home"},
            {"hostb", "/export/home"},
            {"hosta", "/usr"},
            {"Zed", "/b-c"},
            {"hostb", "/export/home"},
            {"a-b", "/b"},
            {"a", "/B"}});
  int st;
  EXPECT_EQ("Hosts on srv:\nZed\na\na-b\nhosta\nhostb\n",
            mount_report(EXPORTQ_HOSTS, 1, m, &st));
  EXPECT_EQ(0, st);
  EXPECT_EQ(
      "All mount points on srv:\nZed:/b-c\na-b:/b\na:/B\nhosta:/export/home\n"
      "hosta:/usr\nhostb:/export/home\n",
      mount_report(EXPORTQ_ALL, 1, m, &st));
  EXPECT_EQ("Directories on srv:\n/B\n/b\n/b-c\n/export/home\n/usr\n",
            mount_report(EXPORTQ_DIRS, 1, m, &st));
  EXPECT_EQ("/B\n/b\n/b-c\n/export/home\n/usr\n",
            mount_report(EXPORTQ_DIRS, 0, m, &st));
  mounts none({});
  EXPECT_EQ("Hosts on srv:\n", mount_report(EXPORTQ_HOSTS, 1, none, &st));
  EXPECT_EQ("", mount_report(EXPORTQ_ALL, 0, none, &st));
  EXPECT_EQ(0, st);
  // The longest pair is built whole.
  mounts big({{std::string(255, 'h'), std::string(1024, 'd')}});
  EXPECT_EQ(std::string(255, 'h') + ":" + std::string(1024, 'd') + "\n",
            mount_report(EXPORTQ_ALL, 0, big, &st));
}

// Allocation failures: the report array (stderr) and a pair of all mode
// (stdout, after the header).
int alloc_calls, alloc_fail_at;
void *failing_alloc(size_t n, size_t size)
{
  return ++alloc_calls == alloc_fail_at ? nullptr : calloc(n, size);
}

TEST(ExportqReport, OutOfMemory)
{
  exportq_host host = exportq_system_host;
  host.alloc = failing_alloc;
  mounts m({{"h1", "/d1"}, {"h2", "/d2"}});
  struct {
    exportq_mode mode;
    int fail_at;
    const char *out, *err;
  } cases[] = {
      {EXPORTQ_HOSTS, 1, "", "exportq: out of memory\n"},
      {EXPORTQ_ALL, 1, "", "exportq: out of memory\n"},
      {EXPORTQ_ALL, 2, "All mount points on srv:\nexportq: out of memory\n",
       ""},
      {EXPORTQ_ALL, 3, "All mount points on srv:\nexportq: out of memory\n",
       ""},
  };
  for (const auto &c : cases) {
    alloc_calls = 0;
    alloc_fail_at = c.fail_at;
    int st;
    std::string err;
    EXPECT_EQ(c.out, mount_report(c.mode, 1, m, &st, host, &err)) << c.fail_at;
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(1, st);
  }
  // An empty list needs no array: a null from the allocator is no failure.
  alloc_calls = 0;
  alloc_fail_at = 1;
  int st;
  EXPECT_EQ("Hosts on srv:\n",
            mount_report(EXPORTQ_HOSTS, 1, mounts({}), &st, host));
  EXPECT_EQ(0, st);
}

TEST(ExportqReport, ExportListInServerOrder)
{
  group_entry g2 = {const_cast<char *>("g2"), nullptr};
  group_entry g1 = {const_cast<char *>("g1"), &g2};
  export_entry home = {const_cast<char *>("/export/home"), nullptr, nullptr};
  export_entry dup = {const_cast<char *>("/a"), &g2, &home};
  export_entry a = {const_cast<char *>("/a"), &g1, &dup};
  exportq_options opts;
  ts_capture out;
  exportq_print_exports(out.f, "srv", &opts, &a);
  EXPECT_EQ(
      "Export list for srv:\n"
      "/a           g1,g2\n"
      "/a           g2\n"
      "/export/home (everyone)\n",
      out.text());
  ts_capture bare;
  opts.show_headers = 0;
  exportq_print_exports(bare.f, "srv", &opts, &home);
  EXPECT_EQ("/export/home (everyone)\n", bare.text());
  ts_capture empty;
  opts.show_headers = 1;
  exportq_print_exports(empty.f, "srv", &opts, nullptr);
  EXPECT_EQ("Export list for srv:\n", empty.text());
}

// On a terminal the server's control characters are shown, never sent;
// UTF-8 text passes whole, and so do bytes of other encodings that are no
// controls.  To a pipe or a file the bytes stay exact.
TEST(ExportqReport, ControlCharactersOnATerminal)
{
  struct {
    std::string text, shown;
  } cases[] = {
      {"plain.example.net", "plain.example.net"},
      {"a\x1b]0;t\x07z", "a\\x1b]0;t\\x07z"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"tab\there", "tab\\x09here"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},    // é
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is no control
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},                         // U+009B, the C1 CSI
      {"\xc2\x85", "\\xc2\\x85"},                // U+0085
      {"lone\x9b", "lone\\x9b"},                 // a C1 byte alone
      {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"},  // not UTF-8, no control
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"cut\xe2\x82", "cut\xe2\\x82"},  // a sequence cut short
      {"\xc2", "\xc2"},
  };
  for (const auto &c : cases) {
    for (int visible : {0, 1}) {
      mounts m({{c.text, "/d"}});
      ts_capture out, err;
      exportq_options opts;
      opts.show_headers = 0;
      opts.visible_controls = visible;
      ASSERT_EQ(0, exportq_print_mounts(out.f, err.f, "exportq", "srv", &opts,
                                        m.head(), &exportq_system_host));
      EXPECT_EQ((visible ? c.shown : c.text) + "\n", out.text())
          << testing::PrintToString(c.text)
          << (visible ? " on a terminal" : "");
    }
  }
  // Exports: directories, groups, and the column as wide as what is shown.
  group_entry g = {const_cast<char *>("g\x1b[0m"), nullptr};
  export_entry plain = {const_cast<char *>("/plain"), nullptr, nullptr};
  export_entry odd = {const_cast<char *>("/\x1b[2J"), &g, &plain};
  exportq_options opts;
  opts.show_headers = 0;
  opts.visible_controls = 1;
  ts_capture out;
  exportq_print_exports(out.f, "srv", &opts, &odd);
  EXPECT_EQ("/\\x1b[2J g\\x1b[0m\n/plain   (everyone)\n", out.text());
}

TEST(ExportqMain, LocalNameUnavailable)
{
  exportq_host host = exportq_system_host;
  host.get_host_name = [](char *, size_t) {
    errno = EFAULT;
    return -1;
  };
  char prog[] = "exportq", opt[] = "-d";
  char *argv[] = {prog, opt, nullptr};
  ts_capture out, err;
  EXPECT_EQ(1, exportq_main(2, argv, out.f, err.f, &host));
  EXPECT_EQ("", out.text());
  EXPECT_EQ("getting hostname: Bad address\n", err.text());
}

const std::string usage =
    "Usage: exportq [-adehv]\n"
    "       [--all] [--directories] [--exports]\n"
    "       [--no-headers] [--help] [--version] [host]\n";

// The command line of the real binary, where no server is reached.
TEST(ExportqBinary, CommandLine)
{
  const ts_row rows[] = {
      {"help", {"-h"}, "", 0, usage, ""},
      {"help long, later options unread", {"--help", "-x"}, "", 0, usage, ""},
      {"help prefix", {"--he"}, "", 0, usage, ""},
      {"version", {"-v"}, "", 0, "Velmora 2.2beta46\n", ""},
      {"version before the mode rule",
       {"-a", "-d", "-v"},
       "",
       0,
       "Velmora 2.2beta46\n",
       ""},
      {"version long",
       {"--version", "a", "b"},
       "",
       0,
       "Velmora 2.2beta46\n",
       ""},
      {"unknown letter",
       {"-x"},
       "",
       1,
       "",
       "exportq: invalid option -- 'x'\n" + usage},
      {"unknown long",
       {"--bogus"},
       "",
       1,
       "",
       "exportq: unrecognized option '--bogus'\n" + usage},
      {"argument to a flag",
       {"--all=yes"},
       "",
       1,
       "",
       "exportq: option '--all' doesn't allow an argument\n" + usage},
      {"two modes",
       {"-a", "-d"},
       "",
       1,
       "",
       "exportq: only one of -a, -d or -e is allowed\n"},
      {"three modes",
       {"-ade", "srv"},
       "",
       1,
       "",
       "exportq: only one of -a, -d or -e is allowed\n"},
      {"modes before operands",
       {"-e", "--all", "a", "b"},
       "",
       1,
       "",
       "exportq: only one of -a, -d or -e is allowed\n"},
      {"two operands",
       {"127.0.0.1", "localhost"},
       "",
       1,
       "",
       "exportq: only one hostname is allowed\n"},
      {"two operands around options",
       {"a", "-e", "b"},
       "",
       1,
       "",
       "exportq: only one hostname is allowed\n"},
      {"octet too big",
       {"10.0.0.256"},
       "",
       1,
       "",
       "exportq: can't get address for 10.0.0.256\n"},
      {"digit first, not an address",
       {"-e", "3com"},
       "",
       1,
       "",
       "exportq: can't get address for 3com\n"},
  };
  for (const ts_row &row : rows) ts_check_row(EXPORTQ_BIN, "exportq", row);
}

}  // namespace
