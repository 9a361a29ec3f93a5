// A simulated ADS Cadet AM/FM/RDS card behind two ports: the index port at
// base selects a register, the data port at base + 1 reaches it.
//
// Register 7, the tuner register.  Written: bit 0 serial clock, bit 1
// serial data, bits 2-4 all set for a tuner write, bit 5 audio on.  Read:
// bit 5 audio on; bit 6 the stereo indicator (0 = stereo) or, while the
// clock is high, the lock status (1 = no lock); bit 7 serial data out.
// A tuner write starts when bits 2-4 become set; each rising clock edge
// then shifts bit 1 in, and the 25th bit latches the word.  Selecting
// register 7 loads the latched word for read-out, bit 24 first; each
// rising clock edge outside a write moves to the next lower bit.
//
// Register 3, RDS status.  Read: bit 7 an RDS stream was detected (since
// the last write that cleared it), bit 4 an MBS stream is seen, bit 5 the
// FIFO overflowed (cleared when a read empties the FIFO).  Written: bit 7
// is taken, so writing it clear starts a new detection.
//
// Index 0x80, RDS data.  The index port reads 0x80 while a byte waits, the
// data port takes the next byte from the FIFO.
//
// The tuner locks when the latched word names a frequency where a station
// transmits and its attempt level (bits 16-17) is at most the station's
// strength.  While locked to an FM station with RDS bytes, the FIFO fills
// with them, cycled, at the station's rate; overflowing bytes are lost.
#ifndef RADIO_DRIVER_CARD_SIMCARD_H
#define RADIO_DRIVER_CARD_SIMCARD_H

#include <stddef.h>

#include <deque>
#include <string>
#include <vector>

#include "kh_port.h"

enum { SIMCARD_FM = 0, SIMCARD_AM = 1 };

struct simcard_station {
  int band = SIMCARD_FM;
  unsigned long khz = 0;  // receive frequency in kHz
  int strength = 3;       // highest attempt level that locks; -1: none does
  bool stereo = false;
  bool mbs = false;
  unsigned rate = 1;  // RDS bytes a tick
  std::string rds;    // RDS bytes, sent in a loop; empty: no RDS
};

struct simcard_access {
  unsigned long tick;
  bool write;
  bool timer;  // made from timer context
  unsigned short port;
  unsigned char value;
};

struct simcard {
  unsigned short base = 0x330;
  std::vector<simcard_station> stations;
  size_t fifo_size = 64;

  // Register state.
  unsigned char index = 0;
  unsigned char tuner_reg = 0;  // last byte written to register 7
  unsigned long word = 0;       // latched tuner word
  unsigned long shift_in = 0;
  unsigned in_bits = 0;
  int out_bit = 24;
  bool detected = false;
  bool overflow = false;
  std::deque<unsigned char> fifo;

  // The station the tuner is locked to (-1: none) and its RDS clock.
  int locked = -1;
  unsigned long locked_since = 0;
  unsigned long produced = 0;

  std::vector<unsigned long> words;  // every word latched, in order
  std::vector<simcard_access> log;   // every access, in order
  bool logging = true;
  kh_port_device dev{};
};

// Attaches the card at card->base.  Returns 0; returns -1 when the ports
// are taken.
int simcard_attach(simcard *card);
void simcard_detach(simcard *card);

// Port handlers (offset 0 = index port, 1 = data port); attach installs
// them, unit tests may call them directly.
unsigned char simcard_in(void *card, unsigned short offset);
void simcard_out(void *card, unsigned short offset, unsigned char value);

bool simcard_audio(const simcard *card);
// Returns the station the tuner is locked to; returns null when it is
// locked to none.
const simcard_station *simcard_locked(const simcard *card);
// Returns the receive frequency in Hz that the latched word names, and
// its band in *band.
unsigned long simcard_tuned_hz(const simcard *card, int *band);

#endif
