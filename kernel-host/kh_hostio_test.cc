// Port space, region bookkeeping, the caller's memory and the
// Video4Linux registry.
#include <gtest/gtest.h>
#include <string.h>

#include "kh/io.h"
#include "kh/uaccess.h"
#include "kh/videodev.h"
#include "kh_clock.h"
#include "kh_machine.h"
#include "kh_port.h"
#include "kh_user.h"
#include "kh_v4l.h"

namespace {

// Resets the machine before each test, because attached ports and claimed regions live in globals
// that would carry over. It also drops the pointer to the local dev that the port test leaves
// attached.
struct HostIo : testing::Test {
  void SetUp() override
  {
    kh_machine_reset();
  }
};

unsigned char last_out[2];
// Answers with the stored byte plus one, so a read proves that it went through this handler.
unsigned char echo_in(void *, unsigned short off)
{
  return last_out[off] + 1;
}
void echo_out(void *, unsigned short off, unsigned char v)
{
  last_out[off] = v;
}

TEST_F(HostIo, PortsReachTheAttachedDeviceOnly)
{
  kh_port_device dev{0x330, 2, nullptr, echo_in, echo_out};
  ASSERT_EQ(kh_port_attach(&dev), 0);
  // Covers 0x331 to 0x334 and so shares 0x331 with dev. Being refused, it leaves 0x332 unanswered,
  // which the later outb counts on.
  kh_port_device clash{0x331, 4, nullptr, echo_in, echo_out};
  EXPECT_EQ(kh_port_attach(&clash), -1);
  // Port 0x331 is offset 1 of dev: 0x41 goes to last_out[1] and comes back as 0x42.
  outb(0x41, 0x331);
  EXPECT_EQ(inb(0x331), 0x42);
  EXPECT_EQ(kh_port_unclaimed(), 0u);
  // One port past the end and one before the start: both count as unclaimed, and the read yields
  // 0xFF.
  outb(1, 0x332);
  EXPECT_EQ(inb(0x32f), 0xFF);
  EXPECT_EQ(kh_port_unclaimed(), 2u);
}

TEST_F(HostIo, RegionsAreBookkeeping)
{
  request_region(0x330, 2, "cadet");
  request_region(0x330, 2, "other");  // a conflict is not refused
  ASSERT_EQ(kh_regions().size(), 2u);
  EXPECT_EQ(kh_regions()[0].name, "cadet");
  release_region(0x330, 2);
  release_region(0x330, 2);
  EXPECT_TRUE(kh_regions().empty());
  // The two equal entries are gone, so a third release finds no match and records a host fault.
  release_region(0x330, 2);
  EXPECT_EQ(kh_host_faults().size(), 1u);
}

TEST_F(HostIo, CopiesStayInsideTheCallersMappings)
{
  char ro[8] = "abcdefg", rw[8] = {}, kbuf[8];
  kh_user_map(ro, sizeof ro, false);
  kh_user_map(rw, sizeof rw, true);

  EXPECT_EQ(copy_from_user(kbuf, ro, 8), 0u);
  EXPECT_STREQ(kbuf, "abcdefg");
  EXPECT_EQ(copy_to_user(rw, "1234567", 8), 0u);
  EXPECT_STREQ(rw, "1234567");

  EXPECT_EQ(__verify_write(ro, 1), -14);
  EXPECT_EQ(copy_to_user(ro, "x", 1), 1u);
  EXPECT_EQ(ro[0], 'a');
  // Only four bytes remain from rw + 4, yet all 5 are reported as not copied, not just the one
  // that does not fit.
  EXPECT_EQ(copy_to_user(rw + 4, "12345", 5), 5u);  // runs past the end
  memset(kbuf, 'k', sizeof kbuf);
  EXPECT_EQ(copy_from_user(kbuf, rw + 1, 8), 8u);
  EXPECT_EQ(kbuf[0], 0);  // failed input is zeroed, not stale
  EXPECT_EQ(copy_from_user(kbuf, nullptr, 0), 0u);
  kh_user_unmap(rw);
  EXPECT_EQ(copy_from_user(kbuf, rw, 1), 1u);
}

int opened;
// Succeeds on the first call and gives -16 afterwards, so the test can see the record's own result
// passed back.
int fake_open(video_device *, int)
{
  return opened++ ? -16 : 0;
}
long fake_read(video_device *, char *, unsigned long count, int)
{
  kh_signal_raise();  // delivered on the way back
  return static_cast<long>(count);
}

TEST_F(HostIo, VideoRegistryPassesCallsToTheRecord)
{
  opened = 0;
  video_device a{}, b{};
  strcpy(a.name, "first");
  a.open = fake_open;
  a.read = fake_read;
  EXPECT_EQ(video_register_device(&a, VFL_TYPE_RADIO), 0);
  EXPECT_EQ(a.minor, 64);
  kh_v4l_refuse_next();
  EXPECT_EQ(video_register_device(&b, VFL_TYPE_RADIO), -1);
  EXPECT_EQ(video_register_device(&b, VFL_TYPE_GRABBER), -1);
  EXPECT_EQ(kh_v4l_minor("first"), 64);

  // Before an open the read is answered with -9; after it, the count of 3 comes back from
  // fake_read.
  EXPECT_EQ(kh_v4l_read(64, nullptr, 3, 0), -9);
  EXPECT_EQ(kh_v4l_open(64, 0), 0);
  EXPECT_EQ(kh_v4l_open(64, 0), -16);
  EXPECT_EQ(kh_v4l_read(64, nullptr, 3, 0), 3);
  EXPECT_FALSE(kh_signal_pending());
  // The record fills in only open and read, so ioctl is answered with -22, while close succeeds
  // all the same.
  EXPECT_EQ(kh_v4l_ioctl(64, 1, nullptr), -22);
  EXPECT_EQ(kh_v4l_close(64), 0);
  EXPECT_EQ(kh_v4l_close(64), -9);
  video_unregister_device(&a);
  EXPECT_EQ(kh_v4l_open(64, 0), -19);
  EXPECT_EQ(kh_v4l_registered(), 0);
}

}  // namespace
