// A whole run with any environment: SHELL, HOME, TERM, COLORTERM and PATH
// from the input, each unset or any text.  The databases and the listing
// commands sit in a scratch folder, which a leading '@' in HOME or in a
// PATH entry names, so that the fuzzer finds them.
//
// Input: a byte whose bits 0-4 say which of the five variables are set
// and bit 5 whether -P is given, then the five texts, each ended by a
// zero byte (the last may end with the input).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "scratch.h"
#include "tintsetup.h"

namespace {

std::string scratch;
const char *const ls_dirs[] = {"/bin", "/b!n", "/b\nn"};

void remove_scratch()
{
  ts_scratch_remove(scratch);
}

void put_file(const std::string &path, const char *text, mode_t mode)
{
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) __builtin_trap();
  fputs(text, f);
  fclose(f);
  chmod(path.c_str(), mode);
}

// The folder's databases: the user's, with sections for two terminals
// and a colour terminal, and the system's.  And three folders with an ls:
// a plain one, one the C shell would alter ('!'), one with a newline.
void make_scratch()
{
  scratch = ts_scratch_make("tint_env_fuzz.");
  if (scratch.empty()) __builtin_trap();
  put_file(scratch + "/.dir_colors",
           "COLOR tty\nOPTIONS -F -T 0\nTERM xterm*\nTERM linux\n"
           "NORMAL 00\nDIR 01;34\n.tar 01;31\nCOLORTERM ?*\nLINK 38;5;44\n"
           "TERM vt100\nEIGHTBIT yes\nDIR 01;33\n",
           0644);
  put_file(scratch + "/system", "TERM dumb\nDIR 01\nCOLOR all\n", 0644);
  for (const char *dir : ls_dirs) {
    std::string d = scratch + dir;
    mkdir(d.c_str(), 0755);
    put_file(d + "/ls", "#!/bin/sh\n", 0755);
  }
  atexit(remove_scratch);
}

// '@' at the start of text, and after each ':' in a PATH, is the scratch
// folder.
std::string expand(const std::string &text, bool path)
{
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    bool start = i == 0 || (path && text[i - 1] == ':');
    if (start && text[i] == '@')
      out += scratch;
    else
      out += text[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0) return 0;
  if (scratch.empty()) make_scratch();
  std::string field[5];
  size_t at = 1;
  for (int i = 0; i < 5 && at < size; i++) {
    while (at < size && data[at] != 0) field[i] += (char)data[at++];
    at++;
  }
  field[1] = expand(field[1], false);
  field[4] = expand(field[4], true);
  const char *value[5];
  for (int i = 0; i < 5; i++)
    value[i] = (data[0] >> i & 1) != 0 ? field[i].c_str() : nullptr;
  tint_env env;
  env.shell = value[0];
  env.home = value[1];
  env.term = value[2];
  env.colorterm = value[3];
  env.path = value[4];
  std::string system = scratch + "/system";
  env.system_db = system.c_str();

  char prog[] = "tintsetup", p_switch[] = "-P";
  char *argv[] = {prog, p_switch, nullptr};
  int argc = (data[0] & 0x20) != 0 ? 2 : 1;
  FILE *err = fopen("/dev/null", "w");
  if (err == nullptr) return 0;
  std::string out;
  int status = tint_run(argc, argv, env, &out, err);
  fclose(err);
  if (status != 0 && status != 1) __builtin_trap();
  if (status == 1 && !out.empty()) __builtin_trap();
  // A run that reads a database always sets LS_COLORS.
  if (status == 0 && out.find("LS_COLORS") == std::string::npos)
    __builtin_trap();
  // Never an ls the shell would take apart: one under a newline, or one
  // under a '!' for the C shell.
  if (out.find(scratch + "/b\nn") != std::string::npos) __builtin_trap();
  if (out.rfind("set noglob", 0) == 0 &&
      out.find(scratch + "/b!n") != std::string::npos)
    __builtin_trap();
  return 0;
}
