/*
 * Turns a numeric address and port into a socket address by trying IPv4 first and then IPv6 in the
 * same storage.
 */
#include "address_testutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>

socklen_t mp_sockaddr(const char *addr, int port, struct sockaddr_storage *ss)
{
  memset(ss, 0, sizeof *ss);
  auto *in = reinterpret_cast<sockaddr_in *>(ss);
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(ss);
  if (inet_pton(AF_INET, addr, &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof *in;
  }
  if (inet_pton(AF_INET6, addr, &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof *in6;
  }
  return 0;
}
