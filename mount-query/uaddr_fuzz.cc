// The reading of rpcbind's answers on any bytes: as the universal address
// itself, and as the XDR reply that carries one.  A port is taken only from
// a text that a plain reading agrees with, and decoding stays within its
// buffer.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "rpcbind.h"
#include "uaddr.h"

namespace {

// The same rule written the plain way: the address before the last two
// dots, each part one to three digits.
bool plain_reading(const std::string &s, uint16_t port)
{
  size_t lo = s.rfind('.');
  if (lo == std::string::npos || lo == 0) return false;
  size_t hi = s.rfind('.', lo - 1);
  if (hi == std::string::npos) return false;
  std::string h = s.substr(hi + 1, lo - hi - 1), l = s.substr(lo + 1);
  for (const std::string *p : {&h, &l})
    if (p->empty() || p->size() > 3 ||
        p->find_first_not_of("0123456789") != std::string::npos)
      return false;
  struct in6_addr a;
  return inet_pton(AF_INET6, s.substr(0, hi).c_str(), &a) == 1 &&
         s.find('\0') == std::string::npos && s.size() <= uaddr_max_len &&
         std::stoul(h) <= 255 && std::stoul(l) <= 255 &&
         port == (std::stoul(h) << 8 | std::stoul(l)) && port != 0;
}

void check(const char *s, size_t n)
{
  uint16_t port = 0;
  int r = uaddr_port(s, n, &port);
  std::string text(s, n);
  if (r == 1 && !plain_reading(text, port)) abort();
  if (r == 0 && n != 0) abort();
  if (r == -1 && n != 0 && plain_reading(text, port)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 4096) return 0;
  const char *bytes = reinterpret_cast<const char *>(data);
  check(bytes, size);
  std::string copy(bytes, size);  // xdrmem wants a writable buffer
  XDR x;
  xdrmem_create(&x, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
  rpcbind_answer a;
  if (rpcbind_xdr_answer(&x, &a)) {
    if (a.len > rpcbind_uaddr_cap || a.len > a.wire_len) abort();
    if (a.len < a.wire_len && a.len != rpcbind_uaddr_cap) abort();
    check(a.uaddr, a.len);
  }
  return 0;
}
