// tintsetup against its real consumers: each shell family evaluates the
// output from a start-up file, and GNU ls reads the LS_COLORS it exports.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ci.h"
#include "run.h"

namespace {

struct shell {
  const char *name;
  const char *binary;
  const char *letter;  // tintsetup's mode letter for it
  bool cshell;
  // The arguments of an interactive start that reads the start-up file
  // (ENV; --rcfile for bash; .cshrc in HOME; .zshrc in ZDOTDIR).
  std::vector<std::string> args;
};

const shell shells[] = {
    {"dash", "/bin/dash", "-s", false, {"-i"}},
    {"ash", "/bin/busybox", "-a", false, {"ash", "-i"}},
    {"csh", "/bin/bsd-csh", "-c", true, {"-i"}},  // /bin/csh may be tcsh
    {"tcsh", "/bin/tcsh", "-t", true, {"-i"}},
    {"bash", "/bin/bash", "-b", false, {"--rcfile", "rc", "-i"}},
    {"ksh", "/bin/ksh", "-k", false, {"-i"}},
    {"zsh", "/bin/zsh", "-z", false, {"--no-globalrcs", "-i"}},
};

void PrintTo(const shell &sh, std::ostream *os) { *os << sh.name; }

void write_file(const std::string &path, const std::string &text, int mode)
{
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f) << path;
  fputs(text.c_str(), f);
  fclose(f);
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string read_file(const std::string &path)
{
  std::string text;
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  int c;
  while ((c = getc(f)) != EOF) text.push_back(static_cast<char>(c));
  fclose(f);
  return text;
}

// A stand-in listing command that shows how it was called.
const char stub[] =
    "#!/bin/sh\nprintf '@@%s:' \"${0##*/}\"\n"
    "for a; do printf ' [%s]' \"$a\"; done\necho\n";

class Shells : public ::testing::TestWithParam<shell> {
 protected:
  std::string root;

  void SetUp() override
  {
    TS_REQUIRE(access(GetParam().binary, X_OK) == 0,
               std::string("needs ") + GetParam().binary);
    char tmpl[] = "/tmp/tintshXXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/home").c_str(), 0755);
    mkdir((root + "/stub").c_str(), 0755);
    for (const char *name : {"ls", "dir", "vdir"})
      write_file(root + "/stub/" + name, stub, 0755);
  }
  void TearDown() override
  {
    if (!root.empty()) {
      EXPECT_EQ(0, system(("rm -rf '" + root + "'").c_str()));
    }
  }

  // Evaluates tintsetup's output for database db from the shell's start-up
  // file, with PATH path, then feeds it the commands; returns what it wrote.
  ts_result session(const std::string &db_text, const std::string &flags,
                    const std::string &path, const std::string &commands)
  {
    const shell &sh = GetParam();
    write_file(root + "/db", db_text, 0644);
    std::string tint = std::string(TINTSETUP_BIN) + " " + sh.letter + flags +
                       " " + root + "/db";
    std::string rc = sh.cshell
                         ? "eval `" + tint + "`\nset prompt=''\n"
                         : "eval \"$(" + tint + ")\"\nPS1=''\nPS2=''\n";
    write_file(root + "/rc", rc, 0644);
    write_file(root + "/home/.cshrc", rc, 0644);
    write_file(root + "/home/.zshrc", rc, 0644);
    ts_command command;
    command.path = "/bin/sh";
    // The shell starts in the scratch folder, where a stray "touch" would
    // leave its canary.
    command.argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", root, sh.binary};
    command.argv.insert(command.argv.end(), sh.args.begin(), sh.args.end());
    command.clear_env = true;
    command.env = {{"HOME", root + "/home"}, {"ZDOTDIR", root + "/home"},
                {"ENV", root + "/rc"},    {"TERM", "xterm"},
                {"PATH", path},           {"SHELL", sh.binary}};
    command.input = commands + "exit\n";
    return ts_run(command);
  }

  // Commands that print the two variables as the shell holds them.
  std::string show_variables()
  {
    if (GetParam().cshell)
      return "printenv LS_COLORS | sed 's/^/@@LS_COLORS=/'\n"
             "printenv LS_OPTIONS | sed 's/^/@@LS_OPTIONS=/'\n";
    return "printf '@@LS_COLORS=%s\\n' \"$LS_COLORS\"\n"
           "printf '@@LS_OPTIONS=%s\\n' \"$LS_OPTIONS\"\n";
  }

  // The LS_OPTIONS a shell holds for an options text: zsh keeps a list.
  std::string options_seen(const std::string &text)
  {
    return std::string(GetParam().name) == "zsh" ? text.substr(1) : text;
  }
};

// Lines of the output that the checks wrote (they begin with "@@").
std::vector<std::string> marked(const std::string &out)
{
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = out.find("@@", at)) != std::string::npos) {
    size_t end = out.find('\n', at);
    lines.push_back(out.substr(at + 2, end - at - 2));
    at = end;
  }
  return lines;
}

std::string database(const char *extra)
{
  std::string db = read_file(TINT_SHIPPED_DB);
  size_t at = db.find("\nCOLOR tty\n");
  EXPECT_NE(std::string::npos, at);
  db.replace(at, 11, std::string("\nCOLOR all\nOPTIONS -F -T 0\n") + extra);
  return db;
}

const char kinds_colours[] =
    "no=00:fi=00:di=01;34:ln=01;36:or=01;31;40:mi=01;37;41:pi=33;40:"
    "so=01;35:bd=01;33;40:cd=01;33;40:ex=01;32:*.tar=01;31:";

void expect_colours(const std::string &seen, bool cshell)
{
  std::string want = std::string(cshell ? ":" : "") + kinds_colours;
  EXPECT_EQ(want, seen.substr(0, want.size()));
  EXPECT_EQ(":*.mid=00;36:", seen.substr(seen.size() - 13));
  EXPECT_EQ(std::string::npos, seen.find("di=01:"));  // the vt100 section
}

// ls, dir, vdir, d and v call what the templates say, with LS_OPTIONS;
// first the ls found on PATH, then (option P) the plain names.
TEST_P(Shells, ListingCommandsAreDefined)
{
  const char *cmds = "ls X\ndir X\nvdir X\nd X\nv X\n";
  const std::string opts = "[--color=always] [-F] [-T] [0]";
  ts_result r = session(database(""), "", root + "/stub:/usr/bin:/bin",
                        show_variables() + cmds);
  EXPECT_FALSE(r.timed_out);
  std::vector<std::string> got = marked(r.out);
  ASSERT_EQ(7u, got.size()) << r.out << r.err;
  expect_colours(got[0].substr(10), GetParam().cshell);
  EXPECT_EQ("LS_OPTIONS=" + options_seen(" --color=always -F -T 0"), got[1]);
  EXPECT_EQ("ls: " + opts + " [X]", got[2]);
  EXPECT_EQ("ls: " + opts + " [--format=vertical] [X]", got[3]);
  EXPECT_EQ("ls: " + opts + " [--format=long] [X]", got[4]);
  EXPECT_EQ(got[3], got[5]);
  EXPECT_EQ(got[4], got[6]);

  r = session(database(""), "P", root + "/stub:/usr/bin:/bin", cmds);
  got = marked(r.out);
  ASSERT_EQ(5u, got.size()) << r.out << r.err;
  EXPECT_EQ("ls: " + opts + " [X]", got[0]);
  EXPECT_EQ("dir: " + opts + " [X]", got[1]);
  EXPECT_EQ("vdir: " + opts + " [X]", got[2]);
  EXPECT_EQ(got[1], got[3]);
  EXPECT_EQ(got[2], got[4]);
}

// GNU ls, reached through each definition, colours every kind of the
// fixture and has nothing to say about LS_COLORS.
TEST_P(Shells, GnuLsColoursTheKinds)
{
  std::string fix = root + "/fix";
  mkdir(fix.c_str(), 0755);
  mkdir((fix + "/adir").c_str(), 0755);
  ASSERT_EQ(0, symlink("adir", (fix + "/link").c_str()));
  ASSERT_EQ(0, symlink("nowhere", (fix + "/orphan").c_str()));
  ASSERT_EQ(0, mkfifo((fix + "/pipe").c_str(), 0644));
  write_file(fix + "/prog", "#!/bin/sh\n", 0755);
  write_file(fix + "/pack.tar", "", 0644);
  std::string cmds;
  for (const char *c : {"ls", "dir", "vdir", "d", "v"})
    cmds += std::string("echo @@run-") + c + "\n" + c + " fix\n";
  ts_result r = session(database(""), "", "/usr/bin:/bin", cmds);
  EXPECT_FALSE(r.timed_out);
  for (const char *word : {"LS_COLORS", "unrecognized", "unparsable"})
    EXPECT_EQ(std::string::npos, r.err.find(word)) << r.err;
  const char *escapes[] = {"\033[01;34madir",    "\033[01;36mlink",
                           "\033[01;31;40morphan", "\033[33;40mpipe",
                           "\033[01;32mprog",    "\033[01;31mpack.tar"};
  size_t at = 0;
  for (const char *c : {"ls", "dir", "vdir", "d", "v"}) {
    SCOPED_TRACE(c);
    std::string mark = std::string("@@run-") + c + "\n";
    at = r.out.find(mark, at);
    ASSERT_NE(std::string::npos, at) << r.out << r.err;
    at += mark.size();
    std::string listing = r.out.substr(at, r.out.find("@@run-", at) - at);
    for (const char *e : escapes)
      EXPECT_NE(std::string::npos, listing.find(e)) << listing;
  }
}

// Quotes, separators, substitutions and '!' in values, keys, OPTIONS and
// the PATH directory of ls stay data: the canary command never runs, and
// the shell holds the texts exactly.
TEST_P(Shells, HostileInputStaysData)
{
  const std::string canary = root + "/CANARY";
  const char *db =
      "COLOR all\n"
      "OPTIONS -F ';touch CANARY;' $(touch CANARY) `touch CANARY` "
      ";touch CANARY !! a!b \"x\n"
      "NORMAL 00';touch CANARY;'\n"
      ".a$(touch$IFS\\CANARY) 01\n"
      ".b`touch$IFS\\CANARY` 01\n"
      "*c!d 01;32\n"
      "*!! 01\n"
      ".e 01'\"$(touch CANARY)\"'\n"
      ".f a\\'b\n"
      ".g{x,y} 01\n"
      "DIR 01;34 ;touch CANARY\n";
  const char *colours =
      "no=00';touch CANARY;':*.a$(touch$IFS\\CANARY)=01:"
      "*.b`touch$IFS\\CANARY`=01:"
      "*c!d=01;32:*!!=01:*.e=01'\"$(touch CANARY)\"':*.f=a\\'b:";
  // The C shells would expand the braces: there the entry is refused.
  const char *braces = GetParam().cshell ? "" : "*.g{x,y}=01:";
  std::string odd = root + "/it's a dir;touch CANARY;$(touch CANARY)`touch "
                           "CANARY`!x";
  mkdir(odd.c_str(), 0755);
  write_file(odd + "/ls", stub, 0755);
  ts_result r = session(db, "", odd + ":/usr/bin:/bin",
                        show_variables() + "ls X\ndir X\n");
  EXPECT_FALSE(r.timed_out);
  std::vector<std::string> got = marked(r.out);
  ASSERT_EQ(4u, got.size()) << r.out << r.err;
  EXPECT_EQ(std::string("LS_COLORS=") + (GetParam().cshell ? ":" : "") +
                colours + braces + "di=01;34 ;touch CANARY:",
            got[0]);
  EXPECT_EQ("LS_OPTIONS=" +
                options_seen(" --color=always -F ';touch CANARY;' $(touch "
                             "CANARY) `touch CANARY` ;touch CANARY !! a!b \"x"),
            got[1]);
  EXPECT_EQ(0u, got[2].find("ls: [--color=always] [-F] [';touch]"));
  EXPECT_NE(std::string::npos, got[3].find("[--format=vertical] [X]"));
  EXPECT_NE(0, access(canary.c_str(), F_OK)) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(All, Shells, ::testing::ValuesIn(shells),
                         [](const ::testing::TestParamInfo<shell> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
