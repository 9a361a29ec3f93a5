/*
 * Checks the database reader at three levels: splitting a line, escaping an entry, and translating
 * whole databases held in memory. Most database tests go through translate, which builds fresh
 * settings and a fresh reader for each run and returns everything the run changed, so no state
 * leaks from one case to the next. The tables give each case its input and the exact output
 * expected, down to the message text, so rewording a message in the reader means changing the
 * tables too.
 */
#include "colourdb.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "tint_testutil.h"

namespace {

// The cases pair lines with and without a newline, since the last line of a database may lack one,
// and set a '#' inside a keyword, where it is kept, against one inside a value, where it cuts.
TEST(SplitLine, KeywordValueAndComments)
{
  static const struct {
    const char *line, *keyword, *value;
  } cases[] = {
      {"DIR 01;34\n", "DIR", "01;34"},
      {"  \t.tar\t 01;31 \r\n", ".tar", "01;31"},
      {"OPTIONS -F # classify\n", "OPTIONS", "-F"},
      {"OPTIONS -F  -T 0\n", "OPTIONS", "-F  -T 0"},
      {"# a comment\n", "", ""},
      {"   \n", "", ""},
      {"", "", ""},
      {"DIR\n", "DIR", ""},
      {"DIR", "DIR", ""},  // a last line without newline
      {"DIR   # nothing\n", "DIR", ""},
      {"DIR#x 01\n", "DIR#x", "01"},  // no comment inside a keyword
      {"DIR 01#34\n", "DIR", "01"},
      {"TERM xterm\v\f\n", "TERM", "xterm"},
  };
  for (const auto &c : cases) {
    // Names the failing input in the report, as all cases share the same expectations.
    SCOPED_TRACE(c.line);
    tint_split s = split_line(c.line);
    // One side is a C string and the other a view; the comparison is by content, so a null keyword
    // pointer must not appear in the table.
    EXPECT_EQ(c.keyword, s.keyword);
    EXPECT_EQ(c.value, s.value);
  }
}

// The C++ literals double each backslash: the third case is the text a, two backslashes, =b. The
// two cancel out, so the '=' gains a third backslash.
TEST(EmitEscaped, OddRunsCountAsEscaped)
{
  static const struct {
    const char *text, *out;
  } cases[] = {
      {"a=b", "a\\=b;"}, {"a\\=b", "a\\=b;"}, {"a\\\\=b", "a\\\\\\=b;"},
      {"a^=b", "a^=b;"}, {"^^:", "^^\\:;"},   {"\\a:", "\\a\\:;"},
      {":=", "\\:\\=;"}, {"", ";"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    // With ';' as the terminator, the end of the text stands out from the ':' characters under
    // test. Bourne mode leaves backslashes as they are, so the expected text shows the escaping
    // alone.
    emit_escaped(&out, TINT_BOURNE, c.text, ';');
    EXPECT_EQ(c.out, out);
  }
}

// Everything one run can change, copied out so that it outlives the settings and the capture
// inside translate.
struct translation {
  std::string code, options, err;
  tint_colour colour;
  bool s_switch;
};

// Runs one database through a new reader. The term must not be null, since the reader compares it
// with each TERM value; callers pass "none" for an unset terminal.
translation translate(const std::string &db, const char *term, tint_mode mode,
                      bool s_switch, const char *colorterm = "")
{
  // The colour is not set here, so cases without a COLOR or COLORTERM line expect the initial
  // value of tint_settings, TINT_NEVER.
  tint_settings s;
  s.mode = mode;
  s.s_switch = s_switch;
  ts_capture err;
  tint_reader r;
  r.settings = &s;
  r.term = term;
  r.colorterm = colorterm;
  r.prog = "tintsetup";
  r.err = err.f;
  translation t;
  // fmemopen wants a pointer to non-const, but a stream opened with "r" only reads, so the
  // caller's string is not changed.
  FILE *f = fmemopen(const_cast<char *>(db.data()), db.size(), "r");
  // An EXPECT and not an ASSERT, because a fatal assertion can only stand in a function that
  // returns void.
  EXPECT_EQ(0, tint_read_database(&r, &t.code, f));
  fclose(f);
  t.options = s.options;
  t.err = err.text();
  t.colour = s.colour;
  t.s_switch = s.s_switch;
  return t;
}

// COLOR and OPTIONS stand before the first TERM line and so hold for every terminal; each of the
// two sections then gives DIR a colour of its own, which shows which one was used.
const char example_db[] =
    "COLOR tty\nOPTIONS -F\nTERM xterm\nNORMAL 00\nDIR 01;34\n"
    ".tar 01;31\nTERM vt100\nDIR 01;33\n";

// The classic format, with TERM values matched exactly. The s_in and s_out columns are the S
// switch before and after: only a matching header clears it, so it stays set when no section fits,
// even if entries before the first header were used.
TEST(Database, Translations)
{
  static const struct {
    const char *name;
    // A std::string and not a pointer, because translate takes its length for the stream.
    std::string db;
    const char *term;
    bool s_in;
    const char *code;
    tint_colour colour;
    const char *options;
    bool s_out;
    const char *err;
  } cases[] = {
      {"example, xterm", example_db, "xterm", false,
       "no=00:di=01;34:*.tar=01;31:", TINT_AUTO, " -F", false, ""},
      {"example, vt100", example_db, "vt100", false, "di=01;33:", TINT_AUTO,
       " -F", false, ""},
      {"example, other terminal", example_db, "linux", true, "", TINT_AUTO,
       " -F", true, ""},
      {"no TERM lines", "DIR 01\nLINK 02\n", "xterm", false,
       "di=01:ln=02:", TINT_NEVER, "", false, ""},
      {"TERM unset reads none", "TERM none\nDIR 01\nTERM xterm\nDIR 02\n",
       "none", false, "di=01:", TINT_NEVER, "", false, ""},
      {"a run of TERM lines is one header",
       "TERM vt100\nTERM xterm\nDIR 01\nTERM linux\nDIR 02\n", "vt100", false,
       "di=01:", TINT_NEVER, "", false, ""},
      {"second of the run matches",
       "TERM vt100\nTERM xterm\nDIR 01\nTERM linux\nDIR 02\n", "xterm", false,
       "di=01:", TINT_NEVER, "", false, ""},
      {"entries before the first TERM apply to all",
       "FILE 00\nTERM xterm\nDIR 01\n", "linux", false, "fi=00:", TINT_NEVER,
       "", false, ""},
      {"a foreign header after a matching section",
       "TERM xterm\nDIR 01\nTERM vt100\nDIR 02\nTERM xterm\nLINK 03\n", "xterm",
       false, "di=01:ln=03:", TINT_NEVER, "", false, ""},
      {"TERM value case matters, keyword case not",
       "term XTERM\nDIR 01\nTeRm xterm\nLINK 02\n", "xterm", false,
       "ln=02:", TINT_NEVER, "", false, ""},
      {"keywords in lower case", "dir 01;34\n.TAR 01;31\n*core 01\n", "none",
       false, "di=01;34:*.TAR=01;31:*core=01:", TINT_NEVER, "", false, ""},
      {"empty values", "DIR\n.gz\n", "none", false, "di=:*.gz=:", TINT_NEVER,
       "", false, ""},
      {"escaping of keys and values", ".a=b x:y\n*c\\=d e=f\n", "none", false,
       "*.a\\=b=x\\:y:*c\\=d=e\\=f:", TINT_NEVER, "", false, ""},
      {"every row of the keyword table",
       "NORMAL 1\nNORM 2\nFILE 3\nDIR 4\nLNK 5\nLINK 6\nSYMLINK 7\n"
       "ORPHAN 8\nMISSING 9\nFIFO 10\nPIPE 11\nSOCK 12\nBLK 13\nBLOCK 14\n"
       "CHR 15\nCHAR 16\nEXEC 17\nLEFT 18\nLEFTCODE 19\nRIGHT 20\n"
       "RIGHTCODE 21\nEND 22\nENDCODE 23\n",
       "none", false,
       "no=1:no=2:fi=3:di=4:ln=5:ln=6:ln=7:or=8:mi=9:pi=10:pi=11:so=12:"
       "bd=13:bd=14:cd=15:cd=16:ex=17:lc=18:lc=19:rc=20:rc=21:ec=22:ec=23:",
       TINT_NEVER, "", false, ""},
      {"the kinds of today's ls",
       "RESET 0\nMULTIHARDLINK 44;37\nCAPABILITY 30;41\n"
       "STICKY_OTHER_WRITABLE 30;42\nOTHER_WRITABLE 34;42\nSTICKY 37;44\n"
       "SETUID 37;41\nSETGID 30;43\nDOOR 01;35\nsticky 1\nHARDLINK 2\n",
       "none", false,
       "rs=0:mh=44;37:ca=30;41:tw=30;42:ow=34;42:st=37;44:su=37;41:sg=30;43:"
       "do=01;35:st=1:",
       TINT_NEVER, "", false, "tintsetup: Unknown keyword HARDLINK\n"},
      {"COLOR yes", "COLOR yes\n", "none", false, "", TINT_ALWAYS, "", false,
       ""},
      {"COLOR settings in turn", "COLOR all\nCOLOR none\nCOLOR 1\n", "none",
       false, "", TINT_ALWAYS, "", false, ""},
      {"COLOR 0 after tty", "COLOR tty\ncolor 0\n", "none", false, "",
       TINT_NEVER, "", false, ""},
      {"COLOR Yes is unknown", "COLOR tty\nCOLOR Yes\n", "none", false, "",
       TINT_AUTO, "", false, "tintsetup: Unknown COLOR option `Yes'\n"},
      {"COLOR without value", "COLOR\n", "none", false, "", TINT_NEVER, "",
       false, "tintsetup: Unknown COLOR option `'\n"},
      {"EIGHTBIT", "EIGHTBIT yes\nEIGHTBIT 0\neightbit maybe\n", "none", false,
       "", TINT_NEVER, "", false,
       "tintsetup: Unknown EIGHTBIT option `maybe'\n"},
      {"unknown keyword goes on", "BOGUS 1\nDIR 01\n", "none", false,
       "di=01:", TINT_NEVER, "", false, "tintsetup: Unknown keyword BOGUS\n"},
      {"OPTIONS lines add up", "OPTIONS -F # classify\noptions -T 0\n", "none",
       false, "", TINT_NEVER, " -F -T 0", false, ""},
      {"OPTIONS in a foreign section", "TERM xterm\nOPTIONS -F\nCOLOR all\n",
       "linux", false, "", TINT_NEVER, "", false, ""},
      {"S cleared by a matching TERM", "TERM linux\nCOLOR all\n", "linux", true,
       "", TINT_ALWAYS, "", false, ""},
      {"S stays without a match", "COLOR all\nTERM xterm\n", "linux", true, "",
       TINT_ALWAYS, "", true, ""},
      {"last line without newline", "FILE 00\nDIR 01", "none", false,
       "fi=00:di=01:", TINT_NEVER, "", false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Korn mode refuses no entry and rewrites only single quotes, so the expected code is just the
    // translated entries.
    translation t = translate(c.db, c.term, TINT_KORN, c.s_in);
    EXPECT_EQ(c.code, t.code);
    EXPECT_EQ(c.colour, t.colour);
    EXPECT_EQ(c.options, t.options);
    EXPECT_EQ(c.s_out, t.s_switch);
    EXPECT_EQ(c.err, t.err);
  }
}

// Today's databases: TERM values with wildcards are shell patterns, a
// COLORTERM line heads a section like a TERM line, and a COLORTERM line
// without any COLOR line means colour auto.
TEST(Database, TodaysFormat)
{
  // There are no options or message columns: none of these databases holds an OPTIONS line, and
  // each must be read without a complaint.
  static const struct {
    const char *name;
    std::string db;
    const char *term, *colorterm;
    bool s_in;
    const char *code;
    tint_colour colour;
    bool s_out;
  } cases[] = {
      {"pattern with *", "TERM xterm*\nDIR 01\n", "xterm-256color", "", false,
       "di=01:", TINT_NEVER, false},
      {"plain value still exact", "TERM xterm\nDIR 01\n", "xterm-256color", "",
       true, "", TINT_NEVER, true},
      {"pattern with ?", "TERM vt?00\nDIR 01\n", "vt100", "", true,
       "di=01:", TINT_NEVER, false},
      {"pattern with a class", "TERM con[0-9]*x[0-9]*\nDIR 01\n", "con80x25",
       "", false, "di=01:", TINT_NEVER, false},
      {"class that does not match", "TERM con[0-9]*x[0-9]*\nDIR 01\n",
       "console", "", false, "", TINT_NEVER, false},
      {"a pattern matches itself", "TERM *color*\nDIR 01\n", "*color*", "",
       false, "di=01:", TINT_NEVER, false},
      {"* matches none", "TERM *\nDIR 01\n", "none", "", true,
       "di=01:", TINT_NEVER, false},
      {"escaped wildcard", "TERM a\\*\nDIR 01\nTERM b\\*\nLINK 02\n", "a*", "",
       false, "di=01:", TINT_NEVER, false},
      {"COLORTERM set", "COLORTERM ?*\nDIR 01\n", "dumb", "truecolor", true,
       "di=01:", TINT_AUTO, false},
      {"COLORTERM unset counts as empty", "COLORTERM ?*\nDIR 01\n", "dumb", "",
       true, "", TINT_AUTO, true},
      {"empty COLORTERM value matches it unset", "COLORTERM\nDIR 01\n", "dumb",
       "", false, "di=01:", TINT_AUTO, false},
      {"COLORTERM exact", "COLORTERM 24bit\nDIR 01\n", "dumb", "truecolor",
       false, "", TINT_AUTO, false},
      {"TERM and COLORTERM lines are one header",
       "TERM linux\nCOLORTERM ?*\nTERM xterm*\nDIR 01\nTERM vt100\nDIR 02\n",
       "dumb", "truecolor", false, "di=01:", TINT_AUTO, false},
      {"the run matches by its TERM line",
       "TERM linux\nCOLORTERM ?*\nTERM xterm*\nDIR 01\nTERM vt100\nDIR 02\n",
       "xterm-kitty", "", false, "di=01:", TINT_AUTO, false},
      {"a foreign COLORTERM section", "DIR 01\nCOLORTERM truecolor\nDIR 02\n",
       "xterm", "", false, "di=01:", TINT_AUTO, false},
      {"a COLOR line keeps the classic rule",
       "COLORTERM ?*\nCOLOR none\nDIR 01\n", "dumb", "truecolor", false,
       "di=01:", TINT_NEVER, false},
      {"a COLOR line in a foreign section counts too",
       "TERM vt100\nCOLOR all\nCOLORTERM ?*\nDIR 01\n", "xterm", "", false, "",
       TINT_NEVER, false},
      {"COLOR after COLORTERM", "COLORTERM ?*\nDIR 01\nCOLOR all\n", "dumb",
       "x", false, "di=01:", TINT_ALWAYS, false},
      {"no COLORTERM line, no COLOR line", "TERM xterm*\nDIR 01\n", "xterm",
       "x", false, "di=01:", TINT_NEVER, false},
  };
  // Where the expected colour is TINT_AUTO, it comes from the end of the read and not from a line,
  // so it holds even when the COLORTERM section itself did not match.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    translation t = translate(c.db, c.term, TINT_KORN, c.s_in, c.colorterm);
    EXPECT_EQ(c.code, t.code);
    EXPECT_EQ(c.colour, t.colour);
    EXPECT_EQ(c.s_out, t.s_switch);
    EXPECT_EQ("", t.err);
  }
}

// Outside text reaches the shell as data: quotes, and '!' for the C shells,
// are written so that they cannot end the quoting LS_COLORS stands in.
TEST(Database, QuotesInEntriesAreData)
{
  // The keyword is .x'y and the value a!b'c, so both halves of an entry carry a quote.
  const std::string db = ".x'y a!b'c\n";
  // Each quote becomes four characters: close the quoting, a backslash and a quote, open it again.
  // The '!' stays bare here.
  EXPECT_EQ("*.x'\\''y=a!b'\\''c:",
            translate(db, "none", TINT_BOURNE, false).code);
  // The '!' is also moved outside the quotes behind a backslash, since the C shells apply history
  // substitution even within single quotes.
  EXPECT_EQ("*.x'\\''y=a'\\!'b'\\''c:",
            translate(db, "none", TINT_CSHELL, false).code);
}

// The C shells expand braces and a word-leading '~' in backquoted output
// before any quoting applies, so such entries are refused there only.
TEST(Database, CshellRefusesWhatItWouldAlter)
{
  // The brace is tried in a keyword and in a value, and the tilde at the start of a word and
  // inside one. Only .z~ survives in C-shell mode, as its tilde follows a letter.
  const std::string db =
      ".a{b,c} 01\nDIR 01;{34}\nOPTIONS ~/x\n.z~ 02\nCOLOR {a}\n";
  translation c = translate(db, "none", TINT_CSHELL, false);
  EXPECT_EQ("*.z~=02:", c.code);
  EXPECT_EQ("", c.options);
  // A refusal names the keyword alone and not the value. The COLOR line is not refused but fails
  // as an unknown option, because its value never goes to the shell.
  EXPECT_EQ(
      "tintsetup: Entry the C shell would alter, ignored: .a{b,c}\n"
      "tintsetup: Entry the C shell would alter, ignored: DIR\n"
      "tintsetup: Entry the C shell would alter, ignored: OPTIONS\n"
      "tintsetup: Unknown COLOR option `{a}'\n",
      c.err);
  // The same database in Korn mode shows that the entries themselves are well formed and that the
  // refusals depend on the mode.
  translation k = translate(db, "none", TINT_KORN, false);
  EXPECT_EQ("*.a{b,c}=01:di=01;{34}:*.z~=02:", k.code);
  EXPECT_EQ(" ~/x", k.options);
  EXPECT_EQ("tintsetup: Unknown COLOR option `{a}'\n", k.err);
}

// The options text keeps within its room: a value that would overflow it is
// refused whole, with a message, and later short ones still fit.
TEST(Database, OptionsTextNeverOverflows)
{
  // With its leading space the first value takes 2001 characters. The 100 y's would make 2102 and
  // are refused; the 45 z's make exactly 2047, the most allowed; then even the single q is one
  // space and one letter too many.
  std::string big(2000, 'x');
  std::string db = "OPTIONS " + big + "\nOPTIONS " + std::string(100, 'y') +
                   "\nOPTIONS " + std::string(45, 'z') + "\nOPTIONS q\n";
  translation t = translate(db, "none", TINT_KORN, false);
  EXPECT_EQ(" " + big + " " + std::string(45, 'z'), t.options);
  EXPECT_EQ(2047u, t.options.size());
  EXPECT_EQ("tintsetup: OPTIONS text full, ignoring `" + std::string(100, 'y') +
                "'\ntintsetup: OPTIONS text full, ignoring `q'\n",
            t.err);
}

// A line longer than the buffer is read as two lines: the first 2047
// characters, then the rest.
TEST(Database, LongLinesAreReadInPieces)
{
  // The key is 2042 characters with its dot, and the five of " 01;3" fill the first piece to 2047.
  // The second piece is "1 DIR 05", whose first word is now "1", so DIR is read as part of a value
  // and gives no entry.
  std::string key = "." + std::string(2041, 'k');
  std::string db = key + " 01;31 DIR 05\n";  // the cut falls inside "01;31"
  // Guards the arithmetic above: if the cut fell elsewhere, the expectations below would test
  // something different.
  ASSERT_EQ(2047u, (key + " 01;3").size());
  translation t = translate(db, "none", TINT_KORN, false);
  EXPECT_EQ("*" + key + "=01;3:", t.code);
  EXPECT_EQ("tintsetup: Unknown keyword 1\n", t.err);
}

TEST(Database, ReadErrorIsReported)
{
  // On Linux a directory can be opened for reading, but the first read from it fails with EISDIR,
  // which gives a real read error without any special device.
  FILE *dir = fopen(".", "r");
  ASSERT_NE(nullptr, dir);
  tint_settings s;
  s.mode = TINT_KORN;
  ts_capture err;
  tint_reader r;
  // Built by hand because translate expects the read to succeed. The colorterm field keeps its
  // default of an empty string.
  r.settings = &s;
  r.term = "none";
  r.prog = "tintsetup";
  r.err = err.f;
  std::string code;
  EXPECT_EQ(-1, tint_read_database(&r, &code, dir));
  // Checked before fclose, which may itself change errno. The value must be the one from the
  // failed read, as EIO is put in only when errno is zero.
  EXPECT_EQ(EISDIR, errno);
  fclose(dir);
}

}  // namespace
