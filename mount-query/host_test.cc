#include "host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Literals only: a name is never looked up, an IPv4 address is no answer.
TEST(ExportqHost, FirstInet6OfALiteral)
{
  struct {
    const char *name;
    int result;
    const char *address;
  } cases[] = {
      {"::1", 0, "::1"},          {"0:0::1", 0, "::1"},
      {"fd00::5", 0, "fd00::5"},  {"::ffff:10.1.2.3", 0, "::ffff:10.1.2.3"},
      {"1::2::3", -1, nullptr},   {"10.1.2.3", -1, nullptr},
      {"localhost", -1, nullptr}, {"", -1, nullptr},
  };
  for (const auto &c : cases) {
    struct sockaddr_in6 a;
    memset(&a, 0xff, sizeof a);
    ASSERT_EQ(c.result, exportq_first_inet6(c.name, AI_NUMERICHOST, &a))
        << c.name;
    if (c.result != 0) continue;
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    EXPECT_STREQ(c.address, text) << c.name;
    EXPECT_EQ(AF_INET6, a.sin6_family) << c.name;
    EXPECT_EQ(0, a.sin6_port) << c.name;
  }
}

// The real record is the machine's: its host name, memory that is zeroed.
TEST(ExportqHost, SystemRecord)
{
  char want[256] = {}, got[256] = {};
  ASSERT_EQ(0, gethostname(want, sizeof want - 1));
  ASSERT_EQ(0, exportq_system_host.get_host_name(got, sizeof got - 1));
  EXPECT_STREQ(want, got);
  unsigned char *p =
      static_cast<unsigned char *>(exportq_system_host.alloc(3, 5));
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 15; i++) EXPECT_EQ(0, p[i]) << i;
  free(p);
}

}  // namespace
