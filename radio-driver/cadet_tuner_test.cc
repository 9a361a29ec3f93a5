// The tuner register: serial transfers port by port, band encodings,
// tuning attempts, stereo and the audio switch.
#include <gtest/gtest.h>

#include "tunerdrv_testutil.h"

namespace {

using Tuner = TunerdrvTest;

// Known answers: FM field = (f + 10.7 MHz) / 12.5 kHz, AM field = kHz +
// 2010 with the band bit 20.
TEST(CadetEncoding, KnownWords)
{
  // FM frequencies count sixteenths of a MHz: 1400 is 87.5 MHz, and (87.5 + 10.7) MHz / 12.5 kHz =
  // 7856 = 0x1EB0.
  EXPECT_EQ(cadet_encode(0, 1400), 0x1EB0u);
  EXPECT_EQ(cadet_encode(0, 1400) | 3 << 16, 0x31EB0u);
  EXPECT_EQ(cadet_encode(0, 1728), 0x2518u);
  EXPECT_EQ(cadet_decode(0, 0x1EB0), 1400);
  EXPECT_EQ(cadet_decode(0, 0x2518), 1728);
  // AM frequencies count sixteenths of a kHz: 8320 / 16 = 520, and 520 + 2010 = 2530 = 0x9E2 below
  // the band bit.
  EXPECT_EQ(cadet_encode(1, 8320), 0x1009E2u);
  EXPECT_EQ(cadet_encode(1, 8320) | 3 << 16, 0x1309E2u);
  EXPECT_EQ(cadet_encode(1, 8321), 0x1009E2u);
  EXPECT_EQ(cadet_decode(1, 0x1009E2), 8320);
  // Only the frequency field is read back.
  EXPECT_EQ(cadet_decode(0, 0x1FFC000 | 0x1EB0), 1400);
  // In 32 bits, 2^32 - 10,700,000 = 4,284,267,296 Hz, and that divided by 62,500 Hz a step gives
  // 68548.
  EXPECT_EQ(cadet_decode(0, 0), 68548);  // 10.7 MHz below zero wraps
  // AM goes negative instead of wrapping: (2000 - 2010) * 16 = -160.
  EXPECT_EQ(cadet_decode(1, 0x100000 | 2000), -160);
  EXPECT_EQ(cadet_encode(2, 1400), 0u);
  EXPECT_EQ(cadet_decode(2, 0x1EB0), 0);
}

// Every frequency of both bands goes to the tuner and back through the
// serial lines unchanged (AM to its multiple of 16 below).
TEST_F(Tuner, EveryFrequencySurvivesTheTunerWord)
{
  // Each word written would add 78 entries to the log, and the two sweeps write more than 18,000
  // words.
  card.logging = false;
  for (int f = 1400; f <= 1728; f++) {
    cadet_settune(cadet_encode(0, f));
    ASSERT_EQ(cadet_getfreq(), f);
  }
  cadet.curtuner = 1;
  for (int f = 8320; f <= 26400; f++) {
    // The level in bits 16-17 travels with the frequency and must not show up in what is read
    // back.
    cadet_settune(cadet_encode(1, f) | 2 << 16);
    ASSERT_EQ(cadet_getfreq(), f & ~15) << f;
  }
  EXPECT_EQ(cadet.lock, 0);
}

TEST_F(Tuner, SerialWriteIs76DataWritesBit24First)
{
  const unsigned long word = 0x1309E2;
  cadet_settune(word);
  auto log = accesses();
  // Two index writes, one data write that sets up bit 24, then three for each of the 25 bits: 2 +
  // 1 + 75 = 78.
  ASSERT_EQ(log.size(), 78u);
  for (int i = 0; i < 2; i++) {
    EXPECT_TRUE(log[i].write);
    EXPECT_EQ(log[i].port, 0x330);
    EXPECT_EQ(log[i].value, 7);
  }
  std::vector<unsigned char> want;
  // The byte that presents a word bit with the clock low: 0x1C keeps the write enabled and the
  // data sits in bit 1. Past bit 0 the data line is 0.
  auto d = [&](int bit) {
    return static_cast<unsigned char>(0x1C |
                                      (bit >= 0 ? (word >> bit & 1) << 1 : 0));
  };
  want.push_back(d(24));
  // Clock up shifts the bit in, clock down holds the same data, and the third write sets up the
  // next bit. The data line thus changes while the clock is low.
  for (int bit = 24; bit >= 0; bit--) {
    want.push_back(d(bit) | 1);
    want.push_back(d(bit));
    want.push_back(d(bit - 1));
  }
  std::vector<unsigned char> got;
  for (size_t i = 2; i < log.size(); i++) {
    EXPECT_TRUE(log[i].write);
    EXPECT_EQ(log[i].port, 0x331);
    got.push_back(log[i].value);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.back(), 0x1C);
  EXPECT_EQ(card.words, (std::vector<unsigned long>{word}));
  EXPECT_FALSE(simcard_audio(&card));  // audio off until restored
}

TEST_F(Tuner, SerialReadRestoresTheRegisterAndSetsTunestat)
{
  cadet_setvol(1);
  cadet_settune(cadet_encode(0, fm_99_5) | 3 << 16);
  // The word write left the audio bit clear, so it is set by hand here; cadet_gettune then has a
  // byte worth saving and putting back.
  outb(7, 0x330);
  outb(0x20, 0x331);
  size_t from = card.log.size();
  int word = cadet_gettune();
  EXPECT_EQ(word, static_cast<int>(cadet_encode(0, fm_99_5) | 3 << 16));
  auto log = accesses(from);
  // Index, save, clear; 25 bit reads and 24 pulses of write-read-write;
  // the saved byte back.
  ASSERT_EQ(log.size(), 3u + 25 + 24 * 3 + 1);
  EXPECT_EQ(log[0].value, 7);
  EXPECT_FALSE(log[1].write);
  // Zero takes bits 2-4 away, so the clock pulses that follow step the read-out instead of
  // shifting a new word in.
  EXPECT_EQ(log[2].value, 0x00);
  EXPECT_TRUE(log.back().write);
  EXPECT_EQ(log.back().value, log[1].value);
  EXPECT_TRUE(simcard_audio(&card));
  EXPECT_EQ(cadet.tunestat & 0x40, 0);  // locked: 99.5 at level 3
  EXPECT_EQ(cadet.tunestat & ~0xFF, 0);

  // Nothing transmits here, so the status read while the clock is high keeps bit 6 set, and
  // tunestat must follow.
  cadet_settune(cadet_encode(0, fm_empty));
  cadet_gettune();
  EXPECT_EQ(cadet.tunestat & 0x40, 0x40);
  EXPECT_EQ(cadet.lock, 0);
}

// Attempts run from level 3 down; the first that locks sets the strength
// from cadet_sigtable.  Each attempt waits 10 ticks for the tuner to settle.
TEST_F(Tuner, TuningTriesEachLevelUntilOneLocks)
{
  // Attempt i runs at level 3 - i. Three attempts for 104.3 MHz therefore mean a lock at level 1,
  // and a frequency without a station uses up all four and ends with strength 0. The last two
  // cases enter with lock already nonzero.
  static const struct {
    int band, freq, entry_lock;
    int attempts, strength;
  } cases[] = {
      {0, fm_99_5, 0, 1, 150}, {0, fm_104_3, 0, 3, 10}, {0, fm_88_1, 0, 4, 5},
      {0, fm_empty, 0, 4, 0},  {1, am_1010, 0, 2, 63},  {1, am_empty, 0, 4, 0},
      {0, fm_empty, 2, 4, 0},  {1, am_1010, 1, 2, 63},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.band << " " << c.freq);
    cadet.curtuner = c.band;
    cadet.lock = c.entry_lock;
    card.words.clear();
    // No case expects 99, so a strength that was not written, even a 0, is noticed.
    cadet.sigstrength = 99;
    unsigned long start = jiffies;
    cadet_setfreq(c.freq);
    EXPECT_EQ(cadet.sigstrength, c.strength);
    // Tuning has to bring lock back to its value on entry, not just to 0.
    EXPECT_EQ(cadet.lock, c.entry_lock);
    // Together the two bounds demand exactly 10 ticks an attempt, such as 30 for three attempts.
    EXPECT_GE(jiffies - start, 10ul * c.attempts);
    EXPECT_LT(jiffies - start, 10ul * c.attempts + 1);
    ASSERT_EQ(card.words.size(), static_cast<size_t>(c.attempts));
    for (int i = 0; i < c.attempts; i++)
      EXPECT_EQ(card.words[i], cadet_encode(c.band, c.freq) | (3ul - i) << 16);
  }
}

TEST_F(Tuner, LockAtEachLevelGivesItsStrength)
{
  for (int band = 0; band < 2; band++)
    for (int level = 0; level < 4; level++) {
      // A station locks at any level up to its strength. As attempts come down from 3, the first
      // lock falls exactly on this level.
      card.stations = {{band == 0 ? SIMCARD_FM : SIMCARD_AM,
                        band == 0 ? 99500ul : 1010ul, level, false, false, 1,
                        ""}};
      cadet.curtuner = band;
      cadet_setfreq(band == 0 ? fm_99_5 : am_1010);
      EXPECT_EQ(cadet.sigstrength, cadet_sigtable[band][level])
          << band << level;
    }
  // Literal values pin the table itself, since the loop above takes its expectations from it.
  EXPECT_EQ(cadet_sigtable[0][3], 150);
  EXPECT_EQ(cadet_sigtable[1][0], 28);
}

TEST_F(Tuner, TuningKeepsTheAudioSwitch)
{
  // Every word write clears the audio bit, so tuning has to put it back, both after a lock and
  // after four attempts without one.
  for (int on = 0; on < 2; on++) {
    cadet_setvol(on);
    cadet_setfreq(fm_99_5);
    EXPECT_EQ(simcard_audio(&card), on == 1);
    cadet_setfreq(fm_empty);
    EXPECT_EQ(simcard_audio(&card), on == 1);
  }
}

TEST_F(Tuner, AudioSwitchIsOnOrOff)
{
  static const struct {
    int level;
    bool on;
  } cases[] = {
      {0, false}, {-1, false}, {-65535, false}, {1, true}, {65535, true}};
  for (auto &c : cases) {
    // Start from the opposite state, so that the call under test has to change the switch.
    cadet_setvol(c.on ? 0 : 1);
    size_t from = card.log.size();
    cadet_setvol(c.level);
    EXPECT_EQ(simcard_audio(&card), c.on) << c.level;
    auto log = accesses(from);
    ASSERT_EQ(log.size(), 2u);
    // Bits 2-4 stay clear in both bytes, so switching the audio does not start a tuner write.
    EXPECT_EQ(log[1].value, c.on ? 0x20 : 0x00);
    EXPECT_EQ(cadet_getvol(), c.on ? 0xFFFF : 0);
  }
  EXPECT_EQ(cadet.lock, 0);
}

TEST_F(Tuner, StereoOnlyOnFmAndAmDoesNotTouchTheCard)
{
  cadet_setfreq(fm_99_5);
  EXPECT_EQ(cadet_getstereo(), 1);
  cadet_setfreq(fm_104_3);
  EXPECT_EQ(cadet_getstereo(), 0);
  // The card stays on a stereo FM station while only the driver's band changes, so the 0 below
  // must come from the band check.
  cadet_setfreq(fm_99_5);
  cadet.curtuner = 1;
  size_t from = card.log.size();
  EXPECT_EQ(cadet_getstereo(), 0);
  EXPECT_EQ(card.log.size(), from);
}

TEST_F(Tuner, WakeReleasesEverySleeperOfItsQueueOnly)
{
  // The timer's data picks the queue to wake: 0 is tunerq, 1 is rdsq. It is armed before each
  // sleep because the test itself is the sleeper and runs nothing more until woken.
  timer_list t;
  init_timer(&t);
  t.expires = 4;
  t.function = cadet_wake;
  t.data = 0;
  add_timer(&t);
  sleep_on(&cadet.tunerq);
  EXPECT_EQ(jiffies, 4u);
  t.expires = 9;
  t.data = 1;
  add_timer(&t);
  interruptible_sleep_on(&cadet.rdsq);
  EXPECT_EQ(jiffies, 9u);
  t.expires = 12;
  t.data = 2;  // wakes nobody: the watchdog ends the sleep
  add_timer(&t);
  // Ends the last sleep, which has no waker. If data 2 woke tunerq after all, the sleep would end
  // at tick 12 and the watchdog count would stay 0.
  kh_clock_set_sleep_limit(20);
  interruptible_sleep_on(&cadet.tunerq);
  EXPECT_EQ(kh_clock_stats_get().watchdogs, 1u);
}

}  // namespace
