#include "shellcode.h"

#include <string.h>
#include <unistd.h>

void tint_put_data(std::string *out, tint_mode mode, std::string_view text)
{
  for (char c : text) {
    if (mode == TINT_FISH && (c == '\'' || c == '\\')) {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\'') {
      out->append("'\\''");
    } else if (c == '!' && mode == TINT_CSHELL) {
      out->append("'\\!'");
    } else {
      out->push_back(c);
    }
  }
}

bool tint_cshell_safe(std::string_view text)
{
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '{') return false;
    if (text[i] == '~' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t'))
      return false;
  }
  return true;
}

// Characters no shell family expands, splits on or treats as syntax, in any
// position of a word; '=' too, except first (zsh expands "=name"), and '%'
// except in fish (which expands "%self").
static bool word_is_plain(std::string_view text, tint_mode mode)
{
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9'))
      continue;
    if (c == '%' && mode == TINT_FISH) return false;
    if (strchr("_./,:@%+-", c) != nullptr && c != '\0') continue;
    if (c == '=' && i > 0) continue;
    return false;
  }
  return true;
}

void tint_put_word(std::string *out, tint_mode mode, std::string_view text)
{
  if (word_is_plain(text, mode)) {
    out->append(text);
    return;
  }
  out->push_back('\'');
  tint_put_data(out, mode, text);
  out->push_back('\'');
}

const char *tint_colour_option(const tint_settings &s)
{
  tint_colour c = s.s_switch ? TINT_NEVER : s.colour;
  switch (c) {
    case TINT_ALWAYS:
      return "--color=always";
    case TINT_AUTO:
      return "--color=auto";
    case TINT_NEVER:
      break;
  }
  return "--color=never";
}

static bool has_control(std::string_view text)
{
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string tint_find_ls(const char *path, tint_mode mode, const char *prog,
                         FILE *err)
{
  if (path == nullptr) return std::string();
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t end = rest.find(':');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view()
                                         : rest.substr(end + 1);
    // Relative entries (the current directory included) are never searched.
    if (entry.empty() || entry[0] != '/') continue;
    std::string cand(entry);
    if (cand.back() != '/') cand.push_back('/');
    cand.append("ls");
    // The candidate lives in the line buffer; an entry too long for it is
    // passed over.
    if (cand.size() + 1 > TINT_LINE_MAX) continue;
    if (access(cand.c_str(), X_OK) != 0) continue;
    if (has_control(cand)) {
      fprintf(err, "%s: Skipping PATH directory with a control character\n",
              prog);
      continue;
    }
    if (mode == TINT_CSHELL && !tint_cshell_safe(cand)) {
      fprintf(err, "%s: Skipping PATH directory the C shell would alter\n",
              prog);
      continue;
    }
    return cand;
  }
  return std::string();
}

namespace {

struct closing {
  const char *no_ls;
  const char *with_ls;
};

// By mode: Bourne, C-shell, Korn, Z-shell, fish.
constexpr closing closings[] = {
    {"';\nexport LS_COLORS;\nLS_OPTIONS='%s %s%s';\nexport LS_OPTIONS;\n"
     "ls () { ( exec ls $LS_OPTIONS \"$@\" ) };\n"
     "dir () { ( exec dir $LS_OPTIONS \"$@\" ) };\n"
     "vdir () { ( exec vdir $LS_OPTIONS \"$@\" ) };\n"
     "d () { dir \"$@\" ; };\nv () { vdir \"$@\" ; };\n",
     "';\nexport LS_COLORS;\nLS_OPTIONS='%s %s%s';\n"
     "ls () { %s $LS_OPTIONS \"$@\" ; };\n"
     "dir () { %s $LS_OPTIONS --format=vertical \"$@\" ; };\n"
     "vdir () { %s $LS_OPTIONS --format=long \"$@\" ; };\n"
     "d () { dir \"$@\" ; };\nv () { vdir \"$@\" ; };\n"},
    {"';\nsetenv LS_OPTIONS '%s %s%s';\nalias ls 'ls $LS_OPTIONS';\n"
     "alias dir 'dir $LS_OPTIONS';\nalias vdir 'vdir $LS_OPTIONS';\n"
     "alias d dir;\nalias v vdir;\nunset noglob;\n",
     "';\nsetenv LS_OPTIONS '%s %s%s';\nalias ls '%s $LS_OPTIONS';\n"
     "alias dir '%s $LS_OPTIONS --format=vertical';\n"
     "alias vdir '%s $LS_OPTIONS --format=long';\n"
     "alias d dir;\nalias v vdir;\nunset noglob;\n"},
    {"';\nexport LS_COLORS;\nLS_OPTIONS='%s %s%s';\nexport LS_OPTIONS;\n"
     "alias ls='ls $LS_OPTIONS';\nalias dir='dir $LS_OPTIONS';\n"
     "alias vdir='vdir $LS_OPTIONS';\nalias d=dir;\nalias v=vdir;\n",
     "';\nexport LS_COLORS;\nLS_OPTIONS='%s %s%s';\nexport LS_OPTIONS;\n"
     "alias ls='%s $LS_OPTIONS';\n"
     "alias dir='%s $LS_OPTIONS --format=vertical';\n"
     "alias vdir='%s $LS_OPTIONS --format=long';\n"
     "alias d=dir;\nalias v=vdir;\n"},
    {"';\nexport LS_COLORS;\nLS_OPTIONS=(%s %s%s);\nexport LS_OPTIONS;\n"
     "alias ls='ls $LS_OPTIONS';\nalias dir='dir $LS_OPTIONS';\n"
     "alias vdir='vdir $LS_OPTIONS';\nalias d=dir;\nalias v=vdir;\n",
     "';\nexport LS_COLORS;\nLS_OPTIONS=(%s %s%s);\nexport LS_OPTIONS;\n"
     "alias ls='%s $LS_OPTIONS';\n"
     "alias dir='%s $LS_OPTIONS --format=vertical';\n"
     "alias vdir='%s $LS_OPTIONS --format=long';\n"
     "alias d=dir;\nalias v=vdir;\n"},
    // In fish, functions that pass $argv on stand in for the aliases;
    // "command" keeps the function ls from calling itself.
    {"';\nset -gx LS_OPTIONS%s %s%s;\n"
     "function ls; command ls $LS_OPTIONS $argv; end;\n"
     "function dir; command dir $LS_OPTIONS $argv; end;\n"
     "function vdir; command vdir $LS_OPTIONS $argv; end;\n"
     "function d; dir $argv; end;\nfunction v; vdir $argv; end;\n",
     "';\nset -gx LS_OPTIONS%s %s%s;\n"
     "function ls; %s $LS_OPTIONS $argv; end;\n"
     "function dir; %s $LS_OPTIONS --format=vertical $argv; end;\n"
     "function vdir; %s $LS_OPTIONS --format=long $argv; end;\n"
     "function d; dir $argv; end;\nfunction v; vdir $argv; end;\n"},
};

// Fills each "%s" of the template with the next of the ready-quoted texts.
void fill(std::string *out, const char *tmpl, const std::string *args,
          size_t nargs)
{
  size_t next = 0;
  for (const char *p = tmpl; *p != '\0'; p++) {
    if (p[0] == '%' && p[1] == 's' && next < nargs) {
      out->append(args[next++]);
      p++;
      continue;
    }
    out->push_back(*p);
  }
}

// The options text for zsh and fish, where it stands unquoted in a list:
// each blank-separated value stays a word of its own, and each word is
// data.
std::string list_options(const std::string &options, tint_mode mode)
{
  std::string q;
  size_t i = 0;
  while (i < options.size()) {
    char c = options[i];
    if (c == ' ' || c == '\t') {
      q.push_back(c);
      i++;
      continue;
    }
    size_t end = options.find_first_of(" \t", i);
    if (end == std::string::npos) end = options.size();
    tint_put_word(&q, mode, std::string_view(options).substr(i, end - i));
    i = end;
  }
  return q;
}

}  // namespace

void tint_close(std::string *out, const tint_settings &s,
                const std::string &ls_path)
{
  const closing &c = closings[s.mode == TINT_CSHELL   ? 1
                              : s.mode == TINT_KORN   ? 2
                              : s.mode == TINT_ZSHELL ? 3
                              : s.mode == TINT_FISH   ? 4
                                                      : 0];
  std::string args[6];
  args[1] = tint_colour_option(s);
  if (s.mode == TINT_ZSHELL || s.mode == TINT_FISH)
    args[2] = list_options(s.options, s.mode);
  else
    tint_put_data(&args[2], s.mode, s.options);
  if (ls_path.empty()) {
    fill(out, c.no_ls, args, 3);
    return;
  }
  // In Bourne mode and fish the path is a command word of a function body;
  // in the other modes it is a word of an alias text, itself inside single
  // quotes.
  std::string word;
  tint_put_word(&word, s.mode, ls_path);
  if (s.mode == TINT_BOURNE || s.mode == TINT_FISH) {
    args[3] = word;
  } else {
    tint_put_data(&args[3], s.mode, word);
  }
  args[4] = args[5] = args[3];
  fill(out, c.with_ls, args, 6);
}
