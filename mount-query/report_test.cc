#include "report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "capture.h"

namespace {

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

// Entries as the reply hands them over, with their lengths: a text ends at
// its first NUL, as it prints, so "h" and "h\0x" are one line.
TEST(ExportqReport, CollectedTextsEndAtTheirFirstNul)
{
  exportq_collect c;
  exportq_collect_init(&c, EXPORTQ_LINE_PAIR, &exportq_system_host);
  exportq_collect_add(&c, "h", 1, "/d", 2);
  exportq_collect_add(&c, "h\0x", 3, "/d\0y", 4);
  exportq_collect_add(&c, "h", 1, "/e", 2);
  ts_capture out, err;
  exportq_options opts;
  opts.mode = EXPORTQ_ALL;
  opts.show_headers = 0;
  EXPECT_EQ(0,
            exportq_print_collected(out.f, err.f, "exportq", "srv", &opts, &c));
  EXPECT_EQ("h:/d\nh:/e\n", out.text());
  exportq_collect_release(&c);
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

}  // namespace
