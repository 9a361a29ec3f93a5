// The service's start-up in super-server or standalone mode and its request
// dispatcher.  The platform calls of start-up go through a table, so that
// the order of start-up and its failure reports can be checked.
#ifndef USERS_SERVICE_WHOSERV_H
#define USERS_SERVICE_WHOSERV_H

#include <rpc/rpc.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>

#include "rusers_proc.h"
#include "scan.h"
#include "wire.h"

// Send and receive buffers of the UDP transport: room for the largest reply
// of either version with its reply header (the library's default of 8,800
// bytes is too small for a version 3 list of 100 long host names), within
// the UDP datagram limit.
constexpr unsigned WHOSERV_REPLY_HEADER_MAX =
    24 + 400;  // with the largest verifier
constexpr unsigned WHOSERV_UDP_BUFSIZE =
    (RUSERS_V3_REPLY_MAX > RUSERS_V2_REPLY_MAX ? RUSERS_V3_REPLY_MAX
                                               : RUSERS_V2_REPLY_MAX) +
    WHOSERV_REPLY_HEADER_MAX;
static_assert(WHOSERV_UDP_BUFSIZE <= 65507);

// Under the super-server: how long the service waits for its one datagram
// before it ends as after a request, so that a super-server that waits
// gets its slot back.
constexpr int WHOSERV_INETD_WAIT_MS = 3000;
// Started from a shell: how long the shell waits for the detached service
// to say it is registered (the library bounds each portmapper call).
constexpr int WHOSERV_START_WAIT_MS = 60000;

typedef void (*whoserv_dispatch_fn)(struct svc_req *, SVCXPRT *);

// What start-up calls, in the order it calls them.
struct whoserv_host {
  int (*getsockname)(int fd, struct sockaddr *addr, socklen_t *len);
  const char *(*getenv)(const char *name);
  // daemon_with_word: returns the descriptor for the word, in the child;
  // returns -1 when the process could not detach.
  int (*detach)(const char *name, int wait_ms);
  bool_t (*pmap_unset)(u_long prog, u_long vers);
  bool_t (*unset_udp6)(u_long prog, u_long vers);
  sighandler_t (*signal)(int signo, sighandler_t handler);
  void (*openlog)(const char *ident, int option, int facility);
  void (*syslog)(int priority, const char *format, ...)
      __attribute__((format(printf, 2, 3)));
  SVCXPRT *(*svcudp_create)(int sock);
  bool_t (*svc_register)(SVCXPRT *xprt, u_long prog, u_long vers,
                         whoserv_dispatch_fn dispatch, int protocol);
  SVCXPRT *(*svcudp6_create)();  // returns null where there is no IPv6
  bool_t (*register_udp6)(SVCXPRT *xprt, u_long prog, u_long vers,
                          whoserv_dispatch_fn dispatch);
  // daemon_tell: the word to the waiting shell (line null: ready).
  int (*tell)(int fd, const char *line);
  // sd_notify: sends the word to the service manager that NOTIFY_SOCKET
  // names.  Returns above 0 when sent; returns 0 when the variable is
  // unset, a negative errno on failure.
  int (*notify)(int unset_environment, const char *state);
  // A line on standard error, in foreground modes.
  void (*complain)(const char *line);
  void (*svc_run)();
  // Under the super-server: takes at most one datagram from fd, waiting up
  // to wait_ms for it.
  void (*serve_one)(int fd, int wait_ms);
};

// The system's: libc, and libtirpc with the transport buffers above.
extern const whoserv_host whoserv_system_host;

// Prepares the service that dispatch_request and unregister_and_exit
// serve: its scans read env, its platform calls go to host, and under the
// super-server (inetd_mode) every request ends the process with status 0.
// env and host must outlive the service.
void whoserv_init(const whoserv_host *host, const rusers_env *env,
                  bool inetd_mode);

// Start-up (whoserv_init included), then the service.  Returns only to end
// the process: 0 under the super-server when no request reached the
// service routine (the library answered the datagram itself, dropped it,
// or none came); 1 after a start-up failure has been reported, the word
// to a service manager (NOTIFY_SOCKET) included, or when the service loop
// returns.  Requests end the process themselves in super-server mode.
int whoserv_start(const whoserv_host *host, const rusers_env *env);

// What rpc.whoserv --help and rpc.whoserv --version print on standard
// output.
extern const char WHOSERV_USAGE[];
extern const char WHOSERV_VERSION_TEXT[];

// Answers arg (argv[1], or null) when it is exactly "--help" or
// "--version": prints the text on out and returns 0; returns 1 after
// "rpc.whoserv: write error: REASON" on err when out cannot take it.
// Returns -1, printing nothing, for any other arg (which the service
// ignores).
int whoserv_info(const char *arg, FILE *out, FILE *err);

// The service routine registered for (100002, 3) and (100002, 2).
void dispatch_request(struct svc_req *request, SVCXPRT *transport);

// Standalone mode's handler for SIGINT, SIGTERM and SIGHUP: removes both
// versions from the portmapper (udp and udp6), unless the portmapper's
// entry names another instance's port, and exits with status 0.
void unregister_and_exit(int signo);

#endif
