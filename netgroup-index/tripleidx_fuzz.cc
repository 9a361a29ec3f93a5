// The line reader and the expansion on arbitrary input: a netgroup file
// through the whole program, in both modes, printed to nowhere.
#include <stdint.h>
#include <stdio.h>

#include <initializer_list>

#include "tripleidx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  FILE *null = fopen("/dev/null", "w");
  for (tripleidx_field field : {TRIPLEIDX_USERS, TRIPLEIDX_HOSTS}) {
    FILE *in = tmpfile();
    fwrite(data, 1, size, in);
    rewind(in);
    tripleidx_state *s = tripleidx_create();
    tripleidx_index(s, field, in, null, "tripleidx");
    fclose(in);
    tripleidx_release(s);
  }
  fclose(null);
  return 0;
}
