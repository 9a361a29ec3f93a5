#include "address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

int lookups;  // names the test's resolver was asked for

TEST(ExportqAddress, DottedNamesLiteralsAndLookups)
{
  static struct hostent he;
  static char addr[4] = {10, 1, 2, 3};
  static char *list[] = {addr, nullptr};
  he.h_addrtype = AF_INET;
  he.h_length = 4;
  he.h_addr_list = list;
  exportq_host host = exportq_system_host;
  host.lookup = [](const char *name) {
    lookups++;
    return std::string(name) == "fileserver" ? &he : nullptr;
  };
  // "fileserver" has both kinds, "v6only" only IPv6, "3com" would resolve
  // if it were ever asked.
  host.lookup6 = [](const char *name, struct sockaddr_in6 *a) {
    lookups++;
    std::string n = name;
    if (n != "fileserver" && n != "v6only" && n != "3com") return -1;
    memset(a, 0, sizeof *a);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fd00::9", &a->sin6_addr);
    return 0;
  };
  struct {
    const char *name;
    int result;
    int family;
    const char *address;
    int lookups;
  } cases[] = {
      {"127.0.0.1", 0, AF_INET, "127.0.0.1", 0},
      {"127.1", 0, AF_INET, "127.0.0.1", 0},  // inet_addr's short forms stay
      {"0x7f.0.0.2", 0, AF_INET, "127.0.0.2", 0},
      {"255.255.255.255", 0, AF_INET, "255.255.255.255", 0},
      {"10.0.0.256", -1, 0, nullptr, 0},  // not the broadcast address
      {"1.2.3.4.5", -1, 0, nullptr, 0},
      {"3com", -1, 0, nullptr,
       0},  // a digit first: an address, never looked up
      {"fileserver", 0, AF_INET, "10.1.2.3", 1},  // IPv4 first
      {"nosuch", -1, 0, nullptr, 2},
      // IPv6 literals, also those that begin with a digit; never looked up.
      {"::1", 0, AF_INET6, "::1", 0},
      {"fd00::5", 0, AF_INET6, "fd00::5", 0},
      {"2001:db8::7", 0, AF_INET6, "2001:db8::7", 0},
      {"::ffff:10.1.2.3", 0, AF_INET6, "::ffff:10.1.2.3", 0},
      {"1::2::3", -1, 0, nullptr, 0},
      {"v6only", 0, AF_INET6, "fd00::9", 2},
  };
  for (const auto &c : cases) {
    exportq_server srv;
    lookups = 0;
    EXPECT_EQ(c.result, exportq_server_address(c.name, &host, &srv)) << c.name;
    EXPECT_EQ(c.lookups, lookups) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(c.family, srv.family) << c.name;
    char text[INET6_ADDRSTRLEN] = "";
    if (srv.family == AF_INET) {
      EXPECT_EQ(AF_INET, srv.in4.sin_family);
      EXPECT_EQ(0, srv.in4.sin_port);
      inet_ntop(AF_INET, &srv.in4.sin_addr, text, sizeof text);
    } else {
      EXPECT_EQ(AF_INET6, srv.in6.sin6_family);
      EXPECT_EQ(0, srv.in6.sin6_port);
      inet_ntop(AF_INET6, &srv.in6.sin6_addr, text, sizeof text);
    }
    EXPECT_STREQ(c.address, text) << c.name;
  }
}

}  // namespace
