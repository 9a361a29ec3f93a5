// Fuzzes the database reader: any bytes as a database, read for each shell
// family, with the first byte choosing the mode (bits 0, 1 and 3) and the
// S switch (bit 2); then the closing text for what it gathered.
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "colourdb.h"
#include "shellcode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0) return 0;
  static const tint_mode modes[] = {TINT_BOURNE, TINT_CSHELL, TINT_KORN,
                                    TINT_ZSHELL};
  tint_settings s;
  s.mode = (data[0] & 8) != 0 ? TINT_FISH : modes[data[0] & 3];
  s.s_switch = (data[0] & 4) != 0;
  FILE *err = fopen("/dev/null", "w");
  tint_reader r;
  r.settings = &s;
  r.term = "xterm";
  r.colorterm = "truecolor";
  r.prog = "tintsetup";
  r.err = err;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  FILE *db = fmemopen(text.data(), text.size(), "r");
  std::string out;
  if (db != nullptr) {
    tint_read_database(&r, &out, db);
    fclose(db);
  }
  if (s.options.size() >= TINT_LINE_MAX) __builtin_trap();
  // The closing quotes the options text the reader gathered.
  tint_close(&out, s, "");
  tint_close(&out, s, "/usr/bin/ls");
  fclose(err);
  return 0;
}
