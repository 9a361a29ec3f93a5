// The server's address, from the name the user gave: a dotted IPv4
// address, an IPv6 literal, or a host name.
#ifndef MOUNT_QUERY_ADDRESS_H
#define MOUNT_QUERY_ADDRESS_H

#include <netinet/in.h>
#include <sys/socket.h>

#include "host.h"

// The server: IPv4 as the classic program knows it, or IPv6.
struct exportq_server {
  int family = AF_INET;    // AF_INET or AF_INET6
  struct sockaddr_in in4;  // port 0: the portmapper is asked
  struct sockaddr_in6 in6;
};

// The server's address into *srv.  A name that begins with a digit is a
// dotted IPv4 address and is never looked up; so is an IPv6 literal (which
// is the only other form such a name may take).  Any other name is looked
// up for IPv4 first, and only when it has no IPv4 address for IPv6.
// Returns 0, or -1 when the name is not a valid address or does not
// resolve.
int exportq_server_address(const char *name, const exportq_host *host,
                           exportq_server *srv);

#endif
