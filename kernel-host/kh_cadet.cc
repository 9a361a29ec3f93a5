/*
 * Simulates a radio tuner card behind an index port and a data port, and parses the text that
 * describes the stations it can hear. Each port access first lets the RDS bytes due by the current
 * tick arrive, then acts on the register the index selects. The tuner register is bit-serial: 25
 * clocked bits make a word, and latching that word decides which station is locked. Status bits,
 * stereo and the RDS queue all follow from that lock. Time comes from jiffies, so nothing arrives
 * while the clock stands still.
 */
#include "kh_cadet.h"

#include "kh/timer.h"
#include "kh_clock.h"

namespace {

const unsigned long word_mask = 0x1FFFFFF;
const unsigned char tuner_write = 0x1C;
const unsigned long fm_capture_hz = 30000;  // less than half a 62.5 kHz step
const long am_capture_khz = 2;

bool fm_band(unsigned long word) { return !(word & 0x100000); }

// Whether the word tunes close enough to the station. An FM word counts 12.5 kHz steps and
// includes a 10.7 MHz offset: for 99.5 MHz it holds 8816, as 8816 * 12500 is 110200000. An AM word
// is the frequency in kHz plus 2010, so 1000 kHz is 3010.
bool station_at(const kh_cadet_station &st, unsigned long word)
{
  if (fm_band(word)) {
    // Words below the offset are refused before the subtraction, which is unsigned and would wrap.
    unsigned long hz = (word & 0x3FFF) * 12500;
    if (st.band != KH_CADET_FM || hz < 10700000)
      return false;
    long diff = static_cast<long>(hz - 10700000) -
                static_cast<long>(st.khz * 1000);
    return diff <= static_cast<long>(fm_capture_hz) &&
           -diff <= static_cast<long>(fm_capture_hz);
  }
  long diff = static_cast<long>(word & 0x7FFF) - 2010 -
              static_cast<long>(st.khz);
  return st.band == KH_CADET_AM && diff <= am_capture_khz &&
         -diff <= am_capture_khz;
}

// Takes a complete word and locks the first listed station that matches it, or none (-1). The
// queue is emptied and the arrival count restarted, so bytes of the previous station are not read
// as the new one's.
void latch(kh_cadet *c, unsigned long word)
{
  c->word = word;
  c->words.push_back(word);
  c->locked = -1;
  // Bits 16 and 17 set the level a station must reach. One of strength 2 is heard at levels 0 to 2
  // but not at 3, and one of strength -1 at no level.
  int level = static_cast<int>(word >> 16 & 3);
  for (size_t i = 0; i < c->stations.size(); i++)
    if (station_at(c->stations[i], word) && level <= c->stations[i].strength) {
      c->locked = static_cast<int>(i);
      break;
    }
  c->fifo.clear();
  c->locked_since = jiffies;
  c->produced = 0;
}

// Lets the locked station's RDS bytes arrive up to now.
void receive_rds(kh_cadet *c)
{
  const kh_cadet_station *st = kh_cadet_locked(c);
  if (!st || st->band != KH_CADET_FM || st->rds.empty() || st->rate == 0)
    return;
  // The rate is in bytes per tick. Locked at tick 10 with rate 2, 10 bytes are due at tick 15; if
  // 6 were produced before, 4 arrive now.
  unsigned long due = (jiffies - c->locked_since) * st->rate;
  unsigned long n = due - c->produced;
  if (n == 0)
    return;
  c->detected = true;
  size_t room = c->fifo_size - c->fifo.size();
  for (unsigned long k = 0; k < n && k < room; k++)
    c->fifo.push_back(
        static_cast<unsigned char>(st->rds[(c->produced + k) % st->rds.size()]));
  if (n > room)
    c->overflow = true;
  // Bytes that found no room count as produced too, so they are lost and the text goes on from its
  // later position, as a live broadcast would.
  c->produced = due;
}

bool stereo_now(const kh_cadet *c)
{
  const kh_cadet_station *st = kh_cadet_locked(c);
  return st && st->band == KH_CADET_FM && st->stereo;
}

unsigned char read_tuner(const kh_cadet *c)
{
  // Bit 5 reads back as written. Bit 6 has two meanings, chosen by the clock bit last written:
  // with the clock high it says no station is locked, with it low that there is no stereo. Bit 7
  // is the word's bit at out_bit.
  unsigned char v = c->tuner_reg & 0x20;
  if (c->tuner_reg & 0x01)
    v |= c->locked < 0 ? 0x40 : 0;
  else
    v |= stereo_now(c) ? 0 : 0x40;
  v |= (c->word >> c->out_bit & 1) << 7;
  return v;
}

void write_tuner(kh_cadet *c, unsigned char v)
{
  unsigned char prev = c->tuner_reg;
  c->tuner_reg = v;
  // All three bits of the mask must be set to shift a word in. Going from not enabled to enabled
  // drops a partly shifted word.
  bool enabled = (v & tuner_write) == tuner_write;
  if (enabled && (prev & tuner_write) != tuner_write) {
    c->shift_in = 0;
    c->in_bits = 0;
  }
  // Only a rising edge of bit 0 clocks the tuner, so holding it high or lowering it moves no bit.
  if (!(v & 0x01) || (prev & 0x01))
    return;
  if (enabled) {
    // Bits enter highest first, from bit 1 of the value. The mask keeps the last 25, so a 26th bit
    // without a new enable latches again, on the word moved up by one.
    c->shift_in = (c->shift_in << 1 | (v >> 1 & 1)) & word_mask;
    if (++c->in_bits >= 25)
      latch(c, c->shift_in);
  } else if (c->out_bit > 0) {
    // With writing off, a clock moves the read-out one bit down. It starts at 24 and stops at 0,
    // so 25 bits are read with 24 clocks between them.
    c->out_bit--;
  }
}

unsigned char read_status(const kh_cadet *c)
{
  const kh_cadet_station *st = kh_cadet_locked(c);
  unsigned char v = 0;
  if (c->detected)
    v |= 0x80;
  if (st && st->band == KH_CADET_FM && st->mbs)
    v |= 0x10;
  if (c->overflow)
    v |= 0x20;
  return v;
}

unsigned char in(kh_cadet *c, unsigned short offset)
{
  // Reading the index port with 0x80 selected tells whether RDS bytes are waiting, and takes none
  // of them.
  if (offset == 0)
    return c->index == 0x80 ? (c->fifo.empty() ? 0x00 : 0x80)
                            : c->index & 0x7F;
  switch (c->index) {
  case 7:
    return read_tuner(c);
  case 3:
    return read_status(c);
  case 0x80: {
    if (c->fifo.empty())
      return 0;
    unsigned char b = c->fifo.front();
    c->fifo.pop_front();
    // The overflow mark lasts until the reader has drained the queue.
    if (c->fifo.empty())
      c->overflow = false;
    return b;
  }
  default:
    return 0xFF;
  }
}

void out(kh_cadet *c, unsigned short offset, unsigned char v)
{
  if (offset == 0) {
    c->index = v;
    // Selecting the tuner register rewinds the read-out to the top bit, so selecting it again
    // halfway through starts the word over.
    if (v == 7)
      c->out_bit = 24;
    return;
  }
  if (c->index == 7)
    write_tuner(c, v);
  else if (c->index == 3 && !(v & 0x80))
    c->detected = false;
}

void note(kh_cadet *c, bool write, unsigned short offset, unsigned char v)
{
  if (c->logging)
    c->log.push_back({jiffies, write, kh_clock_in_timer(),
                      static_cast<unsigned short>(c->base + offset), v});
}

}  // namespace

unsigned char kh_cadet_in(void *card, unsigned short offset)
{
  kh_cadet *c = static_cast<kh_cadet *>(card);
  // Arrivals come first, so that the status and queue read below are those of the current tick.
  receive_rds(c);
  unsigned char v = in(c, offset);
  note(c, false, offset, v);
  return v;
}

void kh_cadet_out(void *card, unsigned short offset, unsigned char value)
{
  kh_cadet *c = static_cast<kh_cadet *>(card);
  receive_rds(c);
  // Logged before it takes effect, whereas a read is logged once its value is known.
  note(c, true, offset, value);
  out(c, offset, value);
}

int kh_cadet_attach(kh_cadet *card)
{
  // The record keeps the card's own address for the callbacks, so the card must not move while
  // attached.
  card->dev = {card->base, 2, card, kh_cadet_in, kh_cadet_out};
  return kh_port_attach(&card->dev);
}

void kh_cadet_detach(kh_cadet *card) { kh_port_detach(&card->dev); }

bool kh_cadet_audio(const kh_cadet *card)
{
  return card->tuner_reg & 0x20;
}

const kh_cadet_station *kh_cadet_locked(const kh_cadet *card)
{
  // Points into the card's stations, so it does not outlive a change to that list.
  return card->locked < 0 ? nullptr : &card->stations[card->locked];
}

unsigned long kh_cadet_tuned_hz(const kh_cadet *card, int *band)
{
  if (fm_band(card->word)) {
    *band = KH_CADET_FM;
    return (card->word & 0x3FFF) * 12500 - 10700000;
  }
  *band = KH_CADET_AM;
  return ((card->word & 0x7FFF) - 2010) * 1000;
}

namespace {

// Accepts digits only, and leaves *out alone on failure. Checking against max after each digit
// stops a long string before the value can overflow.
bool parse_number(std::string_view s, unsigned long max, unsigned long *out)
{
  if (s.empty())
    return false;
  unsigned long v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9')
      return false;
    v = v * 10 + static_cast<unsigned long>(ch - '0');
    if (v > max)
      return false;
  }
  *out = v;
  return true;
}

// "99.5" MHz -> 99500 kHz; at most three decimals.
bool parse_mhz(std::string_view s, unsigned long *khz)
{
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot), frac;
  if (dot != std::string_view::npos)
    frac = s.substr(dot + 1);
  unsigned long w, f = 0;
  if (!parse_number(whole, 1000, &w) || frac.size() > 3 ||
      (dot != std::string_view::npos && !parse_number(frac, 999, &f)))
    return false;
  // Scales the decimals to thousandths: "5" becomes 500, while "05" parses as 5 and becomes 50, so
  // 99.05 gives 99050. A bare trailing dot was refused above, as an empty fraction is no number.
  for (size_t i = frac.size(); i < 3; i++)
    f *= 10;
  *khz = w * 1000 + f;
  return true;
}

int hex_digit(char ch)
{
  if (ch >= '0' && ch <= '9')
    return ch - '0';
  if (ch >= 'a' && ch <= 'f')
    return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F')
    return ch - 'A' + 10;
  return -1;
}

// Decodes two escapes, a doubled backslash and \xHH; any other use of a backslash fails. \x41
// yields the one byte 'A'. On failure out may hold the part decoded so far.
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
    if (i + 3 >= s.size() || s[i + 1] != 'x')
      return false;
    int hi = hex_digit(s[i + 2]), lo = hex_digit(s[i + 3]);
    if (hi < 0 || lo < 0)
      return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 3;
  }
  return true;
}

bool parse_line(std::string_view line, kh_cadet_station *st, std::string *why)
{
  // Cuts the next word off the front of line, or returns an empty one at its end. The loop below
  // looks at the same shrinking line.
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
  std::string_view band = next_word(), freq = next_word();
  if (band == "fm") {
    st->band = KH_CADET_FM;
    if (!parse_mhz(freq, &st->khz)) {
      *why = "bad FM frequency in MHz";
      return false;
    }
  } else if (band == "am") {
    st->band = KH_CADET_AM;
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
    if (b == std::string_view::npos)
      return true;
    // Tested before a word is cut, because the RDS text is the whole rest of the line, blanks
    // included. It must therefore be the last item.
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

int kh_cadet_parse(std::string_view text, std::vector<kh_cadet_station> *out,
                     std::string *err)
{
  // Stations gather in a local list, so a bad line leaves the caller's list as it was.
  std::vector<kh_cadet_station> list;
  unsigned lineno = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Blank and comment lines count too, so the number in an error is the line's place in the
    // text.
    lineno++;
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string_view::npos || line[b] == '#')
      continue;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    kh_cadet_station st;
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
