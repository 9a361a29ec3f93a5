// The fixture of the driver's tests linked with the module: a fresh host
// (clock, ports, caller memory, video registry, log), the simulated card
// at the driver's port with a few stations, and the driver's state as a
// fresh load leaves it.  A proxy in front of the card notes cadet.lock at
// every access, so tests can tell which accesses a held lock covered.
#ifndef RADIO_DRIVER_TUNERDRV_TESTUTIL_H
#define RADIO_DRIVER_TUNERDRV_TESTUTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kh/io.h"
#include "kh/module.h"
#include "kh_clock.h"
#include "kh_log.h"
#include "kh_machine.h"
#include "kh_port.h"
#include "kh_user.h"
#include "kh_v4l.h"
#include "simcard.h"
#include "tunerdrv.h"

// Frequencies in the driver's units (1/16 MHz, 1/16 kHz).
const int fm_99_5 = 1592;   // stereo, RDS, MBS, strength 3
const int fm_104_3 = 1669;  // 104.3125 MHz: mono, strength 1
const int fm_88_1 = 1410;   // 88.125 MHz: strength 0, RDS
const int fm_empty = 1500;  // 93.75 MHz: nothing
const int am_1010 = 16160;  // strength 2
const int am_empty = 10000;

struct access_note {
  bool timer;
  int lock;
};

struct TunerdrvTest : testing::Test {
  simcard card;
  kh_port_device proxy{};
  std::vector<access_note> notes;

  static unsigned char proxy_in(void *ctx, unsigned short off)
  {
    auto *t = static_cast<TunerdrvTest *>(ctx);
    t->notes.push_back({kh_clock_in_timer(), cadet.lock});
    return simcard_in(&t->card, off);
  }
  static void proxy_out(void *ctx, unsigned short off, unsigned char v)
  {
    auto *t = static_cast<TunerdrvTest *>(ctx);
    t->notes.push_back({kh_clock_in_timer(), cadet.lock});
    simcard_out(&t->card, off, v);
  }

  void SetUp() override
  {
    kh_machine_reset();
    fresh_driver();
    card.stations = {
        {SIMCARD_FM, 99500, 3, true, true, 2, "RDS:QUELLAR FM;"},
        {SIMCARD_FM, 104300, 1, false, false, 1, ""},
        {SIMCARD_FM, 88100, 0, false, false, 1, "weak"},
        {SIMCARD_AM, 1010, 2, false, false, 1, ""},
    };
    card.base = 0x330;
    card.dev = {0x330, 2, nullptr, nullptr, nullptr};
    proxy = {0x330, 2, this, proxy_in, proxy_out};
    ASSERT_EQ(kh_port_attach(&proxy), 0);
  }

  static void fresh_driver()
  {
    cadet = cadet_state{};
    cadet_radio.minor = 0;
    __this_module.usecount = 0;
  }

  // The card's access log from entry `from` on.
  std::vector<simcard_access> accesses(size_t from = 0) const
  {
    return {card.log.begin() + static_cast<long>(from), card.log.end()};
  }
};

// A record in the caller's memory, mapped for the duration of a scope.
template <typename T>
struct user_rec {
  T v{};
  explicit user_rec(bool writable = true)
  {
    kh_user_map(&v, sizeof v, writable);
  }
  ~user_rec()
  {
    kh_user_unmap(&v);
  }
  user_rec(const user_rec &) = delete;
  user_rec &operator=(const user_rec &) = delete;
};

#endif
