#include "tripleidx.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mem.h"
#include "rows.h"

// A stream that reads text, NUL bytes included.
static FILE *input_of(const std::string &text)
{
  FILE *f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

static std::vector<std::string> logical_lines(const std::string &text)
{
  std::vector<std::string> out;
  tripleidx_input in = {text.data(), text.data() + text.size()};
  char buf[TRIPLEIDX_LINE];
  while (tripleidx_getline(&in, buf)) out.push_back(buf);
  return out;
}

using lines = std::vector<std::string>;

TEST(Getline, CommentsContinuationsAndTheLineLimit)
{
  const std::string x8188(8188, 'x');
  const std::string x8180(8180, 'x');
  static const struct {
    const char *name;
    std::string input;
    lines want;
  } cases[] = {
      {"plain", "a b\nc d", {"a b", "c d"}},
      {"comment", "#c\n#\nx y\n", {"x y"}},
      {"no blank at the joint", "g (a,b,c)\\\n(d,e,f)\n", {"g (a,b,c)(d,e,f)"}},
      {"continued by a # line", "g a\\\n#b\n", {"g a#b"}},
      {"a comment is not continued", "#x\\\ny z\n", {"y z"}},
      {"backslash, then end of input", "g a\\", {"g a"}},
      {"backslash line, then end", "g a\\\n", {"g a"}},
      {"continued twice", "g a\\\n\\\nb\n", {"g ab"}},
      {"NUL ends the text", std::string("a b\0c d\ne f\n", 12), {"a b", "e f"}},
      {"empty lines", "\n\n", {"", ""}},
      {"cut at 8191",
       std::string(8200, 'x') + "\n",
       {std::string(8191, 'x'), std::string(9, 'x')}},
      {"a cut comment's rest is a line",
       "#" + std::string(8195, 'x') + "\n",
       {"xxxxx"}},
      // 8191 characters end in a backslash: no room to join anything.
      {"full line ends in a backslash",
       "g " + x8188 + "\\\nyyyy\n",
       {"g " + x8188, "", "yyyy"}},
      // Room for 8192 minus the length: one short of the buffer's end.
      {"continuation cut by the room left",
       "g " + x8180 + "\\\nabcdefghijk\n",
       {"g " + x8180 + "abcdefgh", "ijk"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.want, logical_lines(c.input)) << c.name;
}

TEST(Read, SplitsAtTheFirstSpaceOrTab)
{
  FILE *in = input_of(
      "solo\n\ng\t(a,b,c)\n (x,y,z)\ng  two\tsep\n# g (no)\nlast x\\\n");
  netgroup_store store;
  tripleidx_read(in, &store);
  fclose(in);
  std::vector<std::string> records;
  for (netgroup_entry *e = store.head; e != nullptr; e = e->next)
    records.push_back(std::string(e->name) + "|" +
                      std::string(e->members, e->members_len));
  EXPECT_EQ((lines{"last|x", "g| two\tsep", "|(x,y,z)", "g|(a,b,c)"}), records);
  entry_free_all(&store);
}

// The reference: the line reader over a stream, the expansion with a
// working copy of each member text cut by NULs, and the plain table
// algorithm (look the key up, split or copy the whole value, delete the key
// and insert it again).  The program must print exactly this, only faster.

static int ref_getline(FILE *in, char *buf)
{
  do {
    if (fgets(buf, TRIPLEIDX_LINE, in) == nullptr) return 0;
  } while (buf[0] == '#');
  size_t len = strlen(buf);
  if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
  while (len > 0 && buf[len - 1] == '\\') {
    int room = TRIPLEIDX_LINE - static_cast<int>(len);
    if (room < 2 || fgets(buf + len - 1, room, in) == nullptr) {
      buf[len - 1] = '\0';
      break;
    }
    len = len - 1 + strlen(buf + len - 1);
    if (buf[len - 1] == '\n') buf[--len] = '\0';
  }
  return 1;
}

struct ref_store {
  std::vector<std::pair<std::string, std::string>> lines;  // newest first
  std::map<std::string, std::string> newest;
};

static ref_store ref_read(const std::string &input)
{
  ref_store store;
  FILE *in = input_of(input);
  char buf[TRIPLEIDX_LINE];
  while (ref_getline(in, buf)) {
    char *sep = strpbrk(buf, " \t");
    if (sep == nullptr) continue;
    *sep = '\0';
    store.lines.insert(store.lines.begin(), {buf, sep + 1});
    store.newest[buf] = sep + 1;
  }
  fclose(in);
  return store;
}

struct ref_triple {
  std::optional<std::string> host, user, domain;
};

static std::optional<std::string> ref_field(const char *text)
{
  if (*text == '\0') return std::nullopt;
  return text;
}

static void ref_expand(const ref_store &store, const std::string &name,
                       std::set<std::string> *active,
                       std::vector<ref_triple> *out)
{
  auto found = store.newest.find(name);
  if (name.empty() || found == store.newest.end() || active->count(name))
    return;
  std::string copy = found->second;
  char *p = copy.data();
  char *end = p + copy.size();
  while (p < end && isspace(static_cast<unsigned char>(*p))) p++;
  active->insert(name);
  while (p < end) {
    char *last;
    if (*p == '(') {
      char *close = strchr(p, ')');
      if (close == nullptr) break;
      char *c1 = strchr(p + 1, ',');
      char *c2 = c1 != nullptr && c1 < close ? strchr(c1 + 1, ',') : nullptr;
      if (c2 != nullptr && c2 < close) {
        *c1 = *c2 = *close = '\0';
        out->push_back(
            {ref_field(p + 1), ref_field(c1 + 1), ref_field(c2 + 1)});
      }
      last = close;
    } else {
      char *q = p;
      while (q < end && !isspace(static_cast<unsigned char>(*q))) q++;
      *q = '\0';
      ref_expand(store, p, active, out);
      if (q == end) break;
      last = q;
    }
    p = last + 1;
    while (p < end && isspace(static_cast<unsigned char>(*p))) p++;
  }
  active->erase(name);
}

static std::string plain_index(const std::string &input, tripleidx_field field)
{
  ref_store store = ref_read(input);
  hash_table *wild = hash_create();
  hash_table *main = hash_create();
  for (const auto &[name, members] : store.lines) {
    std::vector<ref_triple> triples;
    std::set<std::string> active;
    ref_expand(store, name, &active, &triples);
    for (const ref_triple &t : triples) {
      const auto &field_text = field == TRIPLEIDX_HOSTS ? t.host : t.user;
      std::string item = field_text.value_or("*");
      if (item[0] == '-') continue;
      std::string key = item + "." + t.domain.value_or("*");
      hash_table *table = item[0] == '*' ? wild : main;
      const char *old = hash_search(table, key.c_str());
      if (old == nullptr) {
        hash_insert(table, key.c_str(), name.c_str());
        continue;
      }
      std::string value = old;
      if (table == wild) {
        bool found = false;
        for (size_t pos = 0; pos <= value.size();) {
          size_t comma = value.find(',', pos);
          if (comma == std::string::npos) comma = value.size();
          found |= value.compare(pos, comma - pos, name) == 0;
          pos = comma + 1;
        }
        if (found) continue;
      }
      value = value + "," + name;
      hash_delkey(table, key.c_str());
      hash_insert(table, key.c_str(), value.c_str());
    }
  }
  std::string out;
  for (hash_table *t : {main, wild})
    for (hash_node *n = hash_first(t); n != nullptr; n = hash_next(t, n->key))
      out += std::string(n->key) + "\t" + n->value + "\n";
  hash_destroy(wild);
  hash_destroy(main);
  return out;
}

// The program's index of what is left to read of in, which it closes.
static std::string index_of(FILE *in, tripleidx_field field)
{
  tripleidx_state s;
  tripleidx_read(in, &s.store);
  fclose(in);
  tripleidx_build(&s, field);
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  tripleidx_print_main(out, &s);
  tripleidx_print(out, s.wildcard);
  fclose(out);
  std::string text(buf, size);
  free(buf);
  tripleidx_release(&s);
  return text;
}

// The program's index of input, read from a file (mapped) or, with
// from_pipe, from a stream that has no file behind it (read).
static std::string fast_index(const std::string &input, tripleidx_field field,
                              bool from_pipe = false)
{
  std::string text = input;
  return index_of(from_pipe ? fmemopen(text.data(), text.size(), "r")
                            : input_of(input),
                  field);
}

// Random files over small pools, so that keys collide in buckets, groups
// share keys, names hold commas, groups nest, repeat and cycle, and the
// line reader meets its cases: comments, continuations, NULs, long lines,
// a last line without its newline.
static std::string random_netgroups(std::mt19937 *rng)
{
  static const char *names[] = {"g1", "g2", "a", "a,b", "b", "staff", "x,", ""};
  static const char *fields[] = {"",    "u1",  "-",   "*", "*x",   "h1",
                                 "abc", "bcm", "a.b", "a", " u1 ", "x,y"};
  static const char *domains[] = {"", "d1", "d,e", "*", "b.c", "c", "d1,"};
  static const char *blanks[] = {" ", "\t", "  ", " \v\f\r "};
  static const char *odd[] = {"(a,b)",     "(a,b",      "(,,)",
                              "g1(a,b,c)", "(a,b,c)g2", "(a)b,c)",
                              "\\\n",      "#",         ""};  // "": a NUL
  auto pick = [rng](const auto &pool) {
    return pool[(*rng)() % std::size(pool)];
  };
  std::string text;
  int groups = 1 + (*rng)() % 12;
  for (int g = 0; g < groups; g++) {
    if ((*rng)() % 10 == 0) text += "# a comment (h,u,d)\n";
    text += pick(names);
    text += (*rng)() % 5 == 0 ? "\t" : " ";
    int items = (*rng)() % 6;
    for (int i = 0; i < items; i++) {
      if (i > 0) text += pick(blanks);
      switch ((*rng)() % 8) {
        case 0:
          text += pick(names);
          break;
        case 1: {
          std::string o = pick(odd);
          text += o.empty() ? std::string("\0", 1) : o;
          break;
        }
        default:
          text += std::string("(") + pick(fields) + "," + pick(fields) + "," +
                  pick(domains) + ")";
      }
    }
    if ((*rng)() % 50 == 0) text += std::string(8200 + (*rng)() % 20, 'y');
    if ((*rng)() % 8 == 0) text += "\\";
    if (g + 1 < groups || (*rng)() % 3 != 0) text += "\n";
  }
  return text;
}

// Every file of a folder, as text.
static std::vector<std::string> files_in(const std::string &dir)
{
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    out.push_back(text.str());
  }
  closedir(d);
  return out;
}

TEST(Build, PrintsWhatTheReferencePrints)
{
  std::vector<std::string> inputs = files_in(TRIPLEIDX_CORPUS);
  ASSERT_GT(inputs.size(), 5u);
  for (const std::string &f : files_in(TRIPLEIDX_TESTDATA)) inputs.push_back(f);
  std::mt19937 rng(11);
  for (int round = 0; round < 1500; round++)
    inputs.push_back(random_netgroups(&rng));
  for (const std::string &input : inputs) {
    for (tripleidx_field field : {TRIPLEIDX_USERS, TRIPLEIDX_HOSTS}) {
      std::string want = plain_index(input, field);
      ASSERT_EQ(want, fast_index(input, field))
          << "field " << field << ", input:\n"
          << input;
      ASSERT_EQ(want, fast_index(input, field, true))
          << "from a pipe, field " << field << ", input:\n"
          << input;
    }
  }
}

// A file read from where its stream stands, which need not be a page's
// start, gives the index of the rest of it.
TEST(Build, AFileIsReadFromWhereItStands)
{
  std::string text;
  for (int g = 0; g < 900; g++)
    text += "g" + std::to_string(g) + " (h,u" + std::to_string(g % 7) + ",d)\n";
  for (long at : {0L, 5L, 4096L, 4099L, 9000L}) {
    FILE *in = input_of(text);
    ASSERT_EQ(0, fseek(in, at, SEEK_SET));
    EXPECT_EQ(plain_index(text.substr(static_cast<size_t>(at)), TRIPLEIDX_USERS),
              index_of(in, TRIPLEIDX_USERS))
        << "from " << at;
  }
}

// A key made of an item with a '.' and a short domain is the same key as
// one of a short item and a domain with a '.'.
TEST(Build, TheKeyIsItsTextWhereverTheDotIs)
{
  EXPECT_EQ("a.b.c\tg1,g2\n",
            fast_index("g2 (h,a,b.c)\ng1 (h,a.b,c)\n", TRIPLEIDX_USERS));
}

// Touches larger than a bucket's first chunks, and many of them in one
// bucket, keep their keys, names and order.
TEST(Build, LongKeysAndNamesKeepTheirOrder)
{
  std::string input;
  for (int g = 0; g < 40; g++) {
    std::string name = std::string(700 + g * 90, 'n') + std::to_string(g);
    std::string user = std::string(g % 7 * 600, 'u') + std::to_string(g % 5);
    input += name + " (h," + user + ",d) (h," + std::to_string(g) + ",d)\n";
  }
  for (tripleidx_field field : {TRIPLEIDX_USERS, TRIPLEIDX_HOSTS})
    EXPECT_EQ(plain_index(input, field), fast_index(input, field));
}

TEST(Build, AGroupIsListedOnceUnderAWildcardKey)
{
  EXPECT_EQ("*.d\tg\n",
            fast_index("g (,,d) (h,,d) (*,*,d)\n", TRIPLEIDX_USERS));
  // Names are compared with the parts between commas: "a" is in "a,b".
  EXPECT_EQ("*.*\ta,b,c\n",
            fast_index("a (,,)\nc (,,)\na,b (,,)\n", TRIPLEIDX_USERS));
}

// A value longer than the print buffer is written whole and in place.
TEST(Build, AKeySharedByManyGroups)
{
  std::string input, value;
  for (int g = 0; g < 15000; g++) {
    std::string name = "g" + std::to_string(g);
    input += name + " (h,u,d) (h,,d)\n";
    value = g == 0 ? name : name + "," + value;
  }
  EXPECT_EQ("u.d\t" + value + "\n*.d\t" + value + "\n",
            fast_index(input, TRIPLEIDX_USERS));
}

static char *argv_tripleidx[] = {const_cast<char *>("tripleidx"),
                                 const_cast<char *>("-u"), nullptr};

// Each allocation of a whole run fails in turn, with the input from a file
// (mapped) and from a stream without one (read into memory): every one
// ends with its own message and status 1, or (a triple list that could not
// grow) the run goes on; none crashes or passes a broken table as a good
// one.
TEST(RunDeathTest, EveryAllocationFailureIsReported)
{
  static std::string input =
      "g1 (h1,u1,d1) (h2,,d1) g3\ng2 (h3,u1,d1) g1 (h,,)\ng3 (a,b,c)\n";
  for (bool from_pipe : {false, true}) {
    auto open_input = [from_pipe] {
      return from_pipe ? fmemopen(input.data(), input.size(), "r")
                       : input_of(input);
    };
    long first = mem_calls();
    {
      tripleidx_state s;
      FILE *in = open_input();
      FILE *out = fopen("/dev/null", "w");
      ASSERT_EQ(0, tripleidx_run(&s, 2, argv_tripleidx, in, out));
      fclose(in);
      fclose(out);
      tripleidx_release(&s);
    }
    long count = mem_calls() - first;
    ASSERT_GT(count, 10);
    for (long n = 0; n < count; n++) {
      EXPECT_EXIT(
          {
            static tripleidx_state s;
            FILE *in = open_input();
            FILE *out = fopen("/dev/null", "w");
            mem_fail_at(n);
            exit(tripleidx_run(&s, 2, argv_tripleidx, in, out));
          },
          [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) <= 1; },
          "^((Out of memory\\.|Out of Memory\\.|ERROR: could not allocate "
          "enough memory! \\[getnetgrent\\.cc\\|[0-9]+\\])\n)?$")
          << "allocation " << n << (from_pipe ? ", from a pipe" : "");
    }
  }
}

// Black-box rows against the built program.

static const char usage[] =
    "usage: tripleidx -u|-h\n"
    "       tripleidx --version\n";
static const char banner[] = "tripleidx - Quellar YP Server version 1.3.7\n";
static const char example[] = "g1 (h1,u1,d1) (h2,,d1)\ng2 (h3,u1,d1) g1\n";

static void check_rows(const std::vector<ts_row> &rows)
{
  for (const ts_row &row : rows) ts_check_row(TRIPLEIDX_BIN, "tripleidx", row);
}

// getopt's own diagnostic, then the usage text.
static std::string diagnostic(const char *text)
{
  return std::string("tripleidx: ") + text + "\n" + usage;
}

// The rows stay one case a line or two, as a reader scans them.
// clang-format off
TEST(Program, CommandLine)
{
  const char *one = "g (h,u,d)\n";
  check_rows({
      {"no argument", {}, "", 1, "", usage},
      {"--help", {"--help"}, "", 0, "", usage},
      {"--usage", {"--usage"}, "", 0, "", usage},
      {"abbreviated --hel", {"--hel"}, "", 0, "", usage},
      {"--version", {"--version"}, "", 0, "", banner},
      {"abbreviated --v", {"--v"}, "", 0, "", banner},
      {"--help ends the scan", {"--help", "-x"}, "", 0, "", usage},
      {"bad letter", {"-x"}, "", 1, "", diagnostic("invalid option -- 'x'")},
      {"bad letter first", {"-x", "--help"}, "", 1, "",
       diagnostic("invalid option -- 'x'")},
      {"unknown long option", {"--bogus"}, "", 1, "",
       diagnostic("unrecognized option '--bogus'")},
      {"ambiguous prefix", {"--h"}, "", 1, "",
       diagnostic("option '--h' is ambiguous; possibilities: '--hosts' '--help'")},
      {"argument to a flag", {"--version=2"}, "", 1, "",
       diagnostic("option '--version' doesn't allow an argument")},
      {"-h is hosts, not help", {"-h"}, one, 0, "h.d\tg\n", ""},
      {"--users", {"--users"}, one, 0, "u.d\tg\n", ""},
      {"--hosts", {"--hosts"}, one, 0, "h.d\tg\n", ""},
      {"the last mode wins", {"-u", "-h"}, one, 0, "h.d\tg\n", ""},
      {"the last mode wins again", {"-hu"}, one, 0, "u.d\tg\n", ""},
      {"a word alone: users", {"word"}, one, 0, "u.d\tg\n", ""},
      {"-- alone: users", {"--"}, one, 0, "u.d\tg\n", ""},
  });
}

TEST(Program, Index)
{
  check_rows({
      {"the worked example", {"-u"}, example, 0,
       "u1.d1\tg2,g2,g1\n*.d1\tg2,g1\n", ""},
      // h2.d1 lies in bucket 174, h1.d1 in 474, h3.d1 in 871.
      {"the worked example by host", {"-h"}, example, 0,
       "h2.d1\tg2,g1\nh1.d1\tg2,g1\nh3.d1\tg2\n", ""},
      {"empty input", {"-u"}, "", 0, "", ""},
      {"comments only", {"-u"}, "# a (b,c,d)\n#\n", 0, "", ""},
      {"a line without a blank", {"-u"}, "solo\n", 0, "", ""},
      {"a tab separates too", {"-u"}, "g\t(a,b,c)\n", 0, "b.c\tg\n", ""},
      {"'-' is no one", {"-u"}, "g (h,-,d)\n", 0, "", ""},
      {"'-' is no one, but the host counts", {"-h"}, "g (h,-,d)\n", 0,
       "h.d\tg\n", ""},
      {"no domain", {"-u"}, "g (h,u,)\n", 0, "u.*\tg\n", ""},
      {"no user", {"-u"}, "g (h,,)\n", 0, "*.*\tg\n", ""},
      {"a user beginning with '*'", {"-u"}, "g (h,*x,d)\n", 0, "*x.d\tg\n", ""},
      // abc.* and bcm.* share a bucket: the key changed last comes first.
      {"main table, then wildcard table", {"-u"},
       "g1 (,*,d) (,bcm,) (,abc,)\ng2 (,abc,)\n", 0,
       "abc.*\tg2,g1\nbcm.*\tg1\n*.d\tg1\n", ""},
      {"a group on two lines is processed twice", {"-u"},
       "g (h,old,d)\ng (h,new,d)\n", 0, "new.d\tg,g\n", ""},
      // v.d lies in bucket 428, u.d in 694.
      {"a cycle is cut", {"-u"}, "g (h,u,d) g\nh g (h,v,d)\n", 0,
       "v.d\th\nu.d\th,g\n", ""},
  });
}
// clang-format on

// A shell points the program's standard output at a full disk or closes it;
// a lost line must show as a failure, with the program's name.
TEST(Program, WriteErrorsAreFailures)
{
  std::string many;
  for (int i = 0; i < 5000; i++) many += "g (h,u" + std::to_string(i) + ",d)\n";
  static const struct {
    const char *name;
    const char *redirect;
    std::string input;
    int status;
    const char *reason;
  } cases[] = {
      {"full disk, one line", ">/dev/full", "g (h,u,d)\n", 1,
       "No space left on device"},
      {"full disk, many lines", ">/dev/full", many, 1,
       "No space left on device"},
      {"closed", ">&-", "g (h,u,d)\n", 1, "Bad file descriptor"},
      {"nothing to write", ">/dev/full", "", 0, nullptr},
  };
  for (const auto &c : cases) {
    ts_command command;
    command.argv = {"/bin/sh", "-c", std::string("exec \"$0\" -u ") + c.redirect,
                 TRIPLEIDX_BIN};
    command.input = c.input;
    ts_result r = ts_run(command);
    EXPECT_EQ(c.status, r.status) << c.name;
    std::string err;
    if (c.reason != nullptr)
      err = std::string(TRIPLEIDX_BIN) + ": write error: " + c.reason + "\n";
    EXPECT_EQ(err, r.err) << c.name;
  }
}
