// The tuner register: the serial tuner word, band encodings, the tuning
// procedure, stereo indicator and audio switch.
#include "kh/io.h"
#include "kh/timer.h"
#include "kh/wait.h"
#include "tunerdrv.h"

// Signal strength by band and attempt level; a lock at a higher level
// means a stronger signal.
const u16 cadet_sigtable[2][4] = {
    {5, 10, 30, 150},
    {28, 40, 63, 1000},
};

enum {
  TUNER_REG = 7,
  CLOCK = 0x01,
  TUNER_WRITE = 0x1C,  // bits 2-4: a tuner write is under way
  AUDIO_ON = 0x20,
  STATUS = 0x40,  // stereo indicator; lock status while clocked (1 = none)
  DATA_OUT = 0x80,
  AM_BAND = 0x100000,  // word bit 20
};

int cadet_gettune(void)
{
  int word = 0;

  cadet.lock++;
  outb(TUNER_REG, cadet.io);
  u8 saved = inb(cadet.io + 1);
  outb(0x00, cadet.io + 1);
  cadet.tunestat = 0xFFFF;
  // The first bit is there before any clock pulse; 24 pulses bring the
  // other 24.
  for (int i = 0; i < 25; i++) {
    word = word * 2 + ((inb(cadet.io + 1) & DATA_OUT) ? 1 : 0);
    if (i < 24) {
      outb(CLOCK, cadet.io + 1);
      cadet.tunestat &= inb(cadet.io + 1);
      outb(0x00, cadet.io + 1);
    }
  }
  outb(saved, cadet.io + 1);
  cadet.lock--;
  return word;
}

void cadet_settune(u32 word)
{
  cadet.lock++;
  outb(TUNER_REG, cadet.io);
  outb(TUNER_REG, cadet.io);
  u8 d = TUNER_WRITE | ((word >> 23) & 0x02);
  outb(d, cadet.io + 1);
  for (int i = 0; i < 25; i++) {
    outb(d | CLOCK, cadet.io + 1);
    outb(d, cadet.io + 1);
    word <<= 1;
    d = TUNER_WRITE | ((word >> 23) & 0x02);
    outb(d, cadet.io + 1);
  }
  cadet.lock--;
}

u32 cadet_encode(int band, int freq)
{
  if (band == 0) {
    // The FM field counts (frequency + 10.7 MHz) in 12.5 kHz steps; the
    // weights are kHz, halved as integers.
    u32 a = ((u32)freq * 1000) >> 4;
    a += 10700;
    u32 weight = 102400, field = 0;
    for (int i = 0; i < 14; i++) {
      field <<= 1;
      if (a >= weight) {
        field |= 1;
        a -= weight;
      }
      weight >>= 1;
    }
    return field;
  }
  if (band == 1) return (((u32)freq >> 4) + 2010) | AM_BAND;
  return 0;
}

int cadet_decode(int band, u32 word)
{
  if (band == 0) {
    u32 sum = 0;
    for (int i = 0; i < 14; i++)
      if (word & (1u << i)) sum += 12500u << i;
    return (int)((sum - 10700000u) / 62500u);
  }
  if (band == 1) return ((int)(word & 0x7FFF) - 2010) * 16;
  return 0;
}

int cadet_getfreq(void)
{
  return cadet_decode(cadet.curtuner, (u32)cadet_gettune());
}

void cadet_setfreq(int freq)
{
  u32 word = cadet_encode(cadet.curtuner, freq);

  cadet.lock++;
  outb(TUNER_REG, cadet.io);
  u8 saved = inb(cadet.io + 1);
  for (int level = 3; level >= 0; level--) {
    cadet_settune(word | (u32)level << 16);
    // The serial write turned the audio off; put it back as it was.
    outb(TUNER_REG, cadet.io);
    outb(saved, cadet.io + 1);
    // Let the poller run while the tuner settles.
    cadet.lock--;
    cadet_wait(&cadet.tunertimer, &cadet.tunerq, 0);
    cadet_gettune();
    if ((cadet.tunestat & STATUS) == 0) {
      cadet.sigstrength = cadet_sigtable[cadet.curtuner][level];
      return;
    }
    cadet.lock++;
  }
  cadet.lock--;
  cadet.sigstrength = 0;
}

int cadet_getstereo(void)
{
  if (cadet.curtuner != 0) return 0;
  cadet.lock++;
  outb(TUNER_REG, cadet.io);
  int stereo = (inb(cadet.io + 1) & STATUS) ? 0 : 1;
  cadet.lock--;
  return stereo;
}

int cadet_getvol(void)
{
  cadet.lock++;
  outb(TUNER_REG, cadet.io);
  int on = (inb(cadet.io + 1) & AUDIO_ON) ? 0xFFFF : 0;
  cadet.lock--;
  return on;
}

void cadet_setvol(int vol)
{
  cadet.lock++;
  outb(TUNER_REG, cadet.io);
  outb(vol > 0 ? AUDIO_ON : 0x00, cadet.io + 1);
  cadet.lock--;
}

void cadet_wait(struct timer_list *timer, struct wait_queue **q,
                unsigned long which)
{
  init_timer(timer);
  timer->expires = jiffies + 10;
  timer->function = cadet_wake;
  timer->data = which;
  init_waitqueue(q);
  add_timer(timer);
  sleep_on(q);
}

void cadet_wake(unsigned long which)
{
  if (which == 0)
    wake_up(&cadet.tunerq);
  else if (which == 1)
    wake_up(&cadet.rdsq);
}
