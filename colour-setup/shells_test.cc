// tintsetup against its real consumers: each shell family evaluates the
// output from a start-up file, and GNU ls reads the LS_COLORS it exports.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ci.h"
#include "file_text.h"
#include "run.h"
#include "scratch.h"

namespace {

enum family { BOURNE_LIKE, C_SHELL, FISH };

struct shell {
  const char *name;
  const char *binary;
  const char *letter;  // tintsetup's mode letter for it
  family kind;
  bool list_options;  // LS_OPTIONS is a list, shown without its lead blank
  // The arguments of a start that reads the start-up file (ENV; --rcfile
  // for bash; .cshrc in HOME; .zshrc in ZDOTDIR; fish reads its
  // config.fish in any start).
  std::vector<std::string> args;
};

const shell shells[] = {
    {"dash", "/bin/dash", "-s", BOURNE_LIKE, false, {"-i"}},
    {"ash", "/bin/busybox", "-a", BOURNE_LIKE, false, {"ash", "-i"}},
    // /bin/csh may be tcsh.
    {"csh", "/bin/bsd-csh", "-c", C_SHELL, false, {"-i"}},
    {"tcsh", "/bin/tcsh", "-t", C_SHELL, false, {"-i"}},
    {"bash", "/bin/bash", "-b", BOURNE_LIKE, false, {"--rcfile", "rc", "-i"}},
    {"ksh", "/bin/ksh", "-k", BOURNE_LIKE, false, {"-i"}},
    {"zsh", "/bin/zsh", "-z", BOURNE_LIKE, true, {"--no-globalrcs", "-i"}},
    {"fish", "/usr/bin/fish", "-f", FISH, true, {}},
};

void PrintTo(const shell &sh, std::ostream *os)
{
  *os << sh.name;
}

void write_file(const std::string &path, const std::string &text, int mode)
{
  ASSERT_EQ(0, ts_write_file(path, text)) << path;
  chmod(path.c_str(), static_cast<mode_t>(mode));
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
    root = ts_scratch_make("tintsh");
    ASSERT_NE("", root);
    for (const char *d :
         {"/home", "/home/.config", "/home/.config/fish", "/stub"})
      mkdir((root + d).c_str(), 0755);
    for (const char *name : {"ls", "dir", "vdir"})
      write_file(root + "/stub/" + name, stub, 0755);
  }
  void TearDown() override
  {
    EXPECT_EQ(0, ts_scratch_remove(root));
  }

  // Evaluates tintsetup's output for database db from the shell's start-up
  // file, with PATH path (and the terminal of env), then feeds it the
  // commands; returns what it wrote.
  ts_result session(const std::string &db_text, const std::string &flags,
                    const std::string &path, const std::string &commands,
                    const std::vector<std::pair<std::string, std::string>>
                        &env = {{"TERM", "xterm"}})
  {
    const shell &sh = GetParam();
    write_file(root + "/db", db_text, 0644);
    std::string tint = std::string(TINTSETUP_BIN) + " " + sh.letter + flags +
                       " " + root + "/db";
    std::string rc = sh.kind == C_SHELL ? "eval `" + tint + "`\nset prompt=''\n"
                     : sh.kind == FISH
                         ? tint + " | source\n"
                         : "eval \"$(" + tint + ")\"\nPS1=''\nPS2=''\n";
    write_file(root + "/rc", rc, 0644);
    write_file(root + "/home/.cshrc", rc, 0644);
    write_file(root + "/home/.zshrc", rc, 0644);
    write_file(root + "/home/.config/fish/config.fish", rc, 0644);
    ts_command command;
    command.path = "/bin/sh";
    // The shell starts in the scratch folder, where a stray "touch" would
    // leave its canary.
    command.argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", root, sh.binary};
    command.argv.insert(command.argv.end(), sh.args.begin(), sh.args.end());
    command.clear_env = true;
    command.env = {{"HOME", root + "/home"},
                   {"ZDOTDIR", root + "/home"},
                   {"ENV", root + "/rc"},
                   {"PATH", path},
                   {"SHELL", sh.binary}};
    command.env.insert(command.env.end(), env.begin(), env.end());
    command.input = commands + "exit\n";
    return ts_run(command);
  }

  // Commands that print the two variables as the shell holds them.
  std::string show_variables()
  {
    if (GetParam().kind == C_SHELL)
      return "printenv LS_COLORS | sed 's/^/@@LS_COLORS=/'\n"
             "printenv LS_OPTIONS | sed 's/^/@@LS_OPTIONS=/'\n";
    return "printf '@@LS_COLORS=%s\\n' \"$LS_COLORS\"\n"
           "printf '@@LS_OPTIONS=%s\\n' \"$LS_OPTIONS\"\n";
  }

  // The LS_COLORS a shell holds for the entries: the C shells' opening
  // puts a ':' first.
  std::string colours_seen(const std::string &entries)
  {
    return (GetParam().kind == C_SHELL ? ":" : "") + entries;
  }

  // The LS_OPTIONS a shell holds for an options text: zsh and fish keep a
  // list.
  std::string options_seen(const std::string &text)
  {
    return GetParam().list_options ? text.substr(1) : text;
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
  std::string db = ts_read_file(TINT_SHIPPED_DB);
  size_t at = db.find("\nCOLOR tty\n");
  EXPECT_NE(std::string::npos, at);
  db.replace(at, 11, std::string("\nCOLOR all\nOPTIONS -F -T 0\n") + extra);
  return db;
}

const char kinds_colours[] =
    "no=00:fi=00:di=01;34:ln=01;36:or=01;31;40:mi=01;37;41:pi=33;40:"
    "so=01;35:bd=01;33;40:cd=01;33;40:ex=01;32:rs=0:su=01;37;41:"
    "sg=01;30;43:ca=01;30;41:tw=01;30;42:ow=01;34;42:st=01;37;44:mh=00:"
    "do=01;35:*.tar=01;31:";

void expect_colours(const std::string &seen, const std::string &want)
{
  EXPECT_EQ(want, seen.substr(0, want.size()));
  EXPECT_EQ(":*.mid=00;36:", seen.substr(seen.size() - 13));
  EXPECT_EQ(std::string::npos, seen.find("di=01:"));  // the vt100 section
}

// Each file of the listing fixture with the colour that the shipped
// database and the database of today's format give it (nullptr: not
// checked, such as ls's own default for a kind the database leaves out).
struct fixture_file {
  const char *name;
  const char *shipped;
  const char *today;
};

const fixture_file fixture_files[] = {
    {"adir", "01;34", "01;34"},          {"link", "01;36", "01;36"},
    {"orphan", "01;31;40", nullptr},     {"pipe", "33;40", nullptr},
    {"prog", "01;32", "01;32"},          {"pack.tar", "01;31", "01;31"},
    {"setuid", "01;37;41", "01;31;47"},  {"setgid", "01;30;43", "01;32;47"},
    {"capable", "01;30;41", "01;33;47"}, {"tmp", "01;30;42", "01;34;47"},
    {"public", "01;34;42", "01;35;47"},  {"sticky", "01;37;44", "01;36;47"},
    {"linked", nullptr, "04;36"},        {"linked2", nullptr, "04;36"},
};

// Whether GNU ls here colours files by their capabilities (it does only
// when built with libcap).
bool ls_shows_capabilities(const std::string &file)
{
  ts_command command;
  command.path = "/usr/bin/ls";
  command.argv = {"ls", "--color=always", file};
  command.env = {{"LS_COLORS", "ca=01;33;47:"}};
  return ts_run(command).out.find("\033[01;33;47m") != std::string::npos;
}

// A listing fixture of every kind that the colours tell apart; returns
// false when "capable" could not be given a capability.
bool make_fixture(const std::string &fix)
{
  mkdir(fix.c_str(), 0755);
  mkdir((fix + "/adir").c_str(), 0755);
  EXPECT_EQ(0, symlink("adir", (fix + "/link").c_str()));
  EXPECT_EQ(0, symlink("nowhere", (fix + "/orphan").c_str()));
  EXPECT_EQ(0, mkfifo((fix + "/pipe").c_str(), 0644));
  write_file(fix + "/prog", "#!/bin/sh\n", 0755);
  write_file(fix + "/pack.tar", "", 0644);
  write_file(fix + "/setuid", "", 04644);
  write_file(fix + "/setgid", "", 02644);
  write_file(fix + "/linked", "", 0644);
  EXPECT_EQ(0, link((fix + "/linked").c_str(), (fix + "/linked2").c_str()));
  const struct {
    const char *name;
    mode_t mode;
  } dirs[] = {{"tmp", 01777}, {"public", 0777}, {"sticky", 01755}};
  for (const auto &d : dirs) {
    std::string p = fix + "/" + d.name;
    EXPECT_EQ(0, mkdir(p.c_str(), 0755));
    EXPECT_EQ(0, chmod(p.c_str(), d.mode));
  }
  write_file(fix + "/capable", "", 0644);
  ts_command setcap;
  setcap.path = "/sbin/setcap";
  setcap.argv = {"setcap", "cap_net_raw+ep", fix + "/capable"};
  ts_result r = ts_run(setcap);
  if (r.status != 0 && ts_under_ci())
    ADD_FAILURE() << "required under CI: setcap (libcap2-bin, root): " << r.err;
  return r.status == 0;
}

// The listing of each definition in the output of a session whose commands
// wrote "@@run-NAME" before each.
std::string listing_of(const std::string &out, const char *command)
{
  std::string mark = std::string("@@run-") + command + "\n";
  size_t at = out.find(mark);
  if (at == std::string::npos) return std::string();
  at += mark.size();
  return out.substr(at, out.find("@@run-", at) - at);
}

const char *const definitions[] = {"ls", "dir", "vdir", "d", "v"};

// The listing fixture, made in fix; returns whether its "capable" file
// shows its capability colour here (it has one, and GNU ls shows them).
bool make_listing_fixture(const std::string &fix)
{
  return make_fixture(fix) && ls_shows_capabilities(fix + "/capable");
}

// Commands that list the fixture through each definition, ls_args first,
// each listing marked for listing_of.
std::string run_each_definition(const std::string &ls_args)
{
  std::string cmds;
  for (const char *c : definitions)
    cmds += std::string("echo @@run-") + c + "\n" + c + " " + ls_args + "fix\n";
  return cmds;
}

// GNU ls, reached through each definition in session r, had nothing to
// say about LS_COLORS and showed every file of the fixture in the colour
// that the field colour of fixture_files gives it (the capable file only
// when caps_shown).
void expect_listings(const ts_result &r, const char *fixture_file::*colour,
                     bool caps_shown)
{
  EXPECT_FALSE(r.timed_out);
  for (const char *word : {"LS_COLORS", "unrecognized", "unparsable"})
    EXPECT_EQ(std::string::npos, r.err.find(word)) << r.err;
  for (const char *c : definitions) {
    SCOPED_TRACE(c);
    std::string listing = listing_of(r.out, c);
    ASSERT_NE("", listing) << r.out << r.err;
    for (const fixture_file &f : fixture_files) {
      if (f.*colour == nullptr) continue;
      if (std::string(f.name) == "capable" && !caps_shown) continue;
      EXPECT_NE(std::string::npos,
                listing.find(std::string("\033[") + f.*colour + "m" + f.name))
          << f.name << "\n"
          << listing;
    }
  }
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
  expect_colours(got[0].substr(10), colours_seen(kinds_colours));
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
// fixture as the shipped database says, and has nothing to say about
// LS_COLORS.
TEST_P(Shells, GnuLsColoursTheKinds)
{
  bool caps_shown = make_listing_fixture(root + "/fix");
  ts_result r =
      session(database(""), "", "/usr/bin:/bin", run_each_definition(""));
  expect_listings(r, &fixture_file::shipped, caps_shown);
}

// A database in today's format (no COLOR line, terminal patterns, a
// COLORTERM line, the kinds of today's ls): each shell holds the LS_COLORS
// and LS_OPTIONS it says, whether the terminal name matches a pattern or
// only COLORTERM is set, and GNU ls shows each kind in its colour.
TEST_P(Shells, TodaysDatabaseColoursTheNewKinds)
{
  const std::string today = ts_read_file(TINT_TESTDATA "/today.db");
  ASSERT_NE("", today);
  const std::string colours =
      "rs=0:di=01;34:ln=01;36:ex=01;32:mh=04;36:su=01;31;47:sg=01;32;47:"
      "ca=01;33;47:tw=01;34;47:ow=01;35;47:st=01;36;47:do=01;35:"
      "*.tar=01;31:";
  const struct {
    const char *name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string colours;
  } terminals[] = {
      {"pattern", {{"TERM", "xterm-256color"}}, colours},
      {"COLORTERM", {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, colours},
      {"a class", {{"TERM", "vt100"}, {"COLORTERM", ""}}, "di=01:"},
      {"no match", {{"TERM", "dumb"}}, ""},
  };
  for (const auto &t : terminals) {
    SCOPED_TRACE(t.name);
    ts_result r = session(today, "", "/usr/bin:/bin", show_variables(), t.env);
    std::vector<std::string> got = marked(r.out);
    ASSERT_EQ(2u, got.size()) << r.out << r.err;
    EXPECT_EQ("LS_COLORS=" + colours_seen(t.colours), got[0]);
    // No COLOR line, but a COLORTERM line: colour when ls writes to a
    // terminal.
    EXPECT_EQ("LS_OPTIONS=" + options_seen(" --color=auto"), got[1]);
  }

  bool caps_shown = make_listing_fixture(root + "/fix");
  if (!caps_shown)
    std::cout << "note: the capability colour is checked in LS_COLORS only "
                 "(GNU ls here shows no capabilities, or none could be set)\n";
  // The output is no terminal: colour is asked for outright, after
  // LS_OPTIONS.
  ts_result r = session(today, "", "/usr/bin:/bin",
                        run_each_definition("--color=always "),
                        {{"TERM", "xterm-256color"}});
  expect_listings(r, &fixture_file::today, caps_shown);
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
      ";touch CANARY !! a!b \"x %self\n"
      "NORMAL 00';touch CANARY;'\n"
      ".a$(touch$IFS\\CANARY) 01\n"
      ".b`touch$IFS\\CANARY` 01\n"
      "*c!d 01;32\n"
      "*!! 01\n"
      ".e 01'\"$(touch CANARY)\"'\n"
      ".f a\\'b\n"
      ".g{x,y} 01\n"
      ".h\\\\' 01\\\\\\\\';touch CANARY;'\n"
      "DIR 01;34 ;touch CANARY\n";
  const char *colours =
      "no=00';touch CANARY;':*.a$(touch$IFS\\CANARY)=01:"
      "*.b`touch$IFS\\CANARY`=01:"
      "*c!d=01;32:*!!=01:*.e=01'\"$(touch CANARY)\"':*.f=a\\'b:";
  // The C shells would expand the braces: there the entry is refused.
  const char *braces = GetParam().kind == C_SHELL ? "" : "*.g{x,y}=01:";
  std::string odd = root +
                    "/it's a dir;touch CANARY;$(touch CANARY)`touch "
                    "CANARY`!x\\'\\";
  mkdir(odd.c_str(), 0755);
  write_file(odd + "/ls", stub, 0755);
  ts_result r = session(db, "", odd + ":/usr/bin:/bin",
                        show_variables() + "ls X\ndir X\n");
  EXPECT_FALSE(r.timed_out);
  std::vector<std::string> got = marked(r.out);
  ASSERT_EQ(4u, got.size()) << r.out << r.err;
  EXPECT_EQ("LS_COLORS=" + colours_seen(std::string(colours) + braces +
                                        "*.h\\\\'=01\\\\\\\\';touch CANARY;':"
                                        "di=01;34 ;touch CANARY:"),
            got[0]);
  EXPECT_EQ("LS_OPTIONS=" +
                options_seen(" --color=always -F ';touch CANARY;' $(touch "
                             "CANARY) `touch CANARY` ;touch CANARY !! a!b \"x "
                             "%self"),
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
