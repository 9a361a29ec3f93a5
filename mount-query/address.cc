#include "address.h"

#include <arpa/inet.h>
#include <string.h>

int exportq_server_address(const char *name, const exportq_host *host,
                           exportq_server *srv)
{
  // All zero but the family: port 0, so the library asks the server's
  // portmapper.
  *srv = exportq_server();
  srv->in4.sin_family = AF_INET;
  // An IPv6 literal is never a name to look up, and never a dotted address;
  // its port is 0 already.
  if (exportq_first_inet6(name, AI_NUMERICHOST, &srv->in6) == 0) {
    srv->family = AF_INET6;
    return 0;
  }
  if (name[0] >= '0' && name[0] <= '9') {
    // The same reading as inet_addr, but a mistyped address such as
    // 10.0.0.256 must not quietly become the broadcast address
    // 255.255.255.255, which inet_addr returns for both.
    return inet_aton(name, &srv->in4.sin_addr) ? 0 : -1;
  }
  struct hostent *hp = host->lookup(name);
  if (hp != nullptr && hp->h_addrtype == AF_INET &&
      hp->h_addr_list[0] != nullptr) {
    memcpy(&srv->in4.sin_addr, hp->h_addr_list[0], 4);
    return 0;
  }
  if (host->lookup6(name, &srv->in6) != 0) return -1;
  srv->family = AF_INET6;
  srv->in6.sin6_port = 0;
  return 0;
}
