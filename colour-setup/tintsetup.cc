/*
 * Turns one command line and environment into shell code, and writes finished text to a stream.
 * tint_run settles the arguments, then the mode, then the database, and builds the code in a local
 * string that reaches *out only after the last step that can fail. The reader works on the same
 * settings object that tint_close is given afterwards, so reading must come first.
 */
#include "tintsetup.h"

#include <errno.h>
#include <string.h>

#include "colourdb.h"
#include "shellcode.h"
#include "tint_args.h"

// Opens the database named on the command line, or the user's, or the
// system's.  Returns nullptr after the error report.
static FILE *open_database(const tint_settings &s, const tint_env &env,
                           const char *prog, FILE *err)
{
  FILE *db = nullptr;
  if (s.db_name != nullptr) {
    db = fopen(s.db_name, "r");
  } else {
    if (env.home != nullptr && env.home[0] != '\0') {
      std::string user = std::string(env.home) + "/.dir_colors";
      db = fopen(user.c_str(), "r");
    }
    // Reached without a usable HOME or when the user's file did not open; a named database never
    // falls back to this one.
    if (db == nullptr) db = fopen(env.system_db, "r");
  }
  if (db == nullptr) fprintf(err, "%s: %s\n", prog, strerror(errno));
  return db;
}

int tint_run(int argc, char *const *argv, const tint_env &env, std::string *out,
             FILE *err)
{
  const char *prog = argc > 0 ? argv[0] : "tintsetup";
  tint_settings s;
  switch (tint_parse_args(argc, argv, prog, &s, out, err)) {
    case TINT_ARGS_VERSION:
      return 0;
    case TINT_ARGS_FAIL:
      return 1;
    case TINT_ARGS_GO_ON:
      break;
  }
  if (s.mode == TINT_NO_MODE) {
    s.mode = detect_shell(env.shell, prog, err);
    if (s.mode == TINT_NO_MODE) return 1;
  }
  FILE *db = open_database(s, env, prog, err);
  if (db == nullptr) return 1;

  tint_reader r;
  r.settings = &s;
  r.term = env.term != nullptr && env.term[0] != '\0' ? env.term : "none";
  r.colorterm = env.colorterm != nullptr ? env.colorterm : "";
  r.prog = prog;
  r.err = err;
  std::string code = s.mode == TINT_CSHELL ? "set noglob;\nsetenv LS_COLORS ':"
                     : s.mode == TINT_FISH ? "set -gx LS_COLORS '"
                                           : "LS_COLORS='";
  int rc = tint_read_database(&r, &code, db);
  // fclose may change errno, so the reader's value is saved for the report below.
  int read_errno = errno;
  fclose(db);
  // Half a database would be evaluated as if it were the whole.
  if (rc != 0) {
    fprintf(err, "%s: %s\n", prog, strerror(read_errno));
    return 1;
  }
  std::string ls_path;
  if (!s.p_switch) ls_path = tint_find_ls(env.path, s.mode, prog, err);
  tint_close(&code, s, ls_path);
  out->append(code);
  return 0;
}

int tint_write_out(FILE *f, const std::string &text, const char *prog,
                   FILE *err)
{
  // Cleared so that an old error is not reported as this one; if the failure sets none, EIO is
  // used.
  errno = 0;
  size_t put = fwrite(text.data(), 1, text.size(), f);
  if (fflush(f) == 0 && put == text.size() && !ferror(f)) return 0;
  int e = errno != 0 ? errno : EIO;
  fprintf(err, "%s: write error: %s\n", prog, strerror(e));
  return -1;
}
