/*
 * Plays the card's side of each port access on the state in the simcard struct. simcard_in and
 * simcard_out first let RDS bytes arrive up to the current tick, so the FIFO's content follows
 * elapsed time and not how often it is polled. An index write then selects a register, and data
 * accesses go to the tuner, status or FIFO code. Clock edges on the tuner register build up a
 * word; latch turns the finished word into a lock on a station, which the stereo, status and RDS
 * reads then rely on.
 */
#include "simcard.h"

#include "kh/timer.h"
#include "kh_clock.h"

namespace {

const unsigned long word_mask = 0x1FFFFFF;
const unsigned char tuner_write = 0x1C;
const unsigned long fm_capture_hz = 30000;  // less than half a 62.5 kHz step
const long am_capture_khz = 2;

bool fm_band(unsigned long word)
{
  return !(word & 0x100000);
}

bool station_at(const simcard_station &st, unsigned long word)
{
  if (fm_band(word)) {
    unsigned long hz = (word & 0x3FFF) * 12500;
    // A field below 856 (856 * 12.5 kHz = 10.7 MHz) is refused first, because the unsigned
    // subtraction below would wrap.
    if (st.band != SIMCARD_FM || hz < 10700000) return false;
    long diff =
        static_cast<long>(hz - 10700000) - static_cast<long>(st.khz * 1000);
    return diff <= static_cast<long>(fm_capture_hz) &&
           -diff <= static_cast<long>(fm_capture_hz);
  }
  // For a station at 1010 kHz the exact field is 3020; 3022 is still captured, 3023 is not.
  long diff =
      static_cast<long>(word & 0x7FFF) - 2010 - static_cast<long>(st.khz);
  return st.band == SIMCARD_AM && diff <= am_capture_khz &&
         -diff <= am_capture_khz;
}

void latch(simcard *c, unsigned long word)
{
  c->word = word;
  c->words.push_back(word);
  c->locked = -1;
  int level = static_cast<int>(word >> 16 & 3);
  // The first match in list order wins when several stations lie within capture range.
  for (size_t i = 0; i < c->stations.size(); i++)
    if (station_at(c->stations[i], word) && level <= c->stations[i].strength) {
      c->locked = static_cast<int>(i);
      break;
    }
  // Any latched word restarts the RDS stream from its first byte, even one that names the same
  // station. The detected and overflow flags are left as they are.
  c->fifo.clear();
  c->locked_since = jiffies;
  c->produced = 0;
}

// Lets the locked station's RDS bytes arrive up to now.
void receive_rds(simcard *c)
{
  const simcard_station *st = simcard_locked(c);
  if (!st || st->band != SIMCARD_FM || st->rds.empty() || st->rate == 0) return;
  // due counts all bytes since the lock. At rate 2, tick 2 makes 4 due; at tick 7 it is 14, so n
  // is 10. An empty FIFO of 8 takes the first eight and the last two are lost.
  unsigned long due = (jiffies - c->locked_since) * st->rate;
  unsigned long n = due - c->produced;
  if (n == 0) return;
  c->detected = true;
  size_t room = c->fifo_size - c->fifo.size();
  for (unsigned long k = 0; k < n && k < room; k++)
    c->fifo.push_back(static_cast<unsigned char>(
        st->rds[(c->produced + k) % st->rds.size()]));
  if (n > room) c->overflow = true;
  // Lost bytes count as produced too, so the stream goes on after the gap instead of repeating
  // them.
  c->produced = due;
}

bool stereo_now(const simcard *c)
{
  const simcard_station *st = simcard_locked(c);
  return st && st->band == SIMCARD_FM && st->stereo;
}

unsigned char read_tuner(const simcard *c)
{
  unsigned char v = c->tuner_reg & 0x20;
  if (c->tuner_reg & 0x01)
    v |= c->locked < 0 ? 0x40 : 0;
  else
    v |= stereo_now(c) ? 0 : 0x40;
  v |= (c->word >> c->out_bit & 1) << 7;
  return v;
}

void write_tuner(simcard *c, unsigned char v)
{
  unsigned char prev = c->tuner_reg;
  c->tuner_reg = v;
  bool enabled = (v & tuner_write) == tuner_write;
  if (enabled && (prev & tuner_write) != tuner_write) {
    c->shift_in = 0;
    c->in_bits = 0;
  }
  // Only a rising clock edge acts; holding the clock high or lowering it changes no shift state.
  if (!(v & 0x01) || (prev & 0x01)) return;
  if (enabled) {
    c->shift_in = (c->shift_in << 1 | (v >> 1 & 1)) & word_mask;
    // in_bits restarts only with a new write, so an edge past the 25th latches again, with the
    // latest 25 bits.
    if (++c->in_bits >= 25) latch(c, c->shift_in);
  } else if (c->out_bit > 0) {
    c->out_bit--;
  }
}

unsigned char read_status(const simcard *c)
{
  const simcard_station *st = simcard_locked(c);
  unsigned char v = 0;
  if (c->detected) v |= 0x80;
  if (st && st->band == SIMCARD_FM && st->mbs) v |= 0x10;
  if (c->overflow) v |= 0x20;
  return v;
}

unsigned char in(simcard *c, unsigned short offset)
{
  // Other indexes read back without bit 7, so that bit set means a waiting RDS byte.
  if (offset == 0)
    return c->index == 0x80 ? (c->fifo.empty() ? 0x00 : 0x80) : c->index & 0x7F;
  switch (c->index) {
    case 7:
      return read_tuner(c);
    case 3:
      return read_status(c);
    case 0x80: {
      if (c->fifo.empty()) return 0;
      unsigned char b = c->fifo.front();
      c->fifo.pop_front();
      if (c->fifo.empty()) c->overflow = false;
      return b;
    }
    default:
      return 0xFF;
  }
}

void out(simcard *c, unsigned short offset, unsigned char v)
{
  if (offset == 0) {
    c->index = v;
    // Without this rewind a second read-out would go on from where the last one stopped.
    if (v == 7) c->out_bit = 24;
    return;
  }
  if (c->index == 7)
    write_tuner(c, v);
  else if (c->index == 3 && !(v & 0x80))
    c->detected = false;
}

void note(simcard *c, bool write, unsigned short offset, unsigned char v)
{
  if (c->logging)
    c->log.push_back({jiffies, write, kh_clock_in_timer(),
                      static_cast<unsigned short>(c->base + offset), v});
}

}  // namespace

unsigned char simcard_in(void *card, unsigned short offset)
{
  simcard *c = static_cast<simcard *>(card);
  receive_rds(c);
  unsigned char v = in(c, offset);
  note(c, false, offset, v);
  return v;
}

void simcard_out(void *card, unsigned short offset, unsigned char value)
{
  simcard *c = static_cast<simcard *>(card);
  // Must come before out, which may latch a new word: bytes due from the old station still set
  // detected, and latch then discards them.
  receive_rds(c);
  note(c, true, offset, value);
  out(c, offset, value);
}

int simcard_attach(simcard *card)
{
  // dev points back to the card, so the card must stay at its address until it is detached.
  card->dev = {card->base, 2, card, simcard_in, simcard_out};
  return kh_port_attach(&card->dev);
}

void simcard_detach(simcard *card)
{
  kh_port_detach(&card->dev);
}

bool simcard_audio(const simcard *card)
{
  return card->tuner_reg & 0x20;
}

const simcard_station *simcard_locked(const simcard *card)
{
  // Points into stations, so changing that list can invalidate it. The index is not matched again
  // until the next word is latched.
  return card->locked < 0 ? nullptr : &card->stations[card->locked];
}

unsigned long simcard_tuned_hz(const simcard *card, int *band)
{
  if (fm_band(card->word)) {
    *band = SIMCARD_FM;
    return (card->word & 0x3FFF) * 12500 - 10700000;
  }
  *band = SIMCARD_AM;
  return ((card->word & 0x7FFF) - 2010) * 1000;
}
