/*
 * Backs the exportq_host record with the C library's calls, so that code taking the record reaches
 * the real machine through it. The IPv6 look-up goes through exportq_first_inet6, which callers
 * can also use directly with flags of their own.
 */
#include "host.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int system_get_host_name(char *name, size_t size)
{
  return gethostname(name, size);
}

struct hostent *system_lookup(const char *name)
{
  return gethostbyname(name);
}

int system_lookup6(const char *name, struct sockaddr_in6 *addr)
{
  // AI_ADDRCONFIG limits answers to machines that have an IPv6 address configured.
  return exportq_first_inet6(name, AI_ADDRCONFIG, addr);
}

}  // namespace

const exportq_host exportq_system_host = {
    .get_host_name = system_get_host_name,
    .lookup = system_lookup,
    .lookup6 = system_lookup6,
    .alloc = calloc,
    .nfs4_port = 2049,
};

int exportq_first_inet6(const char *name, int flags, struct sockaddr_in6 *addr)
{
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET6;
  hints.ai_flags = flags;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr)
    return -1;
  // The AF_INET6 hint makes this a sockaddr_in6; it must be copied out before freeaddrinfo
  // releases it.
  memcpy(addr, res->ai_addr, sizeof *addr);
  freeaddrinfo(res);
  return 0;
}
