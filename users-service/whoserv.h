// The service's start-up in super-server or standalone mode and its request
// dispatcher.  The platform calls of start-up go through a table, so that
// the order of start-up and its failure reports can be checked.
#ifndef USERS_SERVICE_WHOSERV_H
#define USERS_SERVICE_WHOSERV_H

#include <rpc/rpc.h>
#include <signal.h>
#include <sys/socket.h>

#include "rusers_proc.h"

// Set while the service was started by the super-server (descriptor 0 is a
// socket): then every request ends the process with status 0.
extern int inetd_mode;

// Send and receive buffers of the UDP transport: room for the largest reply
// of either version with its reply header (the library's default of 8,800
// bytes is too small for a version 3 list of 100 long host names), within
// the UDP datagram limit.
constexpr unsigned WHOSERV_REPLY_HEADER_MAX = 24 + 400;  // with the largest verifier
constexpr unsigned WHOSERV_UDP_BUFSIZE =
    (RUSERS_V3_REPLY_MAX > RUSERS_V2_REPLY_MAX ? RUSERS_V3_REPLY_MAX
                                               : RUSERS_V2_REPLY_MAX) +
    WHOSERV_REPLY_HEADER_MAX;
static_assert(WHOSERV_UDP_BUFSIZE <= 65507);

typedef void (*whoserv_dispatch_fn)(struct svc_req *, SVCXPRT *);

// What start-up calls, in the order it calls them.
struct whoserv_host {
  int (*getsockname)(int fd, struct sockaddr *addr, socklen_t *len);
  int (*daemon)(int nochdir, int noclose);
  bool_t (*pmap_unset)(u_long prog, u_long vers);
  sighandler_t (*signal)(int signo, sighandler_t handler);
  void (*openlog)(const char *ident, int option, int facility);
  void (*syslog)(int priority, const char *format, ...)
      __attribute__((format(printf, 2, 3)));
  SVCXPRT *(*svcudp_create)(int sock);
  bool_t (*svc_register)(SVCXPRT *xprt, u_long prog, u_long vers,
                         whoserv_dispatch_fn dispatch, int protocol);
  void (*svc_run)();
};

// The system's: libc, and libtirpc with the transport buffers above.
extern const whoserv_host whoserv_system_host;

// Start-up, then the service loop.  Returns only to end the process: 1
// after a start-up failure has been logged or when the service loop
// returns.  Requests end the process themselves in super-server mode.
int whoserv_start(const whoserv_host *host);

// The service routine registered for (100002, 3) and (100002, 2).
void dispatch_request(struct svc_req *request, SVCXPRT *transport);

// Standalone mode's handler for SIGINT, SIGTERM and SIGHUP: removes both
// versions from the portmapper and exits with status 0.
void unregister_and_exit(int signo);

#endif
