#include "uaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

namespace {

// One port byte: one to three decimal digits, 0 to 255.  Returns it, or -1.
int port_byte(const char *s, size_t n)
{
  if (n == 0 || n > 3) return -1;
  int v = 0;
  for (size_t i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v <= 255 ? v : -1;
}

}  // namespace

int uaddr_port(const char *s, size_t n, uint16_t *port)
{
  if (n == 0) return 0;
  if (n > uaddr_max_len || memchr(s, '\0', n) != nullptr) return -1;
  // The two last dots end the address, which may hold dots of its own
  // (::ffff:10.1.2.3).  lo_at and hi_at are where the port's bytes start.
  size_t lo_at = n;
  while (lo_at > 0 && s[lo_at - 1] != '.') lo_at--;
  if (lo_at < 2) return -1;
  size_t hi_at = lo_at - 1;
  while (hi_at > 0 && s[hi_at - 1] != '.') hi_at--;
  if (hi_at < 2) return -1;
  int hi = port_byte(s + hi_at, lo_at - 1 - hi_at);
  int lo = port_byte(s + lo_at, n - lo_at);
  if (hi < 0 || lo < 0 || (hi | lo) == 0) return -1;
  char host[uaddr_max_len + 1];
  memcpy(host, s, hi_at - 1);
  host[hi_at - 1] = '\0';
  struct in6_addr a;
  if (inet_pton(AF_INET6, host, &a) != 1) return -1;
  *port = static_cast<uint16_t>(hi << 8 | lo);
  return 1;
}
