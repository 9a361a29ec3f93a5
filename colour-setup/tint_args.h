// The command line and the choice of shell syntax: the settings every later
// step of tintsetup reads.
#ifndef COLOUR_SETUP_TINT_ARGS_H
#define COLOUR_SETUP_TINT_ARGS_H

#include <stdio.h>

#include <string>

enum tint_mode {
  TINT_NO_MODE,
  TINT_BOURNE,  // sh, ash
  TINT_CSHELL,  // csh, tcsh
  TINT_KORN,    // bash, ksh
  TINT_ZSHELL,  // zsh
  TINT_FISH,    // fish
};

enum tint_colour { TINT_NEVER, TINT_ALWAYS, TINT_AUTO };

// Room of the options text (and of the line buffer), terminating NUL
// included.
constexpr size_t TINT_LINE_MAX = 2048;

struct tint_settings {
  tint_mode mode = TINT_NO_MODE;
  tint_colour colour = TINT_NEVER;
  bool s_switch = false;  // colour only when a TERM line matches
  bool p_switch = false;  // plain listing-command names, no PATH search
  // Each applicable OPTIONS value with a blank in front; never longer than
  // TINT_LINE_MAX - 1 characters.
  std::string options;
  const char *db_name = nullptr;  // database named on the command line
};

struct tint_shell {
  const char *name;
  tint_mode mode;
};

// The shell names in the order they are compared.
extern const tint_shell shell_table[8];

enum tint_args_result { TINT_ARGS_GO_ON, TINT_ARGS_VERSION, TINT_ARGS_FAIL };

// Reads argv[1..argc-1] into *s.  TINT_ARGS_VERSION: the version line has
// been appended to *out and the run ends with status 0.  TINT_ARGS_FAIL: an
// unknown option letter has been reported on err; status 1.  argv entries
// stay owned by the caller (db_name points into them).
tint_args_result tint_parse_args(int argc, char *const *argv, const char *prog,
                                 tint_settings *s, std::string *out, FILE *err);

// Returns the mode of the shell that shell, the value of SHELL (null when
// unset), names; returns TINT_NO_MODE after a message on err when the
// shell is missing or unknown.
tint_mode detect_shell(const char *shell, const char *prog, FILE *err);

#endif
