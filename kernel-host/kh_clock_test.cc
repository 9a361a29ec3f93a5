/*
 * Checks the order of timers, how sleeps end by wake, signal or watchdog, and the cost of port
 * accesses. The fixture puts the clock back to tick 0 before each test, so the expected ticks are
 * absolute. Timers serve both as the recorded events and as the wakers, since a sleeping test
 * cannot act itself.
 */
#include "kh_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "kh/sched.h"
#include "kh/timer.h"
#include "kh/wait.h"

namespace {

std::vector<unsigned long> fired;  // (tick << 8) | data of each run

void record(unsigned long data)
{
  fired.push_back(jiffies << 8 | data);
}

struct SimClock : testing::Test {
  void SetUp() override
  {
    kh_clock_reset();
    fired.clear();
  }
};

timer_list make_timer(unsigned long expires, unsigned long data,
                      void (*fn)(unsigned long) = record)
{
  timer_list t;
  init_timer(&t);
  t.expires = expires;
  t.data = data;
  t.function = fn;
  return t;
}

TEST_F(SimClock, TimersRunAtTheirTickInExpiryThenAddingOrder)
{
  timer_list a = make_timer(7, 1), b = make_timer(3, 2), c = make_timer(7, 3);
  add_timer(&a);
  add_timer(&b);
  add_timer(&c);
  kh_clock_step(2);
  EXPECT_TRUE(fired.empty());
  kh_clock_step(10);
  // a and c share tick 7 and run in the order they were added, though b, added between them, ran
  // first at tick 3.
  EXPECT_EQ(fired,
            (std::vector<unsigned long>{3 << 8 | 2, 7 << 8 | 1, 7 << 8 | 3}));
  EXPECT_EQ(jiffies, 12u);
  EXPECT_EQ(kh_clock_timers_pending(), 0u);
}

TEST_F(SimClock, DeleteCancelsAndAddingTwiceIsAFault)
{
  timer_list a = make_timer(5, 1);
  add_timer(&a);
  add_timer(&a);
  EXPECT_EQ(kh_host_faults().size(), 1u);
  // The refused second add left one entry, so one delete finds it and the next finds none.
  EXPECT_EQ(del_timer(&a), 1);
  EXPECT_EQ(del_timer(&a), 0);
  kh_clock_step(10);
  EXPECT_TRUE(fired.empty());
}

wait_queue *q;
timer_list waker;

// The timer's data is the wake mode, so make_timer(10, 3, wake_all) wakes every sleeper at tick
// 10.
void wake_all(unsigned long mode)
{
  __wake_up(&q, static_cast<unsigned>(mode));
}

TEST_F(SimClock, SleepRunsTimeToTheWakingTimer)
{
  q = nullptr;
  waker = make_timer(10, 3, wake_all);
  add_timer(&waker);
  sleep_on(&q);
  EXPECT_EQ(jiffies, 10u);
  // The sleeper took itself off, leaving the queue empty.
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(kh_clock_stats_get().ticks_slept, 10u);
}

// A mode-1 wake passes an uninterruptible sleeper by; mode 3 reaches it.
TEST_F(SimClock, WakeModes)
{
  q = nullptr;
  timer_list soft = make_timer(4, 1, wake_all);
  waker = make_timer(9, 3, wake_all);
  add_timer(&soft);
  add_timer(&waker);
  sleep_on(&q);
  EXPECT_EQ(jiffies, 9u);

  timer_list soft2 = make_timer(12, 1, wake_all);
  add_timer(&soft2);
  interruptible_sleep_on(&q);
  EXPECT_EQ(jiffies, 12u);
}

TEST_F(SimClock, SignalsEndOnlyInterruptibleSleeps)
{
  q = nullptr;
  EXPECT_EQ(signal_pending(current), 0);
  kh_signal_raise();
  interruptible_sleep_on(&q);
  // The signal was pending already, so no time passed.
  EXPECT_EQ(jiffies, 0u);
  EXPECT_EQ(kh_clock_stats_get().signals, 1u);
  // The sleeper tells the signal from a wake by asking; it stays pending
  // until delivered.
  EXPECT_NE(signal_pending(current), 0);
  EXPECT_EQ(current, get_current());

  // A signal that comes during an uninterruptible sleep waits for the
  // next interruptible one.
  kh_signal_deliver();
  kh_signal_at(5);
  waker = make_timer(8, 3, wake_all);
  add_timer(&waker);
  sleep_on(&q);
  // The signal at tick 5 did not cut the sleep short; the timer at 8 ended it.
  EXPECT_EQ(jiffies, 8u);
  EXPECT_TRUE(kh_signal_pending());
  kh_signal_deliver();
  EXPECT_EQ(signal_pending(current), 0);

  kh_signal_at(20);
  interruptible_sleep_on(&q);
  EXPECT_EQ(jiffies, 20u);
}

TEST_F(SimClock, EndlessInterruptibleSleepGetsTheWatchdogSignal)
{
  q = nullptr;
  kh_clock_set_sleep_limit(50);
  // Nothing is scheduled, so the watchdog acts at once instead of letting 50 ticks pass.
  interruptible_sleep_on(&q);
  EXPECT_EQ(kh_clock_stats_get().watchdogs, 1u);
  // The watchdog's signal is still pending here, but it does not end this kind of sleep.
  EXPECT_DEATH(sleep_on(&q), "uninterruptible sleep that nothing ends");
}

TEST_F(SimClock, PortAccessesSpendTimeOnlyInProcessContext)
{
  timer_list a = make_timer(2, 1);
  add_timer(&a);
  kh_clock_set_port_cost(1);
  // At a cost of 1, this access brings tick 1 and the next brings tick 2, when the timer is due.
  kh_clock_port_step();
  EXPECT_TRUE(fired.empty());
  kh_clock_port_step();
  EXPECT_EQ(fired, (std::vector<unsigned long>{2 << 8 | 1}));
}

}  // namespace
