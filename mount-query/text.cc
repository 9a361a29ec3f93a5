/*
 * Walks the bytes once and picks by lead byte whether to pass a sequence or spell it out. The raw
 * and hex steps write, count and advance p together, so the count is the same with out null.
 */
#include "text.h"

size_t text_put(FILE *out, const char *s, size_t n, bool visible)
{
  if (!visible) {
    if (out != nullptr) fwrite(s, 1, n, out);
    return n;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  const unsigned char *end = p + n;
  size_t shown = 0;
  auto raw = [&](size_t len) {
    if (out != nullptr) fwrite(p, 1, len, out);
    shown += len;
    p += len;
  };
  auto hex = [&](size_t len) {
    for (size_t k = 0; k < len; k++) {
      if (out != nullptr) fprintf(out, "\\x%02x", p[k]);
      shown += 4;
    }
    p += len;
  };
  auto tail = [&](size_t len) {  // len continuation bytes after p[0]
    // Bytes missing at the end make the lead byte stand alone: in a final e2 82, e2 goes out raw
    // and 82 is then shown as \x82.
    if (static_cast<size_t>(end - p) <= len) return false;
    for (size_t k = 1; k <= len; k++)
      if ((p[k] & 0xc0) != 0x80) return false;
    return true;
  };
  while (p < end) {
    unsigned c = *p;
    size_t more = c >= 0xc2 && c <= 0xdf   ? 1
                  : c >= 0xe0 && c <= 0xef ? 2
                  : c >= 0xf0 && c <= 0xf4 ? 3
                                           : 0;
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))
      hex(1);
    else if (c < 0x80)
      raw(1);
    else if (more == 0 || !tail(more))
      raw(1);  // a byte of another encoding: no control there
    else if (c == 0xc2 && p[1] <= 0x9f)
      hex(2);  // U+0080 to U+009F
    else
      raw(1 + more);
  }
  return shown;
}
