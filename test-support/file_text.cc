/*
 * Moves whole files to and from a string in binary mode, so that zero bytes and newlines pass
 * unchanged.
 */
#include "file_text.h"

#include <stdio.h>

std::string ts_read_file(const std::string &path)
{
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

int ts_write_file(const std::string &path, const std::string &text)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  size_t n = fwrite(text.data(), 1, text.size(), f);
  // fclose writes out what is still buffered, so an error may show only there.
  return fclose(f) == 0 && n == text.size() ? 0 : -1;
}
