#include "uaddr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Universal addresses as a portmapper may send them.  The port is all that
// is taken, also when the address names another host; every form that a
// lax reading would turn into some port (wrapped, cut at the junk, or
// digits of another base) is refused.
TEST(ExportqUaddr, PortOnly)
{
  struct {
    std::string text;
    int result;
    uint16_t port;
  } cases[] = {
      {"::1.8.1", 1, 2049},
      {"fd00::5.8.1", 1, 2049},  // another host: its port, our server
      {"::ffff:10.1.2.3.3.255", 1, 1023},
      {"2001:db8::7.0.111", 1, 111},
      {"0:0:0:0:0:0:0:1.255.255", 1, 65535},
      {"::1.0.1", 1, 1},
      {"::1.008.001", 1, 2049},
      {"", 0, 0},  // not registered
      // Out of range: 256 + hi, 65536 + lo.
      {"::1.264.1", -1, 0},
      {"::1.256.0", -1, 0},
      {"::1.0.65537", -1, 0},
      {"::1.8.257", -1, 0},
      // Digits with junk, or no digits.
      {"::1.8x.1", -1, 0},
      {"::1.8.1;rm", -1, 0},
      {"::1.8.1 ", -1, 0},
      {"::1. 8.1", -1, 0},
      {"::1.+8.1", -1, 0},
      {"::1.-1.1", -1, 0},
      {"::1.0x8.1", -1, 0},
      {"::1.8.", -1, 0},
      {"::1..1", -1, 0},
      {"::1.0008.1", -1, 0},
      // No port, a port of 0, one part only.
      {"::1", -1, 0},
      {"::1.0.0", -1, 0},
      {"::1.000.00", -1, 0},
      {"::1.2049", -1, 0},
      {".8.1", -1, 0},
      {"..8.1", -1, 0},
      // Not an IPv6 address before the port.
      {"8.1", -1, 0},
      {"host.8.1", -1, 0},
      {"10.1.2.3.8.1", -1, 0},
      {"::1%lo.8.1", -1, 0},
      {"1::2::3.8.1", -1, 0},
      // A NUL inside, and too long.
      {"::1.8.1\0"s, -1, 0},
      {"::1\0.8.1"s, -1, 0},
      {"\0"s, -1, 0},
      {std::string(uaddr_max_len - 4, ':') + ".8.1", -1, 0},
      {"0:0:0:0:0:0:0:1" + std::string(uaddr_max_len, ' ') + ".8.1", -1, 0},
  };
  for (const auto &c : cases) {
    uint16_t port = 7;
    EXPECT_EQ(c.result, uaddr_port(c.text.data(), c.text.size(), &port))
        << testing::PrintToString(c.text);
    EXPECT_EQ(c.result == 1 ? c.port : 7, port)
        << testing::PrintToString(c.text);
  }
  // Only the n bytes given are read.
  uint16_t port = 0;
  EXPECT_EQ(1, uaddr_port("::1.8.1999", 7, &port));
  EXPECT_EQ(2049, port);
}

}  // namespace
