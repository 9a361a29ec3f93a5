/*
 * Checks the shell-code writer on strings alone, with no shell started. Quoting is compared mode
 * by mode, the PATH search runs over real scratch directories, and the closing text is compared
 * first whole and then in fragments for awkward input. The closing tests build their settings by
 * hand, so they depend on neither the option parser nor a database. Expected texts are C literals,
 * so each backslash of the shell text appears doubled.
 */
#include "shellcode.h"

#include <gtest/gtest.h>

#include <string>

#include "tint_testutil.h"

namespace {

TEST(Quoting, DataAndWords)
{
  // data belongs inside a quote the caller has already opened, while word stands alone. That is
  // why an empty text gives empty data but '' as a word: without the quotes the argument would
  // vanish. Quoting depends on the mode too: %self is quoted for fish and left bare for zsh.
  static const struct {
    tint_mode mode;
    const char *text, *data, *word;
  } cases[] = {
      {TINT_BOURNE, "/bin/ls", "/bin/ls", "/bin/ls"},
      {TINT_ZSHELL, "--sort=size", "--sort=size", "--sort=size"},
      {TINT_ZSHELL, "=ls", "=ls", "'=ls'"},
      {TINT_KORN, "a b", "a b", "'a b'"},
      {TINT_KORN, "it's", "it'\\''s", "'it'\\''s'"},
      {TINT_CSHELL, "it's", "it'\\''s", "'it'\\''s'"},
      {TINT_KORN, "a!b", "a!b", "'a!b'"},
      {TINT_CSHELL, "a!b", "a'\\!'b", "'a'\\!'b'"},
      {TINT_BOURNE, "$(x)`y`;~*", "$(x)`y`;~*", "'$(x)`y`;~*'"},
      {TINT_BOURNE, "", "", "''"},
      // fish reads \\ and \' inside single quotes, and nothing else.
      {TINT_FISH, "it's", "it\\'s", "'it\\'s'"},
      {TINT_FISH, "a\\b", "a\\\\b", "'a\\\\b'"},
      {TINT_FISH, "\\'", "\\\\\\'", "'\\\\\\''"},
      {TINT_FISH, "a!b$(x)", "a!b$(x)", "'a!b$(x)'"},
      {TINT_FISH, "%self", "%self", "'%self'"},
      {TINT_ZSHELL, "%self", "%self", "%self"},
      {TINT_FISH, "--sort=size", "--sort=size", "--sort=size"},
  };
  // A '~' inside a word and a lone '}' pass; the rows below fail on a '~' at the start, after a
  // space and after a tab, and on any '{', even in an empty pair.
  EXPECT_TRUE(tint_cshell_safe("*.a~=01 x}~"));
  EXPECT_FALSE(tint_cshell_safe("~x"));
  EXPECT_FALSE(tint_cshell_safe("-I ~"));
  EXPECT_FALSE(tint_cshell_safe("-I\t~"));
  EXPECT_FALSE(tint_cshell_safe("01{}"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string data, word;
    tint_put_data(&data, c.mode, c.text);
    tint_put_word(&word, c.mode, c.text);
    EXPECT_EQ(c.data, data);
    EXPECT_EQ(c.word, word);
  }
}

TEST(Closing, ColourOption)
{
  tint_settings s;
  EXPECT_STREQ("--color=never", tint_colour_option(s));
  s.colour = TINT_ALWAYS;
  EXPECT_STREQ("--color=always", tint_colour_option(s));
  s.colour = TINT_AUTO;
  EXPECT_STREQ("--color=auto", tint_colour_option(s));
  // colour is still TINT_AUTO from the step above, so this shows the switch overriding it.
  s.s_switch = true;  // no TERM line matched
  EXPECT_STREQ("--color=never", tint_colour_option(s));
}

// A PATH directory, with an ls of the given mode unless ls_mode < 0.
std::string path_dir(scratch_dir *t, const std::string &name, int ls_mode)
{
  std::string d = t->dir(name);
  if (ls_mode >= 0) t->file(name + "/ls", "", ls_mode);
  return d;
}

TEST(FindLs, WalksAbsoluteEntries)
{
  scratch_dir t;
  std::string none = path_dir(&t, "none", -1);
  // Mode 0644 has no execute bit, so the search must pass this ls over, without a message.
  std::string noexec = path_dir(&t, "noexec", 0644);
  std::string usr = path_dir(&t, "usr", 0755);
  std::string bin = path_dir(&t, "bin", 0755);
  std::string ctl = path_dir(&t, "a\nb", 0755);
  // This path is only text and is never created. It grows by two characters at a time to 2050 or
  // 2051, just past TINT_LINE_MAX, and the search must still go on quietly to the next entry.
  std::string deep = t.root;
  while (deep.size() < 2050) deep += "/x";
  std::string brace = path_dir(&t, "a{b,c}", 0755);
  std::string tilde = path_dir(&t, "a ~b", 0755);
  // In the first row the relative "bin" and the empty entry are skipped, and the trailing slash of
  // usr is not doubled in the result. The brace directory is accepted for Bourne but refused for
  // the C shell, where each refused directory gets its own message.
  struct {
    std::string path;
    tint_mode mode;
    std::string found, err;
  } cases[] = {
      {"bin::" + usr + "/:" + bin, TINT_KORN, usr + "/ls", ""},
      {none + ":" + noexec + ":" + bin, TINT_KORN, bin + "/ls", ""},
      {"usr:./bin:" + none, TINT_KORN, "", ""},
      {"", TINT_KORN, "", ""},
      {":::", TINT_KORN, "", ""},
      {ctl + ":" + bin, TINT_KORN, bin + "/ls",
       "tintsetup: Skipping PATH directory with a control character\n"},
      {deep + ":" + bin, TINT_KORN, bin + "/ls", ""},
      {brace + ":" + bin, TINT_BOURNE, brace + "/ls", ""},
      {brace + ":" + tilde + ":" + bin, TINT_CSHELL, bin + "/ls",
       "tintsetup: Skipping PATH directory the C shell would alter\n"
       "tintsetup: Skipping PATH directory the C shell would alter\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh capture for each row keeps one row's messages out of the next comparison.
    ts_capture err;
    EXPECT_EQ(c.found,
              tint_find_ls(c.path.c_str(), c.mode, "tintsetup", err.f));
    EXPECT_EQ(c.err, err.text());
  }
  ts_capture err;
  EXPECT_EQ("", tint_find_ls(nullptr, TINT_KORN, "tintsetup", err.f));
}

// options must start with a blank, as tint_settings keeps it. The result starts with the quote
// that ends LS_COLORS, because the opening half is not written here.
std::string close_with(tint_mode mode, tint_colour colour,
                       const std::string &options, const std::string &ls)
{
  tint_settings s;
  s.mode = mode;
  s.colour = colour;
  s.options = options;
  std::string out;
  tint_close(&out, s, ls);
  return out;
}

TEST(Closing, TemplatesByteForByte)
{
  // exec runs the program and not the function of the same name, which would otherwise call
  // itself; the parentheses keep exec from replacing the user's shell.
  EXPECT_EQ(
      "';\nexport LS_COLORS;\nLS_OPTIONS=' --color=auto -F';\n"
      "export LS_OPTIONS;\nls () { ( exec ls $LS_OPTIONS \"$@\" ) };\n"
      "dir () { ( exec dir $LS_OPTIONS \"$@\" ) };\n"
      "vdir () { ( exec vdir $LS_OPTIONS \"$@\" ) };\n"
      "d () { dir \"$@\" ; };\nv () { vdir \"$@\" ; };\n",
      close_with(TINT_BOURNE, TINT_AUTO, " -F", ""));
  // With a path, dir and vdir also run that ls, and --format supplies their layout.
  EXPECT_EQ(
      "';\nexport LS_COLORS;\nLS_OPTIONS=' --color=never';\n"
      "ls () { /bin/ls $LS_OPTIONS \"$@\" ; };\n"
      "dir () { /bin/ls $LS_OPTIONS --format=vertical \"$@\" ; };\n"
      "vdir () { /bin/ls $LS_OPTIONS --format=long \"$@\" ; };\n"
      "d () { dir \"$@\" ; };\nv () { vdir \"$@\" ; };\n",
      close_with(TINT_BOURNE, TINT_NEVER, "", "/bin/ls"));
  EXPECT_EQ(
      "';\nsetenv LS_OPTIONS ' --color=always -F';\n"
      "alias ls 'ls $LS_OPTIONS';\nalias dir 'dir $LS_OPTIONS';\n"
      "alias vdir 'vdir $LS_OPTIONS';\nalias d dir;\nalias v vdir;\n"
      "unset noglob;\n",
      close_with(TINT_CSHELL, TINT_ALWAYS, " -F", ""));
  EXPECT_EQ(
      "';\nsetenv LS_OPTIONS ' --color=auto';\n"
      "alias ls '/usr/bin/ls $LS_OPTIONS';\n"
      "alias dir '/usr/bin/ls $LS_OPTIONS --format=vertical';\n"
      "alias vdir '/usr/bin/ls $LS_OPTIONS --format=long';\n"
      "alias d dir;\nalias v vdir;\nunset noglob;\n",
      close_with(TINT_CSHELL, TINT_AUTO, "", "/usr/bin/ls"));
  // An alias is not expanded again within its own text, so ls can name itself here.
  EXPECT_EQ(
      "';\nexport LS_COLORS;\nLS_OPTIONS=' --color=auto -F';\n"
      "export LS_OPTIONS;\nalias ls='ls $LS_OPTIONS';\n"
      "alias dir='dir $LS_OPTIONS';\nalias vdir='vdir $LS_OPTIONS';\n"
      "alias d=dir;\nalias v=vdir;\n",
      close_with(TINT_KORN, TINT_AUTO, " -F", ""));
  EXPECT_EQ(
      "';\nexport LS_COLORS;\nLS_OPTIONS=' --color=never';\n"
      "export LS_OPTIONS;\nalias ls='/bin/ls $LS_OPTIONS';\n"
      "alias dir='/bin/ls $LS_OPTIONS --format=vertical';\n"
      "alias vdir='/bin/ls $LS_OPTIONS --format=long';\n"
      "alias d=dir;\nalias v=vdir;\n",
      close_with(TINT_KORN, TINT_NEVER, "", "/bin/ls"));
  // zsh does not split an unquoted variable into words, so the options go into an array; the
  // leading blank falls harmlessly inside the parenthesis.
  EXPECT_EQ(
      "';\nexport LS_COLORS;\nLS_OPTIONS=( --color=never);\n"
      "export LS_OPTIONS;\nalias ls='ls $LS_OPTIONS';\n"
      "alias dir='dir $LS_OPTIONS';\nalias vdir='vdir $LS_OPTIONS';\n"
      "alias d=dir;\nalias v=vdir;\n",
      close_with(TINT_ZSHELL, TINT_NEVER, "", ""));
  EXPECT_EQ(
      "';\nexport LS_COLORS;\nLS_OPTIONS=( --color=auto -F -T 0 --sort=size);\n"
      "export LS_OPTIONS;\nalias ls='/bin/ls $LS_OPTIONS';\n"
      "alias dir='/bin/ls $LS_OPTIONS --format=vertical';\n"
      "alias vdir='/bin/ls $LS_OPTIONS --format=long';\n"
      "alias d=dir;\nalias v=vdir;\n",
      close_with(TINT_ZSHELL, TINT_AUTO, " -F -T 0 --sort=size", "/bin/ls"));
  // "command" bypasses functions, so ls does not call itself. The options form a list, one element
  // each.
  EXPECT_EQ(
      "';\nset -gx LS_OPTIONS --color=auto -F;\n"
      "function ls; command ls $LS_OPTIONS $argv; end;\n"
      "function dir; command dir $LS_OPTIONS $argv; end;\n"
      "function vdir; command vdir $LS_OPTIONS $argv; end;\n"
      "function d; dir $argv; end;\nfunction v; vdir $argv; end;\n",
      close_with(TINT_FISH, TINT_AUTO, " -F", ""));
  EXPECT_EQ(
      "';\nset -gx LS_OPTIONS --color=never;\n"
      "function ls; /usr/bin/ls $LS_OPTIONS $argv; end;\n"
      "function dir; /usr/bin/ls $LS_OPTIONS --format=vertical $argv; end;\n"
      "function vdir; /usr/bin/ls $LS_OPTIONS --format=long $argv; end;\n"
      "function d; dir $argv; end;\nfunction v; vdir $argv; end;\n",
      close_with(TINT_FISH, TINT_NEVER, "", "/usr/bin/ls"));
}

// Outside text in the closing: OPTIONS values and the path of ls.
TEST(Closing, OutsideTextIsQuoted)
{
  const std::string ls = "/tmp/it's a/ls";
  std::string b = close_with(TINT_BOURNE, TINT_NEVER, " a'b", ls);
  EXPECT_NE(std::string::npos,
            b.find("LS_OPTIONS=' --color=never a'\\''b';\n"));
  EXPECT_NE(std::string::npos,
            b.find("ls () { '/tmp/it'\\''s a/ls' $LS_OPTIONS \"$@\" ; };\n"));
  std::string k = close_with(TINT_KORN, TINT_NEVER, "", ls);
  // The path is quoted twice: as a word for when the alias runs, then as data for the alias
  // definition. The quote in "it's" first becomes '\'' and then each of those three quotes is
  // escaped again while the backslash stays, giving 13 characters.
  EXPECT_NE(std::string::npos,
            k.find("alias ls=''\\''/tmp/it'\\''\\'\\'''\\''s a/ls'\\'' "
                   "$LS_OPTIONS';\n"));
  std::string c = close_with(TINT_CSHELL, TINT_NEVER, " x!y", "/a!b/ls");
  EXPECT_NE(std::string::npos,
            c.find("setenv LS_OPTIONS ' --color=never x'\\!'y';\n"));
  // The '!' also passes through both layers: \! from the first becomes \'\!' in the second.
  EXPECT_NE(std::string::npos,
            c.find("alias ls ''\\''/a'\\''\\'\\!''\\''b/ls'\\'' "
                   "$LS_OPTIONS';\n"));
  std::string f = close_with(TINT_FISH, TINT_NEVER, " -F $(x) a'b\tc\\d",
                             "/tmp/it's a\\/ls");
  // List options are quoted word by word, so -F stays bare and the tab between the last two words
  // survives as a separator.
  EXPECT_NE(std::string::npos,
            f.find("set -gx LS_OPTIONS --color=never -F '$(x)' 'a\\'b'\t"
                   "'c\\\\d';\n"));
  EXPECT_NE(std::string::npos,
            f.find("function ls; '/tmp/it\\'s a\\\\/ls' $LS_OPTIONS $argv; "
                   "end;\n"));
  std::string z =
      close_with(TINT_ZSHELL, TINT_NEVER, " -F $(x) =ls *\t-T 0 a'b", "");
  // '=ls' and '*' are quoted because zsh would otherwise expand them while building the array.
  EXPECT_NE(std::string::npos,
            z.find("LS_OPTIONS=( --color=never -F '$(x)' '=ls' '*'\t-T 0 "
                   "'a'\\''b');\n"));
}

}  // namespace
