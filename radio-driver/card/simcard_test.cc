#include "simcard.h"

#include <gtest/gtest.h>

#include "kh/io.h"
#include "kh/timer.h"
#include "kh_clock.h"
#include "kh_machine.h"

namespace {

const unsigned short io = 0x330;

struct Simcard : testing::Test {
  simcard card;
  void SetUp() override
  {
    kh_machine_reset();
    card.stations = {
        {SIMCARD_FM, 99500, 2, true, true, 2, "ABC"},
        {SIMCARD_FM, 104300, 0, false, false, 1, ""},
        {SIMCARD_AM, 1010, 3, false, false, 1, "ignored on AM"},
    };
    card.fifo_size = 8;
    ASSERT_EQ(simcard_attach(&card), 0);
  }

  // The serial write as the register scheme describes it, bit 24 first.
  void send(unsigned long word)
  {
    outb(7, io);
    for (int bit = 24; bit >= 0; bit--) {
      unsigned char d = 0x1C | (word >> bit & 1) << 1;
      outb(d, io + 1);
      outb(d | 1, io + 1);
    }
    outb(0x00, io + 1);
  }

  // The serial read-out; *lock_seen is set when any clocked read showed a
  // lock.
  unsigned long receive(bool *lock_seen)
  {
    outb(7, io);
    outb(0x00, io + 1);
    unsigned long word = 0;
    *lock_seen = false;
    for (int i = 0; i < 25; i++) {
      word = word << 1 | inb(io + 1) >> 7;
      if (i < 24) {
        outb(0x01, io + 1);
        *lock_seen |= !(inb(io + 1) & 0x40);
        outb(0x00, io + 1);
      }
    }
    return word;
  }

  unsigned char reg(unsigned char index)
  {
    outb(index, io);
    return inb(io + 1);
  }
};

// 99.5 MHz: (99.5 + 10.7) MHz / 12.5 kHz = 8816.
const unsigned long fm995 = 8816;

TEST_F(Simcard, WordShiftsInAndReadsBack)
{
  bool lock;
  send(0x1309E2);
  EXPECT_EQ(card.words, (std::vector<unsigned long>{0x1309E2}));
  EXPECT_EQ(receive(&lock), 0x1309E2u);
  send(0x1FFFFFF);
  EXPECT_EQ(receive(&lock), 0x1FFFFFFu);
  int band;
  EXPECT_EQ(simcard_tuned_hz(&card, &band), (0x7FFFul - 2010) * 1000);
  EXPECT_EQ(band, SIMCARD_AM);
}

TEST_F(Simcard, LockNeedsAStationAndAnAttemptLevelItsStrengthAllows)
{
  static const struct {
    unsigned long word;
    bool lock;
  } cases[] = {
      {fm995 | 3 << 16, false},  // strength 2 does not carry level 3
      {fm995 | 2 << 16, true},
      {fm995, true},
      {(fm995 + 2) | 1 << 16, true},   // 25 kHz off: still captured
      {(fm995 + 3) | 1 << 16, false},  // 37.5 kHz off
      {9176 | 1 << 16, false},         // 104.0 MHz: nothing there
      {9200 | 1 << 16, false},         // 104.3 MHz, strength 0
      {9200, true},
      {0x100000 | (1010 + 2010) | 3 << 16, true},
      {0x100000 | (1013 + 2010), false},
      {1010 + 2010, false},  // AM field without the band bit is FM
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.word);
    bool lock;
    send(c.word);
    EXPECT_EQ(receive(&lock), c.word);
    EXPECT_EQ(lock, c.lock);
    EXPECT_EQ(simcard_locked(&card) != nullptr, c.lock);
  }
}

TEST_F(Simcard, StereoIndicatorAndAudioSwitch)
{
  send(fm995);
  EXPECT_EQ(reg(7) & 0x40, 0);  // stereo
  send(9200);
  EXPECT_EQ(reg(7) & 0x40, 0x40);  // locked, but mono
  EXPECT_FALSE(simcard_audio(&card));
  outb(0x20, io + 1);
  EXPECT_TRUE(simcard_audio(&card));
  EXPECT_EQ(reg(7) & 0x20, 0x20);
  send(fm995);  // a tuner write carries audio off
  EXPECT_FALSE(simcard_audio(&card));
}

TEST_F(Simcard, RdsFifoFillsWhileTunedAndOverflows)
{
  send(fm995);
  EXPECT_EQ(reg(3), 0x10);  // MBS seen, no RDS yet
  kh_clock_step(2);         // rate 2: four bytes
  outb(0x80, io);
  std::string got;
  while (inb(io) & 0x80) got.push_back(static_cast<char>(inb(io + 1)));
  EXPECT_EQ(got, "ABCA");
  EXPECT_EQ(reg(3), 0x90);
  outb(0x10, io + 1);  // clear the detection bit
  EXPECT_EQ(reg(3), 0x10);

  kh_clock_step(5);  // ten more bytes into a FIFO of 8
  EXPECT_EQ(reg(3), 0xB0);
  outb(0x80, io);
  got.clear();
  while (inb(io) & 0x80) got.push_back(static_cast<char>(inb(io + 1)));
  EXPECT_EQ(got, "BCABCABC");
  EXPECT_EQ(reg(3) & 0x20, 0);  // emptied: overflow cleared

  send(9200);  // no RDS on this station
  kh_clock_step(5);
  outb(0x80, io);
  EXPECT_EQ(inb(io), 0);
}

TEST_F(Simcard, EveryAccessIsLogged)
{
  kh_clock_step(3);
  outb(7, io);
  inb(io + 1);
  ASSERT_EQ(card.log.size(), 2u);
  EXPECT_TRUE(card.log[0].write);
  EXPECT_EQ(card.log[0].port, io);
  EXPECT_EQ(card.log[0].value, 7);
  EXPECT_EQ(card.log[0].tick, 3u);
  EXPECT_FALSE(card.log[1].write);
  EXPECT_EQ(card.log[1].port, io + 1);
  EXPECT_FALSE(card.log[1].timer);
}

}  // namespace
