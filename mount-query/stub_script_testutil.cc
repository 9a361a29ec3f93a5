/*
 * Turns a line-based text script into the settings of a stub server and the XDR bytes of its two
 * lists, mounts and exports. stub_parse splits a line into words and picks the action by the
 * first; list lines append encoded entries to two local buffers through stub_put_u32 and
 * stub_put_string. Only after the last line are the lists closed, replaced by raw bytes if given,
 * and cut short, so those directives may stand anywhere in the script.
 */
#include "stub_script_testutil.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

int hex_digit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lets a word hold blanks or control bytes: "a%20b" becomes "a b". A '%' without two hex digits
// after it stays as it is.
std::string unescape(const std::string &field)
{
  std::string s;
  for (size_t i = 0; i < field.size(); i++) {
    if (field[i] == '%' && i + 2 < field.size() &&
        hex_digit(field[i + 1]) >= 0 && hex_digit(field[i + 2]) >= 0) {
      s += static_cast<char>(hex_digit(field[i + 1]) * 16 +
                             hex_digit(field[i + 2]));
      i += 2;
    } else {
      s += field[i];
    }
  }
  return s;
}

// Joins the words after the directive into bytes. A byte cannot span two words, as each needs an
// even count of digits; no words at all give an empty result and true.
bool hex_bytes(const std::vector<std::string> &f, std::string *to)
{
  to->clear();
  for (size_t k = 1; k < f.size(); k++) {
    const std::string &h = f[k];
    if (h.size() % 2 != 0) return false;
    for (size_t i = 0; i < h.size(); i += 2) {
      int a = hex_digit(h[i]), b = hex_digit(h[i + 1]);
      if (a < 0 || b < 0) return false;
      *to += static_cast<char>(a * 16 + b);
    }
  }
  return true;
}

bool number(const std::string &s, size_t *v)
{
  char *end;
  *v = strtoul(s.c_str(), &end, 10);
  // The empty text needs its own test: strtoul leaves end at its NUL, as after a good number.
  return !s.empty() && *end == '\0';
}

void put_mount(std::string *to, const std::string &host, const std::string &dir)
{
  // The 1 says that an entry follows; stub_parse ends the list with a 0.
  stub_put_u32(to, 1);
  stub_put_string(to, host);
  stub_put_string(to, dir);
}

// The words after a directive, each of them first or second: sets *a and
// *b to whether they name it.  Returns false when another word is there.
bool pick_of_two(const std::vector<std::string> &f, const char *first, bool *a,
                 const char *second, bool *b)
{
  *a = *b = false;
  bool ok = true;
  for (size_t k = 1; k < f.size(); k++) {
    if (f[k] == first)
      *a = true;
    else if (f[k] == second)
      *b = true;
    else
      ok = false;
  }
  return ok;
}

}  // namespace

void stub_put_u32(std::string *to, unsigned long v)
{
  // Big-endian, low 32 bits only: 2049 becomes 00 00 08 01.
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
               static_cast<char>(v >> 8), static_cast<char>(v)};
  to->append(b, 4);
}

void stub_put_string(std::string *to, const std::string &s)
{
  stub_put_u32(to, s.size());
  *to += s;
  // The outer % 4 keeps a length of 8 from getting four bytes of padding; a length of 5 gets
  // three.
  to->append((4 - s.size() % 4) % 4, '\0');
}

void stub_generated_entry(size_t i, size_t hosts, size_t dirs,
                          std::string *host, std::string *dir)
{
  // 7919 is prime, so i * 7919 % hosts visits every host once per run as
  // long as hosts is not a multiple of it.
  size_t h = i * 7919 % hosts;
  // Each further run shifts a host by three directories: with 10 hosts and 4 dirs, host 0 gets
  // directory 0 at i = 0 and 3 at i = 10.
  size_t d = (h + 3 * (i / hosts)) % dirs;
  char buf[64];
  snprintf(buf, sizeof buf, "client%06zu.lab.example.net", h);
  *host = buf;
  snprintf(buf, sizeof buf, "/export/projects/vol%05zu", d);
  *dir = buf;
}

// On -1, settings from earlier lines stay in *script, but its dump and exports are untouched.
int stub_parse(const std::string &text, stub_script *script, std::string *error)
{
  std::istringstream in(text);
  std::string line, dump_raw, export_raw;
  bool have_dump_raw = false, have_export_raw = false;
  size_t dump_cut = 0, export_cut = 0;
  std::string dump, exports;
  int lineno = 0;
  while (std::getline(in, line)) {
    lineno++;
    std::istringstream ls(line);
    std::vector<std::string> f;
    std::string w;
    while (ls >> w) f.push_back(w);
    if (f.empty() || f[0][0] == '#') continue;
    const std::string &d = f[0];
    size_t a = 0, b = 0, c = 0;
    bool ok = true;
    if (d == "transport") {
      ok = pick_of_two(f, "tcp", &script->tcp, "udp", &script->udp);
    } else if (d == "version" && f.size() > 1) {
      ok = pick_of_two(f, "1", &script->v1, "3", &script->v3);
    } else if (d == "family" && f.size() > 1) {
      ok = pick_of_two(f, "inet", &script->inet, "inet6", &script->inet6);
    } else if (d == "silent" && f.size() == 1) {
      script->silent = true;
    } else if (d == "lifetime" && f.size() == 2 && number(f[1], &a)) {
      script->lifetime = static_cast<int>(a);
    } else if (d == "mount" && f.size() == 3) {
      put_mount(&dump, unescape(f[1]), unescape(f[2]));
    } else if (d == "generate" && f.size() == 4 && number(f[1], &a) &&
               number(f[2], &b) && number(f[3], &c) && b > 0 && c > 0) {
      std::string host, dir;
      for (size_t i = 0; i < a; i++) {
        stub_generated_entry(i, b, c, &host, &dir);
        put_mount(&dump, host, dir);
      }
    } else if (d == "export" && f.size() >= 2) {
      stub_put_u32(&exports, 1);
      stub_put_string(&exports, unescape(f[1]));
      for (size_t k = 2; k < f.size(); k++) {
        stub_put_u32(&exports, 1);
        stub_put_string(&exports, unescape(f[k]));
      }
      // Ends this entry's groups, and is needed even when there are none.
      stub_put_u32(&exports, 0);
    } else if (d == "dump-raw") {
      ok = hex_bytes(f, &dump_raw);
      // A flag, because raw bytes may be empty on purpose.
      have_dump_raw = true;
    } else if (d == "export-raw") {
      ok = hex_bytes(f, &export_raw);
      have_export_raw = true;
    } else if (d == "dump-cut" && f.size() == 2 && number(f[1], &a)) {
      dump_cut = a;
    } else if (d == "export-cut" && f.size() == 2 && number(f[1], &a)) {
      export_cut = a;
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "line " + std::to_string(lineno) + ": cannot use: " + line;
      return -1;
    }
  }
  stub_put_u32(&dump, 0);
  stub_put_u32(&exports, 0);
  script->dump = have_dump_raw ? dump_raw : dump;
  script->exports = have_export_raw ? export_raw : exports;
  // min keeps the unsigned subtraction from wrapping: a cut beyond the size leaves nothing.
  script->dump.resize(script->dump.size() -
                      std::min(dump_cut, script->dump.size()));
  script->exports.resize(script->exports.size() -
                         std::min(export_cut, script->exports.size()));
  return 0;
}
