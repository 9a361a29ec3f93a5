// The module as the loader sees it: its parameter, information block,
// load and unload, on the simulated card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kh/videodev.h"
#include "kh_clock.h"
#include "kh_loader.h"
#include "kh_log.h"
#include "kh_machine.h"
#include "kh_modinfo.h"
#include "kh_port.h"
#include "kh_registry.h"
#include "kh_user.h"
#include "kh_v4l.h"
#include "simcard.h"

namespace {

// Each test starts from a reset host with one simulated FM station and no module loaded, and calls
// load() itself because the parameters and the result are under test. The loaded module is kept in
// m, which TearDown unloads when it is not null, so a test that unloads the module must set m back
// to null. Checks then compare the kernel messages, the claimed ports, the registered device and
// the card's own access log.
struct Load : testing::Test {
  simcard card;
  kh_loaded *m = nullptr;
  std::string err;

  void SetUp() override
  {
    kh_machine_reset();
    card.stations = {{SIMCARD_FM, 99500, 3, true, true, 2, "RDS"}};
    ASSERT_EQ(simcard_attach(&card), 0);
  }
  void TearDown() override
  {
    if (m) {
      EXPECT_EQ(kh_module_unload(m, &err), 0) << err;
    }
  }
  int load(std::vector<std::string> params)
  {
    return kh_module_load(TUNERDRV_MODULE, params, &m, &err);
  }
  std::vector<std::string> log() const
  {
    std::vector<std::string> out;
    for (auto &l : kh_log_lines()) out.push_back(l.text);
    return out;
  }
};

TEST_F(Load, DefaultPortRegistersTheRadioAndLeavesTheCardAlone)
{
  ASSERT_EQ(load({}), 0) << err;
  EXPECT_EQ(log(),
            (std::vector<std::string>{"<6>ADS Cadet Radio Card at 0x330"}));
  ASSERT_EQ(kh_regions().size(), 1u);
  EXPECT_EQ(kh_regions()[0].first, 0x330u);
  EXPECT_EQ(kh_regions()[0].count, 2u);
  EXPECT_EQ(kh_regions()[0].name, "cadet");
  int minor = kh_v4l_minor("Cadet radio");
  // Radio devices take Video4Linux minors from 64 up, so the first one registered gets 64.
  ASSERT_EQ(minor, 64);
  video_device *vfd = kh_v4l_device(minor);
  EXPECT_EQ(vfd->type, 2);
  EXPECT_EQ(vfd->hardware, 21);
  EXPECT_TRUE(vfd->open && vfd->close && vfd->read && vfd->ioctl);
  EXPECT_FALSE(vfd->write || vfd->poll || vfd->mmap || vfd->initialize);
  EXPECT_EQ(vfd->priv, nullptr);
  EXPECT_EQ(vfd->busy, 0);
  auto regs = kh_registry_list();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].owner, m->mod);
  // Loading claims the two ports but makes no access to them.
  EXPECT_TRUE(card.log.empty());

  EXPECT_STREQ(kh_modinfo(m, "description"),
               "A driver for the ADS Cadet AM/FM/RDS radio card.");
  EXPECT_STREQ(kh_modinfo(m, "kernel_version"), "2.2.13");
  EXPECT_STREQ(kh_modinfo(m, "parm_desc_io"),
               "I/O address of Cadet card (0x330,0x332,0x334,0x336,0x338,"
               "0x33a,0x33c,0x33e)");

  ASSERT_EQ(kh_module_unload(m, &err), 0);
  // TearDown would otherwise unload the same module a second time.
  m = nullptr;
  EXPECT_EQ(err, "");
  EXPECT_TRUE(kh_regions().empty());
  EXPECT_EQ(kh_v4l_registered(), 0);
  EXPECT_TRUE(card.log.empty());
}

TEST_F(Load, PortParameter)
{
  // The region column counts only for rows that load. 0x400 is absent from the parameter's
  // description and still loads, so that list does not limit the value; -1 gives -22 (-EINVAL).
  static const struct {
    const char *param;
    int result;
    const char *line;
    unsigned long region;
  } cases[] = {
      {"io=0x332", 0, "<6>ADS Cadet Radio Card at 0x332", 0x332},
      {"io=0x400", 0, "<6>ADS Cadet Radio Card at 0x400", 0x400},
      {"io=-1", -22, "<3>You must set an I/O address with io=0x???", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.param);
    // The exact comparison below must see this row's message alone.
    kh_log_clear();
    EXPECT_EQ(load({c.param}), c.result);
    EXPECT_EQ(log(), (std::vector<std::string>{c.line}));
    if (c.result == 0) {
      ASSERT_EQ(kh_regions().size(), 1u);
      EXPECT_EQ(kh_regions()[0].first, c.region);
      ASSERT_EQ(kh_module_unload(m, &err), 0);
      m = nullptr;
    } else {
      EXPECT_EQ(m, nullptr);
      EXPECT_TRUE(kh_regions().empty());
      EXPECT_EQ(kh_v4l_registered(), 0);
    }
  }
}

TEST_F(Load, RefusedRegistrationFailsTheLoadQuietly)
{
  kh_v4l_refuse_next();
  EXPECT_EQ(load({}), -22);
  // The banner must not appear before registration has succeeded, and the port region must be
  // given back on this path.
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(kh_regions().empty());
  EXPECT_TRUE(kh_registry_list().empty());
}

TEST_F(Load, NoUnloadWhileOpen)
{
  ASSERT_EQ(load({}), 0);
  ASSERT_EQ(kh_v4l_open(64, 0), 0);
  EXPECT_EQ(kh_module_usecount(m), 1);
  // The open raised the use count to 1, so the unload is refused with -16 (-EBUSY) and m stays
  // valid for TearDown.
  EXPECT_EQ(kh_module_unload(m, &err), -16);
  EXPECT_EQ(kh_v4l_close(64), 0);
  EXPECT_EQ(kh_module_usecount(m), 0);
}

// A whole session on the loaded object: tune, ask, read RDS.
TEST_F(Load, RadioSession)
{
  ASSERT_EQ(load({}), 0);
  ASSERT_EQ(kh_v4l_open(64, 0), 0);
  // In units of 1/16 MHz: 1592 / 16 = 99.5, the station from SetUp.
  u32 freq = 1592;
  video_tuner t{};
  char rds[16];
  kh_user_map(&freq, sizeof freq, true);
  kh_user_map(&t, sizeof t, true);
  kh_user_map(rds, sizeof rds, true);
  ASSERT_EQ(kh_v4l_ioctl(64, VIDIOCSFREQ, &freq), 0);
  ASSERT_EQ(kh_v4l_ioctl(64, VIDIOCGTUNER, &t), 0);
  EXPECT_EQ(t.signal, 150);
  EXPECT_EQ(t.flags, 0x380u);
  EXPECT_EQ(kh_v4l_read(64, rds, sizeof rds, 0), 16);
  EXPECT_EQ(std::string(rds, 6), "RDSRDS");
  EXPECT_EQ(kh_v4l_close(64), 0);
  // The RDS poller re-arms itself, so close has to stop it; a timer left pending would fire into
  // an unloaded module.
  EXPECT_EQ(kh_clock_timers_pending(), 0u);
}

}  // namespace
