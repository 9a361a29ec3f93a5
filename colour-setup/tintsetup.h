// tintsetup as a library: one run from command line and environment to the
// shell code, with the environment and the file paths passed in.
#ifndef COLOUR_SETUP_TINTSETUP_H
#define COLOUR_SETUP_TINTSETUP_H

#include <stdio.h>

#include <string>

// The environment of one run; null for an unset variable.
struct tint_env {
  const char *home = nullptr;
  const char *shell = nullptr;
  const char *term = nullptr;
  const char *colorterm = nullptr;
  const char *path = nullptr;
  const char *system_db = "/etc/DIR_COLORS";  // the database of last resort
};

// Runs the program: appends the whole shell code (or the version line) to
// *out and returns the exit status, 0 or 1.  Messages go to err, prefixed
// with argv[0].  When the status is 1, *out is left empty.
int tint_run(int argc, char *const *argv, const tint_env &env, std::string *out,
             FILE *err);

// Writes text to f and flushes it.  Returns 0, or -1 after reporting the
// failure on err with the program name.
int tint_write_out(FILE *f, const std::string &text, const char *prog,
                   FILE *err);

#endif
