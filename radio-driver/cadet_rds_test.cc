// RDS: the status query, the poller filling the ring, and reads.
#include <gtest/gtest.h>

#include <string>

#include "tunerdrv_testutil.h"

namespace {

struct Rds : TunerdrvTest {
  char buf[512];
  void SetUp() override
  {
    TunerdrvTest::SetUp();
    kh_user_map(buf, sizeof buf, true);
  }
  long read(unsigned long count, int nonblock = 0)
  {
    return cadet_read(&cadet_radio, buf, count, nonblock);
  }
  std::string got(long n) const
  {
    return std::string(buf, n > 0 ? n : 0);
  }
  // The station's stream from its k-th byte on.
  std::string stream(size_t k, size_t n) const
  {
    const std::string &s = card.stations[0].rds;
    std::string out;
    for (size_t i = 0; i < n; i++) out.push_back(s[(k + i) % s.size()]);
    return out;
  }
  int overflow_lines(const char *which) const
  {
    int n = 0;
    for (auto &l : kh_log_lines())
      n += l.text == std::string("<2>cadet: RDS ") + which + " overflow";
    return n;
  }
};

TEST_F(Rds, StatusQueryWaitsTenTicksAndReportsTheStreams)
{
  static const struct {
    int freq, flags;
  } cases[] = {
      {fm_99_5, 0x300}, {fm_88_1, 0x100}, {fm_104_3, 0}, {fm_empty, 0}};
  for (auto &c : cases) {
    cadet_setfreq(c.freq);
    size_t from = card.log.size();
    unsigned long start = jiffies;
    EXPECT_EQ(cadet_getrds(), c.flags) << c.freq;
    EXPECT_EQ(jiffies - start, 10u);
    auto log = accesses(from);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].value, 3);
    EXPECT_TRUE(log[2].write);
    EXPECT_EQ(log[2].value, log[1].value & 0x7F);
    EXPECT_EQ(log[3].value, 3);
    EXPECT_FALSE(log[4].write || log[5].write);
    EXPECT_EQ(log[5].tick - log[2].tick, 10u);
  }
  EXPECT_EQ(cadet.lock, 0);
}

TEST_F(Rds, FirstReadStartsThePollerAndBlocksUntilItsFirstRun)
{
  cadet_setfreq(fm_99_5);  // the FIFO fills from the lock on: 20 bytes
  size_t from = card.log.size();
  unsigned long start = jiffies;
  long n = read(200);
  EXPECT_EQ(jiffies - start, 5u);
  EXPECT_EQ(n, 30);
  EXPECT_EQ(got(n), stream(0, 30));
  auto log = accesses(from);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].write);  // the start: 0x80 to the index port
  EXPECT_EQ(log[0].port, 0x330);
  EXPECT_EQ(log[0].value, 0x80);
  EXPECT_FALSE(log[0].timer);
  EXPECT_TRUE(log[1].timer);
  EXPECT_EQ(cadet.rdsstat, 1);
  EXPECT_EQ(kh_clock_timers_pending(), 1u);
}

TEST_F(Rds, ReadCountsAgainstWaitingBytes)
{
  cadet.rdsstat = 1;  // poller counted as running, with nothing to bring
  for (int i = 0; i < 255; i++)
    cadet.rdsbuf[(200 + i) % 256] = static_cast<u8>(i);
  cadet.rdsout = 200;
  cadet.rdsin = static_cast<u8>(200 + 255);
  EXPECT_EQ(read(10), 10);
  EXPECT_EQ(got(10), std::string("\0\1\2\3\4\5\6\7\10\11", 10));
  EXPECT_EQ(read(0), 0);  // data waiting: count 0 returns at once
  EXPECT_EQ(read(300), 245);
  EXPECT_EQ(static_cast<u8>(buf[244]), 254);
  EXPECT_EQ(cadet.rdsin, cadet.rdsout);
  EXPECT_EQ(read(300, 1), -11);
}

TEST_F(Rds, EmptyRingNonBlockingAndCountZero)
{
  cadet_setfreq(fm_88_1);  // bytes wait in the card, not yet in the ring
  EXPECT_EQ(read(0, 1), -11);
  EXPECT_EQ(cadet.rdsstat, 1);  // started all the same
  EXPECT_EQ(kh_clock_timers_pending(), 1u);
  EXPECT_EQ(read(10, 1), -11);

  // A blocking read of 0 bytes waits for the first poll and leaves the
  // bytes it brought.
  unsigned long start = jiffies;
  EXPECT_EQ(read(0), 0);
  EXPECT_EQ(jiffies - start, 5u);
  EXPECT_NE(cadet.rdsin, cadet.rdsout);
  EXPECT_EQ(cadet.rdsout, 0);
  EXPECT_EQ(read(4), 4);
  EXPECT_EQ(got(4), "weak");
}

// A signal that ends the wait before any byte came is -EINTR, not the 0 of
// an end of file; bytes that came by the same wake are delivered instead.
TEST_F(Rds, SignalDuringABlockingRead)
{
  static const struct {
    const char *name;
    int freq;  // the station tuned before the read
    unsigned long count;
    unsigned long delay;  // ticks from the read to the signal; 0: pending
    long result;
    unsigned long ticks;  // the read took
  } cases[] = {
      {"nothing came", fm_empty, 10, 7, -4, 7},
      {"count 0", fm_empty, 0, 3, -4, 3},
      {"already pending", fm_empty, 10, 0, -4, 0},
      {"already pending, count 0", fm_empty, 0, 0, -4, 0},
      {"before the first poll", fm_88_1, 10, 4, -4, 4},
      {"with the first poll's bytes", fm_88_1, 3, 5, 3, 5},
      {"with bytes, count 0", fm_88_1, 0, 5, 0, 5},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cadet_open(&cadet_radio, 0), 0);
    cadet.rdsout = cadet.rdsin;
    cadet_setfreq(c.freq);
    unsigned long start = jiffies;
    if (c.delay == 0)
      kh_signal_raise();
    else
      kh_signal_at(start + c.delay);
    EXPECT_EQ(read(c.count), c.result);
    EXPECT_EQ(jiffies - start, c.ticks);
    EXPECT_EQ(cadet.readq, nullptr);
    // The signal stays pending until the call returns to the caller.
    EXPECT_TRUE(kh_signal_pending());
    kh_signal_deliver();
    if (c.result >= 0) {
      EXPECT_EQ(got(c.result), std::string("weak").substr(0, c.count));
    }
    cadet_close(&cadet_radio);  // stops the poller for the next case
  }
  EXPECT_EQ(kh_clock_stats_get().watchdogs, 0u);
}

TEST_F(Rds, RingOverflowLosesTheWaitingBytesAndGoesOn)
{
  card.stations[0].rate = 1;
  cadet_setfreq(fm_99_5);
  card.fifo.clear();  // count the stream from here
  card.locked_since = jiffies;
  card.produced = 0;
  EXPECT_EQ(read(1, 1), -11);
  kh_clock_step(255);  // 255 bytes: the ring is full
  EXPECT_EQ(overflow_lines("buffer"), 0);
  EXPECT_EQ(static_cast<u8>(cadet.rdsin - cadet.rdsout), 255);
  kh_clock_step(5);  // the 256th byte empties it
  EXPECT_EQ(overflow_lines("buffer"), 1);
  EXPECT_EQ(static_cast<u8>(cadet.rdsin - cadet.rdsout), 4);
  EXPECT_EQ(read(100), 4);
  EXPECT_EQ(got(4), stream(256, 4));
  EXPECT_EQ(overflow_lines("fifo"), 0);
}

TEST_F(Rds, IndicesWrapAroundTheRing)
{
  cadet.rdsin = cadet.rdsout = 250;
  cadet_setfreq(fm_99_5);
  card.fifo.clear();
  card.locked_since = jiffies;
  card.produced = 0;
  EXPECT_EQ(read(1, 1), -11);
  kh_clock_step(5);  // ten bytes, stored at 250..255 and 0..3
  EXPECT_EQ(cadet.rdsin, 4);
  EXPECT_EQ(read(100), 10);
  EXPECT_EQ(got(10), stream(0, 10));
}

TEST_F(Rds, CardFifoOverflowIsLoggedOnEveryPollThatSeesIt)
{
  card.fifo_size = 8;  // 10 bytes arrive between polls
  cadet_setfreq(fm_99_5);
  EXPECT_EQ(read(1, 1), -11);
  kh_clock_step(15);
  EXPECT_EQ(overflow_lines("fifo"), 3);
}

// No card at the port: every byte reads as waiting, and the poll still
// ends, with a ring's worth taken.
TEST_F(Rds, APollWhereNoCardAnswersEnds)
{
  kh_port_detach(&proxy);
  EXPECT_EQ(read(1, 1), -11);
  for (int polls = 1; polls <= 2; polls++) {
    kh_clock_step(5);
    EXPECT_EQ(overflow_lines("buffer"), polls);
    EXPECT_EQ(overflow_lines("fifo"), polls);
    EXPECT_EQ(cadet.rdsin, cadet.rdsout);
  }
}

TEST_F(Rds, FailedCopyLosesTheBytesTaken)
{
  cadet.rdsstat = 1;
  cadet.rdsin = 20;
  EXPECT_EQ(cadet_read(&cadet_radio, buf + 500, 15, 0), -14);
  EXPECT_EQ(cadet.rdsout, 15);
  EXPECT_EQ(cadet_read(&cadet_radio, nullptr, 1, 0), -14);
  EXPECT_EQ(read(0), 0);
  EXPECT_EQ(read(50), 4);
}

TEST_F(Rds, CloseStopsThePollerAndTheRingSurvives)
{
  ASSERT_EQ(cadet_open(&cadet_radio, 0), 0);
  cadet_setfreq(fm_88_1);
  EXPECT_EQ(read(2), 2);
  cadet_close(&cadet_radio);
  EXPECT_EQ(cadet.rdsstat, 0);
  EXPECT_EQ(kh_clock_timers_pending(), 0u);
  EXPECT_EQ(cadet.users, 0);
  size_t from = card.log.size();
  kh_clock_step(50);
  EXPECT_EQ(card.log.size(), from);  // stopping sends nothing, no polls

  ASSERT_EQ(cadet_open(&cadet_radio, 0), 0);
  u8 waiting = static_cast<u8>(cadet.rdsin - cadet.rdsout);
  EXPECT_GT(waiting, 0);
  long n = read(200, 1);
  EXPECT_EQ(n, waiting);
  EXPECT_EQ(got(2), "ak");
  cadet_close(&cadet_radio);
}

// Bytes already in the ring while a sequence holds the lock: the poll
// leaves the card alone but still wakes the reader.
timer_list arrival;
void arrive_during_a_hold(unsigned long)
{
  cadet.rdsbuf[cadet.rdsin++] = 'x';
  cadet.lock++;
}

TEST_F(Rds, PollDuringAHoldStillWakesTheReader)
{
  init_timer(&arrival);
  arrival.expires = 3;
  arrival.function = arrive_during_a_hold;
  add_timer(&arrival);
  EXPECT_EQ(read(10), 1);
  EXPECT_EQ(jiffies, 5u);
  EXPECT_EQ(buf[0], 'x');
  for (auto &a : card.log) EXPECT_FALSE(a.timer);
  cadet.lock--;
}

// With every port access taking a tick, the poller falls due inside
// register sequences; it must then leave the card alone.
TEST_F(Rds, PollerNeverAccessesTheCardWhileTheLockIsHeld)
{
  kh_clock_set_port_cost(1);
  EXPECT_EQ(read(1, 1), -11);
  cadet_setfreq(fm_empty);
  cadet_getrds();
  cadet_setfreq(fm_99_5);
  int timer_accesses = 0, held = 0, polls_with_io = 0;
  for (size_t i = 0; i < notes.size(); i++) {
    EXPECT_FALSE(notes[i].timer && notes[i].lock > 0) << i;
    timer_accesses += notes[i].timer;
    held += !notes[i].timer && notes[i].lock > 0;
  }
  for (auto &a : card.log)
    polls_with_io += a.timer && a.write && a.port == 0x330 && a.value == 3;
  EXPECT_GT(timer_accesses, 0);
  EXPECT_GT(held, 500);
  // A poll runs every 5 ticks; those that fell inside a hold did no I/O.
  EXPECT_LT(static_cast<unsigned long>(polls_with_io),
            kh_clock_stats_get().timer_runs - 10);
  EXPECT_EQ(cadet.sigstrength, 150);
  EXPECT_EQ(cadet.lock, 0);
}

}  // namespace
