/*
 * Writes bytes as a JSON string by walking them one UTF-8 sequence at a time. The validator's
 * result steers the writer: 0 escapes a single byte and moves on by one, any other length is
 * copied whole unless the character needs an escape.
 */
#include "json.h"

// Needs n of at least 1, since s[0] is read before n is looked at.
size_t json_utf8_length(const unsigned char *s, size_t n)
{
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    // After 0xe0 or 0xf0, a smaller second byte would be an overlong form.
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    // Keeps the value at or below U+10FFFF.
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (n < len || s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < len; i++)
    if ((s[i] & 0xc0) != 0x80) return 0;
  return len;
}

void json_put_string(FILE *out, const char *s, size_t n)
{
  const auto *b = reinterpret_cast<const unsigned char *>(s);
  putc('"', out);
  for (size_t i = 0; i < n;) {
    unsigned char c = b[i];
    size_t len = json_utf8_length(b + i, n - i);
    if (len == 0) {
      fprintf(out, "\\udc%02x", c);
      i++;
    } else if (c == '"' || c == '\\') {
      putc('\\', out);
      putc(c, out);
      i++;
    } else if (c < 0x20) {
      switch (c) {
        case '\n':
          fputs("\\n", out);
          break;
        case '\t':
          fputs("\\t", out);
          break;
        case '\r':
          fputs("\\r", out);
          break;
        default:
          fprintf(out, "\\u%04x", c);
          break;
      }
      i++;
    } else {
      fwrite(b + i, 1, len, out);
      i += len;
    }
  }
  putc('"', out);
}
