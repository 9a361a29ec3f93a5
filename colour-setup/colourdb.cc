/*
 * Reads a colour database line by line, appending LS_COLORS entries to one output string and
 * gathering options, colour and switch settings on the side. tint_read_database passes each piece
 * from fgets to tint_treat_line, which splits it, updates the section state and then hands the
 * value to the helper for its keyword. The section and the saw_ flags live in the tint_reader and
 * carry over between calls, so lines must be treated in file order with one reader. Entry text is
 * first escaped for ls and then quoted for the shell.
 */
#include "colourdb.h"

#include <errno.h>
#include <fnmatch.h>
#include <string.h>
#include <strings.h>

#include "shellcode.h"

const tint_keyword keyword_table[32] = {
    {"NORMAL", "no"},
    {"NORM", "no"},
    {"FILE", "fi"},
    {"DIR", "di"},
    {"LNK", "ln"},
    {"LINK", "ln"},
    {"SYMLINK", "ln"},
    {"ORPHAN", "or"},
    {"MISSING", "mi"},
    {"FIFO", "pi"},
    {"PIPE", "pi"},
    {"SOCK", "so"},
    {"BLK", "bd"},
    {"BLOCK", "bd"},
    {"CHR", "cd"},
    {"CHAR", "cd"},
    {"EXEC", "ex"},
    {"LEFT", "lc"},
    {"LEFTCODE", "lc"},
    {"RIGHT", "rc"},
    {"RIGHTCODE", "rc"},
    {"END", "ec"},
    {"ENDCODE", "ec"},
    // Kinds of today's GNU ls: the reset sequence, files with several
    // links or with capabilities, directories by their sticky and
    // other-writable bits, set-user-ID and set-group-ID files, doors.
    {"RESET", "rs"},
    {"MULTIHARDLINK", "mh"},
    {"CAPABILITY", "ca"},
    {"STICKY_OTHER_WRITABLE", "tw"},
    {"OTHER_WRITABLE", "ow"},
    {"STICKY", "st"},
    {"SETUID", "su"},
    {"SETGID", "sg"},
    {"DOOR", "do"},
};

static bool same_word(std::string_view a, const char *b)
{
  // The lengths must agree first, so a mere prefix such as "DI" does not match "DIR"; the bounded
  // compare is needed because a view has no terminating null.
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

const char *tint_keyword_code(std::string_view keyword)
{
  for (const tint_keyword &row : keyword_table)
    if (same_word(keyword, row.keyword)) return row.code;
  return nullptr;
}

// The POSIX locale's white space, whatever locale the user runs.
static bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

tint_split split_line(std::string_view line)
{
  tint_split s;
  size_t i = 0, n = line.size();
  while (i < n && is_space(line[i])) i++;
  // Both views are still empty here, which tint_treat_line takes as a line to skip.
  if (i == n || line[i] == '#') return s;
  size_t k = i;
  while (i < n && !is_space(line[i])) i++;
  s.keyword = line.substr(k, i - k);
  while (i < n && is_space(line[i])) i++;
  if (i == n || line[i] == '#') return s;
  // The value starts at a non-blank, so trimming from the end stops there at the latest. Blanks
  // inside the value are kept.
  size_t v = i;
  while (i < n && line[i] != '#') i++;
  while (i > v && is_space(line[i - 1])) i--;
  s.value = line.substr(v, i - v);
  return s;
}

void emit_escaped(std::string *out, tint_mode mode, std::string_view text,
                  char terminator)
{
  std::string e;
  // True while the next ':' or '=' still needs a backslash. In "a\\=b" with two backslashes it
  // goes false, then true again, so the '=' gets one of its own.
  bool flag = true;
  for (char c : text) {
    if (c == ':' || c == '=') {
      if (flag) e.push_back('\\');
      flag = true;
    } else if (c == '\\' || c == '^') {
      flag = !flag;
    } else {
      flag = true;
    }
    e.push_back(c);
  }
  // Added after the loop so that the separator itself stays unescaped.
  e.push_back(terminator);
  tint_put_data(out, mode, e);
}

static void append_options(tint_reader *r, std::string_view value)
{
  std::string &opts = r->settings->options;
  // The options text has a fixed room; a value that does not fit is
  // refused whole rather than cut.
  if (opts.size() + 1 + value.size() > TINT_LINE_MAX - 1) {
    fprintf(r->err, "%s: OPTIONS text full, ignoring `%.*s'\n", r->prog,
            static_cast<int>(value.size()), value.data());
    return;
  }
  opts.push_back(' ');
  opts.append(value);
}

static void set_colour(tint_reader *r, std::string_view value)
{
  // Only the first character counts, and its case matters. An unknown value leaves the earlier
  // setting in place.
  char c = value.empty() ? '\0' : value[0];
  if (c == 'a' || c == '1' || c == 'y')
    r->settings->colour = TINT_ALWAYS;
  else if (c == '0' || c == 'n')
    r->settings->colour = TINT_NEVER;
  else if (c == 't')
    r->settings->colour = TINT_AUTO;
  else
    fprintf(r->err, "%s: Unknown COLOR option `%.*s'\n", r->prog,
            static_cast<int>(value.size()), value.data());
}

static void check_eightbit(tint_reader *r, std::string_view value)
{
  // An accepted value changes nothing; the line is only checked.
  char c = value.empty() ? '\0' : value[0];
  if (c == '0' || c == '1' || c == 'n' || c == 'y') return;
  fprintf(r->err, "%s: Unknown EIGHTBIT option `%.*s'\n", r->prog,
          static_cast<int>(value.size()), value.data());
}

bool tint_section_matches(std::string_view value, const char *name)
{
  if (value.find_first_of("*?[") == std::string_view::npos)
    return value == name;
  std::string pattern(value);
  return fnmatch(pattern.c_str(), name, 0) == 0;
}

void tint_treat_line(tint_reader *r, std::string *out, std::string_view line)
{
  tint_split s = split_line(line);
  // Blank and comment lines leave before the section is touched, so they do not split a run of
  // headers.
  if (s.keyword.empty()) return;
  bool term = same_word(s.keyword, "TERM");
  bool colorterm = !term && same_word(s.keyword, "COLORTERM");
  // TERM and COLORTERM lines alike head sections, and a run of them is one
  // header.
  if (term || colorterm) {
    if (colorterm) r->saw_colorterm = true;
    // One match is enough for a whole run: a later header that does not match leaves
    // TINT_MATCHING_RUN as it is.
    if (tint_section_matches(s.value, term ? r->term : r->colorterm)) {
      r->section = TINT_MATCHING_RUN;
      r->settings->s_switch = false;
    } else if (r->section != TINT_MATCHING_RUN) {
      r->section = TINT_FOREIGN;
    }
    return;
  }
  // Noted before the foreign-section return, because a COLOR line in any section switches off the
  // automatic setting in tint_read_database.
  if (same_word(s.keyword, "COLOR")) r->saw_color = true;
  // The first line that is no header ends the run, so that the next header can start a foreign
  // section.
  if (r->section == TINT_MATCHING_RUN) r->section = TINT_MATCHING;
  if (r->section == TINT_FOREIGN) return;
  tint_mode mode = r->settings->mode;
  bool pattern = s.keyword[0] == '.' || s.keyword[0] == '*';
  bool options = !pattern && same_word(s.keyword, "OPTIONS");
  const char *code =
      pattern || options ? nullptr : tint_keyword_code(s.keyword);
  // COLOR, EIGHTBIT and unknown keywords are let through, since their values never reach the shell
  // text.
  if ((pattern || options || code != nullptr) && mode == TINT_CSHELL &&
      !(tint_cshell_safe(s.keyword) && tint_cshell_safe(s.value))) {
    fprintf(r->err, "%s: Entry the C shell would alter, ignored: %.*s\n",
            r->prog, static_cast<int>(s.keyword.size()), s.keyword.data());
    return;
  }
  if (s.keyword[0] == '.') {
    tint_put_data(out, mode, "*");
    emit_escaped(out, mode, s.keyword, '=');
    emit_escaped(out, mode, s.value, ':');
  } else if (s.keyword[0] == '*') {
    emit_escaped(out, mode, s.keyword, '=');
    emit_escaped(out, mode, s.value, ':');
  } else if (options) {
    append_options(r, s.value);
  } else if (same_word(s.keyword, "COLOR")) {
    set_colour(r, s.value);
  } else if (same_word(s.keyword, "EIGHTBIT")) {
    check_eightbit(r, s.value);
  } else if (code != nullptr) {
    // The code comes from keyword_table, not from the database, so it needs no escaping or
    // quoting.
    out->append(code);
    out->push_back('=');
    emit_escaped(out, mode, s.value, ':');
  } else {
    fprintf(r->err, "%s: Unknown keyword %.*s\n", r->prog,
            static_cast<int>(s.keyword.size()), s.keyword.data());
  }
}

int tint_read_database(tint_reader *r, std::string *out, FILE *db)
{
  char line[TINT_LINE_MAX];
  while (fgets(line, sizeof line, db) != nullptr) tint_treat_line(r, out, line);
  // fgets returns null at the end and on an error alike; ferror tells them apart.
  if (ferror(db)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  // Decided only after the last line, as a COLOR line may follow the COLORTERM line.
  if (r->saw_colorterm && !r->saw_color) r->settings->colour = TINT_AUTO;
  return 0;
}
