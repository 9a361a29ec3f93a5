// Outside input of the daemon: the datagram text and the mailbox bytes.
// Whatever they hold, parsing must stay in bounds and the terminal must
// never get a byte that could start a control sequence.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "notice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  char text[100];
  size_t n = size < 99 ? size : 99;
  memcpy(text, data, n);
  text[n] = '\0';
  const char *user;
  long offset;
  if (notice_parse(text, &user, &offset) == 0 && strlen(user) >= n + 1) abort();

  if (size == 0) return 0;
  FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
  char *out = nullptr;
  size_t out_len = 0;
  FILE *tty = open_memstream(&out, &out_len);
  if (in == nullptr || tty == nullptr) abort();
  notice_copy_excerpt(in, tty, "\r\n");
  fclose(in);
  fclose(tty);
  for (size_t i = 0; i < out_len; i++) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80 || (c < 0x20 && !(c >= 0x09 && c <= 0x0d))) abort();
  }
  free(out);
  return 0;
}
