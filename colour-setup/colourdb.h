// The colour database: its line syntax, its terminal sections and the
// LS_COLORS entries it turns into.
#ifndef COLOUR_SETUP_COLOURDB_H
#define COLOUR_SETUP_COLOURDB_H

#include <stdio.h>

#include <string>
#include <string_view>

#include "tint_args.h"

struct tint_keyword {
  const char *keyword;
  const char *code;
};

// The file-kind keywords in the order they are searched: the classic 23,
// then the kinds GNU ls has learnt since.
extern const tint_keyword keyword_table[32];

// Returns the code of a file-kind keyword (case ignored); returns null
// when it is none.
const char *tint_keyword_code(std::string_view keyword);

struct tint_split {
  std::string_view keyword;  // empty: the line has no entry
  std::string_view value;
};

// Splits a line as read (newline included when there was one) into keyword
// and value; both are views into line.  '#' starts a comment at the start
// of the line or anywhere in the value; blanks around the value are dropped.
tint_split split_line(std::string_view line);

// Appends text with each ':' and '=' that is not already escaped (by an odd
// run of '\\' or '^' before it) preceded by a backslash, then the
// terminator; the result goes through tint_put_data for mode.
void emit_escaped(std::string *out, tint_mode mode, std::string_view text,
                  char terminator);

enum tint_section { TINT_OPEN, TINT_MATCHING_RUN, TINT_MATCHING, TINT_FOREIGN };

struct tint_reader {
  tint_settings *settings;
  const char *term;            // the terminal name ("none" when TERM is unset)
  const char *colorterm = "";  // COLORTERM ("" when unset)
  const char *prog;
  FILE *err;
  tint_section section = TINT_OPEN;
  bool saw_color = false;      // a COLOR line, in any section
  bool saw_colorterm = false;  // a COLORTERM line
};

// Returns whether the value of a TERM or COLORTERM line names the text: a
// value holding '*', '?' or '[' is a shell pattern (fnmatch), any other
// must equal it.
bool tint_section_matches(std::string_view value, const char *name);

// Treats one line: TERM and COLORTERM section headers, LS_COLORS entries
// (appended to *out), OPTIONS, COLOR and EIGHTBIT.  Problems are reported
// on r->err and never stop the run.
void tint_treat_line(tint_reader *r, std::string *out, std::string_view line);

// Reads the database to its end in lines of at most TINT_LINE_MAX - 1
// characters, treating each.  A database with a COLORTERM line and no
// COLOR line is in today's format, whose colour setting is auto.  Returns
// 0, or -1 with errno set on a read error.
int tint_read_database(tint_reader *r, std::string *out, FILE *db);

#endif
