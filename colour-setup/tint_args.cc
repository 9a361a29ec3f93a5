/*
 * Turns option letters and a database name into settings, and maps the last path component of a
 * SHELL value to a mode. Failures are reported on err and by return value, leaving the exit to the
 * caller.
 */
#include "tint_args.h"

#include <string.h>

// Names are compared whole, so "bash" does not match "sh". The size must equal the number of rows:
// a spare row would hand strcmp a null name.
const tint_shell shell_table[8] = {
    {"sh", TINT_BOURNE},   {"ash", TINT_BOURNE}, {"csh", TINT_CSHELL},
    {"tcsh", TINT_CSHELL}, {"bash", TINT_KORN},  {"ksh", TINT_KORN},
    {"zsh", TINT_ZSHELL},  {"fish", TINT_FISH},
};

// Applies one option letter; false for a letter outside the table.
static bool apply_letter(char c, tint_settings *s)
{
  // A later mode letter replaces an earlier one: -sz ends as zsh.
  switch (c) {
    case 'P':
      s->p_switch = true;
      return true;
    case 'S':
      s->s_switch = true;
      return true;
    case 'a':
    case 's':
      s->mode = TINT_BOURNE;
      return true;
    case 'c':
    case 't':
      s->mode = TINT_CSHELL;
      return true;
    case 'b':
    case 'k':
      s->mode = TINT_KORN;
      return true;
    case 'z':
      s->mode = TINT_ZSHELL;
      return true;
    case 'f':
      s->mode = TINT_FISH;
      return true;
    default:
      return false;
  }
}

tint_args_result tint_parse_args(int argc, char *const *argv, const char *prog,
                                 tint_settings *s, std::string *out, FILE *err)
{
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // Names and options may mix, and the last name wins. A lone "-" does nothing.
    if (arg[0] != '-') {
      s->db_name = arg;
      continue;
    }
    for (const char *p = arg + 1; *p != '\0'; p++) {
      // Stops at once: -vq gives the version, but -qv fails on q first.
      if (*p == 'v') {
        out->append("For Kelvane-3.16 with hueshift patch 3.12.0.3\n");
        return TINT_ARGS_VERSION;
      }
      if (!apply_letter(*p, s)) {
        fprintf(err, "%s: Unknown option -%c\n", prog, *p);
        return TINT_ARGS_FAIL;
      }
    }
  }
  return TINT_ARGS_GO_ON;
}

tint_mode detect_shell(const char *shell, const char *prog, FILE *err)
{
  if (shell == nullptr || shell[0] == '\0') {
    fprintf(err, "%s: No SHELL variable, and no mode option specified\n", prog);
    return TINT_NO_MODE;
  }
  const char *slash = strrchr(shell, '/');
  const char *base = slash != nullptr ? slash + 1 : shell;
  for (const tint_shell &row : shell_table)
    if (strcmp(base, row.name) == 0) return row.mode;
  fprintf(err, "%s: Unknown shell `%s'\n", prog, base);
  return TINT_NO_MODE;
}
