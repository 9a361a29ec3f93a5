// The tuner register: the serial tuner word, band encodings, the tuning
// procedure, stereo indicator and audio switch.
#include "kh/io.h"
#include "kh/timer.h"
#include "kh/wait.h"
#include "tunerdrv.h"

int curtuner = 0;
int tunestat = 0;
int sigstrength = 0;
int cadet_lock = 0;
struct timer_list tunertimer;
struct wait_queue *tunerq = NULL;

// Signal strength by band and attempt level; a lock at a higher level
// means a stronger signal.
const u16 sigtable[2][4] = {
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

  cadet_lock++;
  outb(TUNER_REG, io);
  u8 saved = inb(io + 1);
  outb(0x00, io + 1);
  tunestat = 0xFFFF;
  // The first bit is there before any clock pulse; 24 pulses bring the
  // other 24.
  for (int i = 0; i < 25; i++) {
    word = word * 2 + ((inb(io + 1) & DATA_OUT) ? 1 : 0);
    if (i < 24) {
      outb(CLOCK, io + 1);
      tunestat &= inb(io + 1);
      outb(0x00, io + 1);
    }
  }
  outb(saved, io + 1);
  cadet_lock--;
  return word;
}

void cadet_settune(u32 word)
{
  cadet_lock++;
  outb(TUNER_REG, io);
  outb(TUNER_REG, io);
  u8 d = TUNER_WRITE | ((word >> 23) & 0x02);
  outb(d, io + 1);
  for (int i = 0; i < 25; i++) {
    outb(d | CLOCK, io + 1);
    outb(d, io + 1);
    word <<= 1;
    d = TUNER_WRITE | ((word >> 23) & 0x02);
    outb(d, io + 1);
  }
  cadet_lock--;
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
  return cadet_decode(curtuner, (u32)cadet_gettune());
}

void cadet_setfreq(int freq)
{
  u32 word = cadet_encode(curtuner, freq);

  cadet_lock++;
  outb(TUNER_REG, io);
  u8 saved = inb(io + 1);
  for (int level = 3; level >= 0; level--) {
    cadet_settune(word | (u32)level << 16);
    // The serial write turned the audio off; put it back as it was.
    outb(TUNER_REG, io);
    outb(saved, io + 1);
    // Let the poller run while the tuner settles.
    cadet_lock--;
    cadet_wait(&tunertimer, &tunerq, 0);
    cadet_gettune();
    if ((tunestat & STATUS) == 0) {
      sigstrength = sigtable[curtuner][level];
      return;
    }
    cadet_lock++;
  }
  cadet_lock--;
  sigstrength = 0;
}

int cadet_getstereo(void)
{
  if (curtuner != 0) return 0;
  cadet_lock++;
  outb(TUNER_REG, io);
  int stereo = (inb(io + 1) & STATUS) ? 0 : 1;
  cadet_lock--;
  return stereo;
}

int cadet_getvol(void)
{
  cadet_lock++;
  outb(TUNER_REG, io);
  int on = (inb(io + 1) & AUDIO_ON) ? 0xFFFF : 0;
  cadet_lock--;
  return on;
}

void cadet_setvol(int vol)
{
  cadet_lock++;
  outb(TUNER_REG, io);
  outb(vol > 0 ? AUDIO_ON : 0x00, io + 1);
  cadet_lock--;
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
    wake_up(&tunerq);
  else if (which == 1)
    wake_up(&rdsq);
}
