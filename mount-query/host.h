// What exportq takes from the machine, as one record of functions, so that
// tests can put in failures; exportq_system_host is the real one.
#ifndef MOUNT_QUERY_HOST_H
#define MOUNT_QUERY_HOST_H

#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>

struct exportq_host {
  int (*get_host_name)(char *name, size_t size);  // as gethostname
  struct hostent *(*lookup)(const char *name);    // as gethostbyname
  // The first IPv6 address of a name (getaddrinfo): 0, or -1 for none.
  int (*lookup6)(const char *name, struct sockaddr_in6 *addr);
  void *(*alloc)(size_t count, size_t size);  // as calloc; freed by free
  unsigned short nfs4_port;                   // where NFSv4 is asked: 2049
};
extern const exportq_host exportq_system_host;

// The first IPv6 address that getaddrinfo gives for name with flags
// (AI_NUMERICHOST: a literal only, never a look-up).  Returns 0 with *addr
// filled in (port 0), or -1 when there is none.
int exportq_first_inet6(const char *name, int flags, struct sockaddr_in6 *addr);

#endif
