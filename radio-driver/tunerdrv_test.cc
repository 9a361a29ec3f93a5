// The device as a radio program sees it: open, close and the control
// requests through the Video4Linux host, on the simulated card.
#include <gtest/gtest.h>
#include <string.h>

#include "kh/videodev.h"
#include "tunerdrv_testutil.h"

namespace {

// The module is linked in, so SetUp calls init_module directly and then opens the device through
// the Video4Linux host. The helpers each put one record in mapped caller memory, issue one request
// and return its result or the value read. Tests check the answer together with the driver's state
// in cadet, the clock in jiffies, and the card's log from a remembered position, which shows
// whether a request reached the hardware.
struct Device : TunerdrvTest {
  int minor = -1;
  bool is_open = false;

  void SetUp() override
  {
    TunerdrvTest::SetUp();
    ASSERT_EQ(init_module(), 0);
    minor = kh_v4l_minor("Cadet radio");
    ASSERT_EQ(minor, 64);
    ASSERT_EQ(kh_v4l_open(minor, 0), 0);
    is_open = true;
  }
  void TearDown() override
  {
    // The device is closed before the module is cleaned up; is_open stays false when SetUp stopped
    // before its open succeeded.
    if (is_open) kh_v4l_close(minor);
    cleanup_module();
  }
  int ioctl(unsigned int cmd, void *arg)
  {
    return kh_v4l_ioctl(minor, cmd, arg);
  }
  // Passes the address of v, the part that user_rec maps as caller memory.
  template <typename T>
  int ioctl(unsigned int cmd, user_rec<T> &rec)
  {
    return ioctl(cmd, &rec.v);
  }
  int set_freq(u32 f)
  {
    user_rec<u32> r;
    r.v = f;
    return ioctl(VIDIOCSFREQ, r);
  }
  int get_freq()
  {
    user_rec<u32> r;
    EXPECT_EQ(ioctl(VIDIOCGFREQ, r), 0);
    return static_cast<int>(r.v);
  }
  // Only the tuner number is filled in; the other fields go in as zero.
  int set_band(int tuner)
  {
    user_rec<video_tuner> r;
    r.v.tuner = tuner;
    return ioctl(VIDIOCSTUNER, r);
  }
  int set_audio(int audio, u16 volume, u32 flags)
  {
    user_rec<video_audio> r;
    r.v.audio = audio;
    r.v.volume = volume;
    r.v.flags = flags;
    return ioctl(VIDIOCSAUDIO, r);
  }
};

TEST_F(Device, Capabilities)
{
  user_rec<video_capability> r;
  // The fill shows that the driver writes the whole record, including the zeros that pad the name
  // to 32 bytes.
  memset(&r.v, 0xAA, sizeof r.v);
  ASSERT_EQ(ioctl(VIDIOCGCAP, r), 0);
  char name[32] = "ADS Cadet";
  EXPECT_EQ(memcmp(r.v.name, name, 32), 0);
  // The seven ints after the name are copied out as one block: 32 + 7 * 4 = 60 bytes, the size
  // coded in the request.
  int ints[7];
  memcpy(ints, &r.v.type, sizeof ints);
  EXPECT_EQ(std::vector<int>(ints, ints + 7),
            (std::vector<int>{2, 2, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(card.log.empty());
}

TEST_F(Device, FmTunerDescriptionQueriesStereoAndRds)
{
  ASSERT_EQ(set_freq(fm_99_5), 0);
  user_rec<video_tuner> r;
  memset(&r.v, 'x', sizeof r.v);
  // The fill also overwrote the tuner number, which the driver reads to choose what to describe.
  r.v.tuner = 0;
  unsigned long start = jiffies;
  ASSERT_EQ(ioctl(VIDIOCGTUNER, r), 0);
  EXPECT_GE(jiffies - start, 10u);
  // Only "FM" and its terminator are written, so the rest of the name comes back as the caller
  // sent it.
  EXPECT_EQ(std::string(r.v.name, 32),
            std::string("FM\0", 3) + std::string(29, 'x'));
  // 1400 / 16 = 87.5 MHz and 1728 / 16 = 108 MHz.
  EXPECT_EQ(r.v.rangelow, 1400u);
  EXPECT_EQ(r.v.rangehigh, 1728u);
  // Stereo 0x80, RDS 0x100 and MBS 0x200 together make 0x380.
  EXPECT_EQ(r.v.flags, 0x380u);
  EXPECT_EQ(r.v.mode, 3);
  EXPECT_EQ(r.v.signal, 150);

  ASSERT_EQ(set_freq(fm_104_3), 0);
  r.v.tuner = 0;
  ASSERT_EQ(ioctl(VIDIOCGTUNER, r), 0);
  EXPECT_EQ(r.v.flags, 0u);
  EXPECT_EQ(r.v.signal, 10);
}

TEST_F(Device, AmTunerDescriptionDoesNotSleepOrTouchTheCard)
{
  ASSERT_EQ(set_band(1), 0);
  ASSERT_EQ(set_freq(am_1010), 0);
  size_t from = card.log.size();
  unsigned long start = jiffies;
  user_rec<video_tuner> r;
  r.v.tuner = 1;
  ASSERT_EQ(ioctl(VIDIOCGTUNER, r), 0);
  // The AM answer uses the strength stored by the last tuning, so neither the clock nor the card's
  // log moves.
  EXPECT_EQ(jiffies, start);
  EXPECT_EQ(card.log.size(), from);
  EXPECT_STREQ(r.v.name, "AM");
  // AM counts in 1/16 kHz: 8320 / 16 = 520 kHz and 26400 / 16 = 1650 kHz. Flag 8 below tells the
  // caller that this finer unit applies.
  EXPECT_EQ(r.v.rangelow, 8320u);
  EXPECT_EQ(r.v.rangehigh, 26400u);
  EXPECT_EQ(r.v.flags, 8u);
  EXPECT_EQ(r.v.mode, 3);
  EXPECT_EQ(r.v.signal, 63);

  // Tuner 0 asked on the AM band: the signal is the AM tuning's, the
  // stereo query says mono without asking the card, the RDS query runs.
  r.v.tuner = 0;
  ASSERT_EQ(ioctl(VIDIOCGTUNER, r), 0);
  EXPECT_EQ(r.v.signal, 63);
  EXPECT_EQ(r.v.flags, 0u);
  EXPECT_EQ(cadet.curtuner, 1);
}

TEST_F(Device, BandSelection)
{
  // The band column is the band after the row, so a refused tuner keeps the one before: 7 follows
  // 1 and leaves band 1.
  static const struct {
    int tuner, result, band;
  } cases[] = {{2, -22, 0}, {-1, -22, 0}, {1, 0, 1}, {7, -22, 1}, {0, 0, 0}};
  for (auto &c : cases) {
    EXPECT_EQ(set_band(c.tuner), c.result) << c.tuner;
    EXPECT_EQ(cadet.curtuner, c.band) << c.tuner;
    user_rec<video_tuner> r;
    r.v.tuner = c.tuner;
    if (c.result != 0) {
      EXPECT_EQ(ioctl(VIDIOCGTUNER, r), -22);
    }
  }
  EXPECT_TRUE(card.log.empty());  // selecting a band does not retune

  ASSERT_EQ(set_freq(1500), 0);
  ASSERT_EQ(set_band(1), 0);
  // The tuner still holds the word for 93.75 MHz, and the driver now decodes that FM word by the
  // AM rule.
  EXPECT_EQ(get_freq(), cadet_decode(1, cadet_encode(0, 1500)));
}

TEST_F(Device, FrequencyRangesOfTheSelectedBand)
{
  // Each band is tried at both limits and one unit beyond them, then with a value that fits only
  // the other band. 0xFFFFFFFF would be -1 as an int and must be refused too.
  static const struct {
    int band;
    u32 freq;
    int result;
  } cases[] = {
      {0, 1400, 0},   {0, 1728, 0},   {0, 1399, -22},       {0, 1729, -22},
      {0, 8320, -22}, {0, 0, -22},    {0, 0xFFFFFFFF, -22}, {1, 8320, 0},
      {1, 26400, 0},  {1, 8319, -22}, {1, 26401, -22},      {1, 1400, -22},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.band << " " << c.freq);
    ASSERT_EQ(set_band(c.band), 0);
    size_t from = card.log.size();
    EXPECT_EQ(set_freq(c.freq), c.result);
    if (c.result == 0) {
      // AM readback is whole kHz, so the low four bits are masked; both AM limits are multiples of
      // 16 and come back unchanged.
      EXPECT_EQ(get_freq(), static_cast<int>(c.freq & (c.band ? ~15u : ~0u)));
      EXPECT_EQ(cadet.sigstrength, 0);  // no station at the band edges
    } else {
      EXPECT_EQ(card.log.size(), from);
    }
  }
}

TEST_F(Device, AudioSwitchFollowsTheMuteFlag)
{
  // Each accepted request writes the switch twice, first by the volume and then by the mute flag,
  // so the flag decides. Volume 0 without mute gives 0x00 and then 0x20, audio on; volume 65535
  // with mute gives 0x20 and then 0x00, audio off.
  static const struct {
    int audio;
    u16 volume;
    u32 flags;
    int result;
    bool on;
    std::vector<unsigned char> writes;  // to the tuner register
  } cases[] = {
      {0, 0, 0, 0, true, {0x00, 0x20}}, {0, 65535, 1, 0, false, {0x20, 0x00}},
      {0, 1, 0, 0, true, {0x20, 0x20}}, {0, 0, 1, 0, false, {0x00, 0x00}},
      {1, 65535, 0, -22, false, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.audio << " " << c.volume << " " << c.flags);
    size_t from = card.log.size();
    EXPECT_EQ(set_audio(c.audio, c.volume, c.flags), c.result);
    EXPECT_EQ(simcard_audio(&card), c.on);
    std::vector<unsigned char> writes;
    for (auto &a : accesses(from))
      if (a.write && a.port == 0x331) writes.push_back(a.value);
    EXPECT_EQ(writes, c.writes);

    user_rec<video_audio> r;
    memset(&r.v, 0xAA, sizeof r.v);
    ASSERT_EQ(ioctl(VIDIOCGAUDIO, r), 0);
    EXPECT_EQ(r.v.audio, 0);
    EXPECT_EQ(r.v.volume, c.on ? 0xFFFF : 0);
    // Flags 6 are mutable (2) and volume (4); the mute bit (1) is not reported even when the audio
    // is off.
    EXPECT_EQ(r.v.flags, 6u);
    EXPECT_EQ(r.v.step, 0xFFFF);
    EXPECT_EQ(r.v.mode, 1);  // nothing tuned: mono
    EXPECT_EQ(std::string(r.v.name, 16),
              std::string("Radio") + std::string(11, '\0'));
    EXPECT_EQ(r.v.bass + r.v.treble + r.v.balance, 0);
  }
  ASSERT_EQ(set_freq(fm_99_5), 0);
  user_rec<video_audio> r;
  ASSERT_EQ(ioctl(VIDIOCGAUDIO, r), 0);
  EXPECT_EQ(r.v.mode, 2);
}

// A caller's bad address: nothing of the request happens before the copy
// in; the copy out comes after the card work.
TEST_F(Device, EveryFailedCopyIsEfault)
{
  // VIDIOCGTUNER touches the card only in the read-only row: its zeroed record can be read and
  // names tuner 0, so the RDS query runs before the copy back fails.
  static const struct {
    unsigned int cmd;
    bool readonly;  // mapped, but not writable
    bool card_touched;
  } cases[] = {
      {VIDIOCGCAP, false, false},   {VIDIOCGCAP, true, false},
      {VIDIOCGTUNER, false, false}, {VIDIOCGTUNER, true, true},
      {VIDIOCSTUNER, false, false}, {VIDIOCGFREQ, false, true},
      {VIDIOCGFREQ, true, true},    {VIDIOCSFREQ, false, false},
      {VIDIOCGAUDIO, false, true},  {VIDIOCGAUDIO, true, true},
      {VIDIOCSAUDIO, false, false},
  };
  // The unmapped bytes are zero, so a VIDIOCSTUNER that used them would select band 0; starting
  // from band 1 makes that visible.
  ASSERT_EQ(set_band(1), 0);
  char unmapped[64] = {};
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.cmd << " " << c.readonly);
    user_rec<char[64]> ro(false);
    void *arg = c.readonly ? static_cast<void *>(ro.v) : unmapped;
    size_t from = card.log.size();
    EXPECT_EQ(ioctl(c.cmd, arg), -14);
    EXPECT_EQ(card.log.size() != from, c.card_touched);
    EXPECT_EQ(cadet.curtuner, 1);
  }
  EXPECT_EQ(ioctl(VIDIOCGCAP, nullptr), -14);
}

TEST_F(Device, FailedCopyBackOfTheFmDescriptionRanTheStatusQuery)
{
  user_rec<video_tuner> r(false);
  r.v.tuner = 0;
  size_t from = card.log.size();
  unsigned long start = jiffies;
  EXPECT_EQ(ioctl(VIDIOCGTUNER, r), -14);
  EXPECT_GE(jiffies - start, 10u);
  int status_reads = 0;
  // Counts writes of 3 to the index port, each of which selects the RDS status register.
  for (auto &a : accesses(from))
    status_reads += a.write && a.port == 0x330 && a.value == 3;
  EXPECT_EQ(status_reads, 2);
}

TEST_F(Device, OtherRequestsAreNotOurs)
{
  const unsigned int codes[] = {
      _IOC(_IOC_READ, 'v', 6, 14),   // picture settings
      _IOC(_IOC_READ, 'v', 1, 61),   // capabilities of another size
      _IOC(_IOC_READ, 'V', 1, 60),   // another type letter
      _IOC(_IOC_WRITE, 'v', 1, 60),  // another direction
      0,
      0xFFFFFFFF,
  };
  // A known request with a null address gives -14, so -515 here shows that the code is turned down
  // before the argument is used.
  for (unsigned int code : codes)
    EXPECT_EQ(ioctl(code, nullptr), -515) << std::hex << code;
  EXPECT_TRUE(card.log.empty());
}

// A signal ends a program's blocking read with -EINTR and is delivered on
// the way back; the program can read again and gets the bytes.
TEST_F(Device, InterruptedReadCanBeRetried)
{
  ASSERT_EQ(set_freq(fm_88_1), 0);
  char buf[8];
  kh_user_map(buf, sizeof buf, true);
  unsigned long start = jiffies;
  kh_signal_at(start + 2);  // before the first poll brings anything
  EXPECT_EQ(kh_v4l_read(minor, buf, sizeof buf, 0), -4);
  EXPECT_EQ(jiffies, start + 2);
  EXPECT_FALSE(kh_signal_pending());
  EXPECT_EQ(kh_v4l_read(minor, buf, 4, 0), 4);
  // The poller started by the first read kept running, so its first bytes arrive 5 ticks after
  // that read began, not 5 after the retry.
  EXPECT_EQ(jiffies, start + 5);
  EXPECT_EQ(std::string(buf, 4), "weak");
  kh_user_unmap(buf);
}

TEST_F(Device, OneOpenerAtATime)
{
  EXPECT_EQ(__this_module.usecount, 1);
  EXPECT_EQ(kh_v4l_open(minor, 0), -16);
  EXPECT_EQ(__this_module.usecount, 1);
  EXPECT_EQ(cadet.users, 1);
  EXPECT_EQ(set_freq(fm_99_5), 0);  // the first opener carries on
  EXPECT_EQ(kh_v4l_close(minor), 0);
  EXPECT_EQ(__this_module.usecount, 0);
  EXPECT_EQ(cadet.users, 0);
  EXPECT_EQ(kh_v4l_open(minor, 0), 0);
  // The frequency is read back from the tuner, so neither the close nor the new open may retune it
  // or reset the band.
  EXPECT_EQ(get_freq(), fm_99_5);  // band and tuning survive
  EXPECT_EQ(cadet.sigstrength, 150);
}

// A request code carries the direction in its top two bits, then 14 bits of size, the type letter
// and the number. 0x803C7601 is read, 0x3C = 60 bytes, 'v', 1. A change in a record's size
// therefore changes its code and breaks callers built with the old one.
TEST(RequestCodes, FromDirectionSizeTypeAndNumber)
{
  static const struct {
    unsigned int code, want;
    size_t size;
  } cases[] = {
      {VIDIOCGCAP, 0x803C7601, sizeof(video_capability)},
      {VIDIOCGTUNER, 0xC0347604, sizeof(video_tuner)},
      {VIDIOCSTUNER, 0x40347605, sizeof(video_tuner)},
      {VIDIOCGFREQ, 0x8004760E, sizeof(u32)},
      {VIDIOCSFREQ, 0x4004760F, sizeof(u32)},
      {VIDIOCGAUDIO, 0x80287610, sizeof(video_audio)},
      {VIDIOCSAUDIO, 0x40287611, sizeof(video_audio)},
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.code, c.want);
    // The mask drops the direction bits: 0xC0347604 >> 16 is 0xC034, which leaves 0x34 = 52 bytes.
    EXPECT_EQ(c.code >> 16 & 0x3FFF, c.size);
    EXPECT_EQ(c.code >> 8 & 0xFF, 'v');
  }
}

}  // namespace
