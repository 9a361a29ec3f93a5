/*
 * Turns the text of a station list into simcard_station records. stations_parse cuts the text into
 * lines and gives each one to parse_line, which fills a fresh station whose defaults stand for
 * whatever the line leaves out. The helpers report failure by returning false, parse_line adds the
 * reason, and stations_parse puts the line number in front. Stations gather in a local list that
 * replaces the caller's once the last line has parsed.
 */
#include "stations.h"

#include <string>

namespace {

// Accepts plain digits, without sign or blanks. Checking max after each digit keeps v small, so a
// long run of digits is refused before it can overflow.
bool parse_number(std::string_view s, unsigned long max, unsigned long *out)
{
  if (s.empty()) return false;
  unsigned long v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<unsigned long>(ch - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

// "99.5" MHz -> 99500 kHz; at most three decimals.
bool parse_mhz(std::string_view s, unsigned long *khz)
{
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot), frac;
  if (dot != std::string_view::npos) frac = s.substr(dot + 1);
  unsigned long w, f = 0;
  // An empty part is refused by parse_number, so neither "99." nor ".5" passes.
  if (!parse_number(whole, 1000, &w) || frac.size() > 3 ||
      (dot != std::string_view::npos && !parse_number(frac, 999, &f)))
    return false;
  // Scales by the number of decimals written: "5" becomes 500 and "05" becomes 50, so "99.5" gives
  // 99 * 1000 + 500.
  for (size_t i = frac.size(); i < 3; i++) f *= 10;
  *khz = w * 1000 + f;
  return true;
}

int hex_digit(char ch)
{
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool parse_bytes(std::string_view s, std::string *out)
{
  out->clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\') {
      out->push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\\') {
      out->push_back('\\');
      i++;
      continue;
    }
    // Both hex digits must exist before they are read; \x41 then gives 4 * 16 + 1 = 65.
    if (i + 3 >= s.size() || s[i + 1] != 'x') return false;
    int hi = hex_digit(s[i + 2]), lo = hex_digit(s[i + 3]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    // With the loop's own i++ this passes all four characters of the escape.
    i += 3;
  }
  return true;
}

bool parse_line(std::string_view line, simcard_station *st, std::string *why)
{
  // Takes the next word off the front of line; an empty result means that nothing but blanks was
  // left.
  auto next_word = [&line]() {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
      line = {};
      return std::string_view{};
    }
    line.remove_prefix(b);
    size_t e = line.find_first_of(" \t");
    std::string_view w = line.substr(0, e);
    line.remove_prefix(e == std::string_view::npos ? line.size() : e);
    return w;
  };
  // The declarators run left to right, so the band is taken first. A missing frequency is an empty
  // word, which both number parsers refuse.
  std::string_view band = next_word(), freq = next_word();
  if (band == "fm") {
    st->band = SIMCARD_FM;
    if (!parse_mhz(freq, &st->khz)) {
      *why = "bad FM frequency in MHz";
      return false;
    }
  } else if (band == "am") {
    st->band = SIMCARD_AM;
    if (!parse_number(freq, 100000, &st->khz)) {
      *why = "bad AM frequency in kHz";
      return false;
    }
  } else {
    *why = "a station starts with fm or am";
    return false;
  }
  for (;;) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos) return true;
    // Tested before next_word splits at blanks, because the text keeps its blanks and runs to the
    // end of the line.
    if (line.substr(b, 4) == "rds=") {
      if (!parse_bytes(line.substr(b + 4), &st->rds)) {
        *why = "bad escape in rds=";
        return false;
      }
      return true;
    }
    std::string_view w = next_word();
    unsigned long n;
    if (w == "stereo") {
      st->stereo = true;
    } else if (w == "mbs") {
      st->mbs = true;
    } else if (w == "strength=none") {
      // -1 lies below every attempt level 0 to 3, so such a station is on the air but does not
      // lock.
      st->strength = -1;
    } else if (w.substr(0, 9) == "strength=" &&
               parse_number(w.substr(9), 3, &n)) {
      st->strength = static_cast<int>(n);
    } else if (w.substr(0, 5) == "rate=" &&
               parse_number(w.substr(5), 100000, &n)) {
      st->rate = static_cast<unsigned>(n);
    } else {
      *why = "unknown word \"" + std::string(w) + "\"";
      return false;
    }
  }
}

}  // namespace

int stations_parse(std::string_view text, std::vector<simcard_station> *out,
                   std::string *err)
{
  std::vector<simcard_station> list;
  unsigned lineno = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Counted before blank and comment lines are skipped, so that messages give the line's place
    // in the text.
    lineno++;
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string_view::npos || line[b] == '#') continue;
    // The CR of a CRLF ending would otherwise stick to the last word or become an RDS byte.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    simcard_station st;
    std::string why;
    if (!parse_line(line, &st, &why)) {
      *err = "line " + std::to_string(lineno) + ": " + why;
      return -1;
    }
    list.push_back(st);
  }
  *out = std::move(list);
  return 0;
}
