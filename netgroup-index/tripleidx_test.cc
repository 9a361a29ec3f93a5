#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "run.h"
#include "tripleidx_internal.h"

// A stream that reads text, NUL bytes included.
static FILE *input_of(const std::string &text)
{
  FILE *f = tmpfile();
  fwrite(text.data(), 1, text.size(), f);
  rewind(f);
  return f;
}

// The reference: the line reader over a stream, the expansion with a
// working copy of each member text cut by NULs, and the plain table
// algorithm (look the key up, split or copy the whole value, delete the key
// and insert it again).  The program must print exactly this, only faster.

// A physical line's text, by getline(3): up to its first NUL or newline.
static bool ref_physical(FILE *in, std::string *text)
{
  char *buf = nullptr;
  size_t size = 0;
  ssize_t n = getline(&buf, &size, in);
  if (n < 0) {
    free(buf);
    return false;
  }
  *text = buf;  // up to the first NUL
  free(buf);
  if (!text->empty() && text->back() == '\n') text->pop_back();
  return true;
}

static bool ref_getline(FILE *in, std::string *line)
{
  do {
    if (!ref_physical(in, line)) return false;
  } while (!line->empty() && (*line)[0] == '#');
  std::string next;
  while (!line->empty() && line->back() == '\\') {
    line->pop_back();
    if (!ref_physical(in, &next)) break;
    *line += next;
  }
  return true;
}

struct ref_store {
  std::vector<std::pair<std::string, std::string>> lines;  // newest first
  std::map<std::string, std::string> newest;
};

static ref_store ref_read(const std::string &input)
{
  ref_store store;
  FILE *in = input_of(input);
  std::string line;
  while (ref_getline(in, &line)) {
    size_t sep = line.find_first_of(" \t");
    if (sep == std::string::npos) continue;
    std::string name = line.substr(0, sep);
    store.lines.insert(store.lines.begin(), {name, line.substr(sep + 1)});
    store.newest[name] = line.substr(sep + 1);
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
  tripleidx_state *s = tripleidx_create();
  EXPECT_EQ(0, tripleidx_read(s, in));
  tripleidx_build(s, field);
  fclose(in);
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  EXPECT_EQ(0, tripleidx_print_main(out, s));
  EXPECT_EQ(0, printer_table(out, s->wildcard));
  fclose(out);
  std::string text(buf, size);
  free(buf);
  tripleidx_release(s);
  return text;
}

// The program's index of input, read from a file (mapped) or, with
// from_pipe, from a stream that has no file behind it (read).
static std::string fast_index(const std::string &input, tripleidx_field field,
                              bool from_pipe = false)
{
  std::string text = input;
  return index_of(
      from_pipe ? fmemopen(text.data(), text.size(), "r") : input_of(input),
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

// Files whose groups nest in the shapes that make a walk costly: deep
// chains (defined top first or bottom first), wide fan-in to one big
// group, layers of diamonds, rings with chords and self-references
// entered from outside, groups above and below cycles, and names defined
// on several lines.
static std::string shaped_netgroups(std::mt19937 *rng, int shape)
{
  auto n = [rng](int k) { return static_cast<int>((*rng)() % k); };
  auto triple = [&n] {
    static const char *users[] = {"u1", "u2", "", "-", "*", "abc", "bcm"};
    static const char *domains[] = {"d1", "", "d2"};
    return "(h" + std::to_string(n(5)) + "," + users[n(7)] + "," +
           domains[n(3)] + ")";
  };
  auto name = [](int i) { return "g" + std::to_string(i); };
  std::vector<std::string> lines;
  switch (shape) {
    case 0: {  // a chain, a triple at some levels
      int depth = 30 + n(150);
      for (int i = 0; i < depth; i++) {
        std::string line = name(i) + " ";
        if (n(20) == 0 || i + 1 == depth) line += triple() + " ";
        if (i + 1 < depth) line += name(i + 1);
        if (n(10) == 0) line += " " + triple();
        lines.push_back(line);
      }
      break;
    }
    case 1: {  // many groups include one big group
      std::string big = "big";
      for (int i = 0; i < 30; i++) big += " " + triple();
      lines.push_back(big);
      for (int i = 0; i < 150; i++)
        lines.push_back(name(i) + " " + triple() + " big" +
                        (n(3) == 0 ? " " + triple() : ""));
      break;
    }
    case 2: {  // layers, each group including two of the layer below
      const int layers = 8, width = 6;
      for (int l = 0; l < layers; l++)
        for (int w = 0; w < width; w++) {
          std::string line = name(l * width + w) + " " + triple();
          if (l + 1 < layers)
            for (int k = 0; k < 2; k++)
              line += " " + name((l + 1) * width + n(width));
          lines.push_back(line);
        }
      break;
    }
    case 3: {  // rings with chords, entered from chains above them
      int ring = 3 + n(12);
      for (int i = 0; i < ring; i++) {
        std::string line = name(i) + " ";
        if (n(3) != 0) line += triple() + " ";
        line += name((i + 1) % ring);
        if (n(4) == 0) line += " " + name(n(ring));  // a chord or itself
        if (n(5) == 0) line += " below";
        if (n(3) == 0) line += " " + triple();
        lines.push_back(line);
      }
      lines.push_back("below " + triple() + " deeper");
      lines.push_back("deeper " + triple());
      for (int i = 0; i < 20; i++)
        lines.push_back(
            "top" + std::to_string(i) + " " +
            (i > 0 ? "top" + std::to_string(i - 1) : name(n(ring))) + " " +
            triple());
      break;
    }
    default: {  // a few groups naming each other at random
      int groups = 3 + n(7);
      for (int i = 0; i < groups + 3; i++) {
        std::string line = name(i % groups);  // some defined twice
        for (int k = n(4); k > 0; k--)
          line += " " + (n(2) == 0 ? triple() : name(n(groups + 1)));
        lines.push_back(line);
      }
    }
  }
  if (n(2) == 0) std::reverse(lines.begin(), lines.end());
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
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
  for (int round = 0; round < 250; round++)
    inputs.push_back(shaped_netgroups(&rng, round % 5));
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
    EXPECT_EQ(
        plain_index(text.substr(static_cast<size_t>(at)), TRIPLEIDX_USERS),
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
// bucket, keep their keys, names and order; so do names and items longer
// than a touch's short lengths can say.
TEST(Build, LongKeysAndNamesKeepTheirOrder)
{
  std::string input;
  for (int g = 0; g < 40; g++) {
    std::string name = std::string(700 + g * 90, 'n') + std::to_string(g);
    std::string user = std::string(g % 7 * 600, 'u') + std::to_string(g % 5);
    input += name + " (h," + user + ",d) (h," + std::to_string(g) + ",d)\n";
  }
  for (int g = 0; g < 4; g++) {
    std::string name =
        std::string(g % 2 == 0 ? 70000 : 5, 'N') + std::to_string(g);
    std::string user = std::string(g < 2 ? 65535 + g : 80000, 'U');
    input += name + " (h," + user + ",d) (h,u" + std::to_string(g) + ",d)\n";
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
// (mapped) and from a stream without one (read into memory).  Every one
// ends the run with status 1 and the message of what it was allocating:
// "Out of memory." for the wildcard table itself, the group store's own
// for its records and their index, "Out of Memory." for everything else.
// None crashes, prints nothing or passes a broken index as a good one.
TEST(RunDeathTest, EveryAllocationFailureHasItsMessage)
{
  static std::string input =
      "g1 (h1,u1,d1) (h2,,d1) g3\ng2 (h3,u1,d1) g1 (h,,)\n"
      "g3 (a,b,c)\\\n (a,*,c)\na,b (,,)\n";
  const std::string oom = "Out of Memory.\n", table = "Out of memory.\n";
  // The store's message names the line of getnetgrent.cc where the
  // allocation failed; each such line says what it allocates.
  std::ifstream source(TRIPLEIDX_SOURCE "/getnetgrent.cc");
  std::map<std::string, int> site;
  std::string text;
  for (int line = 1; std::getline(source, text); line++) {
    size_t at = text.find("netgr_nomem(__LINE__);  // ");
    if (at != std::string::npos) site[text.substr(at + 27)] = line;
  }
  auto store = [&site](const char *what) {
    EXPECT_EQ(1u, site.count(what)) << what;
    return "ERROR: could not allocate enough memory! [getnetgrent.cc|" +
           std::to_string(site[what]) + "]\n";
  };
  const std::string record = store("a record block"),
                    names = store("the index of the names"),
                    frames = store("the path"),
                    pending = store("the nodes gathered"),
                    lists = store("a kept list"), replay = store("a replay");
  std::vector<std::string> mapped = {oom,   record, names, oom,
                                     table, oom,    frames};
  mapped.insert(mapped.end(), 11, oom);
  mapped.insert(mapped.end(), {pending, oom, oom, lists, replay});
  mapped.insert(mapped.end(), 8, oom);
  std::vector<std::string> read = mapped;
  read.insert(read.begin() + 1, oom);  // the input's buffer
  for (bool from_pipe : {false, true}) {
    const std::vector<std::string> &want = from_pipe ? read : mapped;
    auto open_input = [from_pipe] {
      return from_pipe ? fmemopen(input.data(), input.size(), "r")
                       : input_of(input);
    };
    long first = mem_calls();
    {
      tripleidx_state *s = tripleidx_create();
      FILE *in = open_input();
      FILE *out = fopen("/dev/null", "w");
      ASSERT_EQ(0, tripleidx_run(s, 2, argv_tripleidx, in, out));
      fclose(in);
      fclose(out);
      tripleidx_release(s);
    }
    long count = mem_calls() - first;
    for (long n = 0; n < count; n++) {
      std::string message = n < static_cast<long>(want.size()) ? want[n] : "?";
      std::string pattern;
      for (char ch : message) {
        if (strchr(".[]|()?*+\\^$", ch) != nullptr) pattern += '\\';
        pattern += ch;
      }
      EXPECT_EXIT(
          {
            FILE *in = open_input();
            mem_fail_at(n);
            exit(tripleidx_run(tripleidx_create(), 2, argv_tripleidx, in,
                               stdout));
          },
          testing::ExitedWithCode(1), "^" + pattern + "$")
          << "allocation " << n << (from_pipe ? ", from a pipe" : "");
    }
    EXPECT_EQ(static_cast<long>(want.size()), count)
        << (from_pipe ? "from a pipe" : "mapped");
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
      {"- is standard input", {"-"}, one, 0, "u.d\tg\n", ""},
      {"-h -: hosts from standard input", {"-h", "-"}, one, 0, "h.d\tg\n", ""},
      {"-- alone: users", {"--"}, one, 0, "u.d\tg\n", ""},
      {"a FILE that is not there", {"-u", "/nonexistent/netgroup"}, one, 1, "",
       "tripleidx: /nonexistent/netgroup: No such file or directory\n"},
      {"a second operand", {"-u", "a", "b"}, one, 1, "",
       "tripleidx: extra operand: b\n" + std::string(usage)},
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

// The FILE operand is read instead of standard input, wherever it stands
// among the options, and alone it indexes by user.
TEST(Program, FileOperand)
{
  const std::string file = std::string(TRIPLEIDX_TESTDATA) + "/netgroup";
  std::ifstream f(file, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  const std::string users = plain_index(text.str(), TRIPLEIDX_USERS);
  const std::string hosts = plain_index(text.str(), TRIPLEIDX_HOSTS);
  ASSERT_NE("", users);
  ASSERT_NE(users, hosts);
  check_rows({
      {"-u FILE", {"-u", file}, "g (h,stdin,d)\n", 0, users, ""},
      {"FILE -h", {file, "-h"}, "", 0, hosts, ""},
      {"FILE alone", {file}, "", 0, users, ""},
  });
}

// Input that cannot be read is a failure, never an empty index.
TEST(Program, ReadErrorsAreFailures)
{
  static const struct {
    const char *name;
    const char *redirect;
    const char *reason;
  } cases[] = {
      {"a directory", "</", "Is a directory"},
      {"closed", "<&-", "Bad file descriptor"},
  };
  for (const auto &c : cases) {
    ts_command command;
    command.argv = {"/bin/sh", "-c",
                    std::string("exec \"$0\" -u ") + c.redirect, TRIPLEIDX_BIN};
    ts_result r = ts_run(command);
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_EQ("", r.out) << c.name;
    EXPECT_EQ(std::string(TRIPLEIDX_BIN) + ": read error: " + c.reason + "\n",
              r.err)
        << c.name;
  }
}

// A mapped file that shrinks before the index is built gives no index but
// its own message.
TEST(RunDeathTest, AFileCutShorterIsNoIndex)
{
  std::string text;
  for (int g = 0; g < 2000; g++)
    text += "g" + std::to_string(g) + " (h,u" + std::to_string(g) + ",d)\n";
  EXPECT_EXIT(
      {
        FILE *in = input_of(text);
        tripleidx_state *s = tripleidx_create();
        if (input_load(&s->input, in) != 0 || s->input.map == nullptr) exit(2);
        if (ftruncate(fileno(in), 100) != 0) exit(3);
        char *buf = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&buf, &size);
        int status =
            tripleidx_index_loaded(s, TRIPLEIDX_USERS, out, "tripleidx");
        fclose(out);
        exit(size == 0 ? status : 4);
      },
      testing::ExitedWithCode(1),
      "^tripleidx: input file changed while being read\n$");
}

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
    command.argv = {"/bin/sh", "-c",
                    std::string("exec \"$0\" -u ") + c.redirect, TRIPLEIDX_BIN};
    command.input = c.input;
    ts_result r = ts_run(command);
    EXPECT_EQ(c.status, r.status) << c.name;
    std::string err;
    if (c.reason != nullptr)
      err = std::string(TRIPLEIDX_BIN) + ": write error: " + c.reason + "\n";
    EXPECT_EQ(err, r.err) << c.name;
  }
}
