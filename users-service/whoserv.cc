#include "whoserv.h"

#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include "daemon.h"

int inetd_mode = 1;

namespace {

typedef void *(*handler_fn)(void *argument, struct svc_req *request);

struct route {
  handler_fn handler;
  xdrproc_t encoder;
};

// Procedures 1 to 3 by version 2 (idle) and version 3.
const route routes[3][2] = {
    {{count_sessions, rusers_xdrproc(xdr_int)},
     {count_sessions, rusers_xdrproc(xdr_int)}},
    {{rusers_names_idle, rusers_xdrproc(xdr_idle_list)},
     {rusers_names_3, rusers_xdrproc(xdr_session_list_v3)}},
    {{rusers_allnames_idle, rusers_xdrproc(xdr_idle_list)},
     {rusers_allnames_3, rusers_xdrproc(xdr_session_list_v3)}},
};

xdrproc_t void_proc() { return rusers_xdrproc(xdr_void); }

void serve(const route *r, struct svc_req *request, SVCXPRT *transport)
{
  long argument = 0;
  if (!svc_getargs(transport, void_proc(), reinterpret_cast<char *>(&argument))) {
    svcerr_decode(transport);
    return;
  }
  void *result = r->handler(&argument, request);
  if (result != nullptr &&
      !svc_sendreply(transport, r->encoder, static_cast<char *>(result)))
    svcerr_systemerr(transport);
  if (!svc_freeargs(transport, void_proc(), reinterpret_cast<char *>(&argument))) {
    fputs("unable to free arguments\n", stderr);
    exit(1);
  }
}

int sys_getsockname(int fd, struct sockaddr *addr, socklen_t *len)
{
  return getsockname(fd, addr, len);
}

SVCXPRT *sys_svcudp_create(int sock)
{
  return svcudp_bufcreate(sock, WHOSERV_UDP_BUFSIZE, WHOSERV_UDP_BUFSIZE);
}

}  // namespace

const whoserv_host whoserv_system_host = {
    .getsockname = sys_getsockname,
    .daemon = daemon,
    .pmap_unset = pmap_unset,
    .signal = signal,
    .openlog = openlog,
    .syslog = syslog,
    .svcudp_create = sys_svcudp_create,
    .svc_register = svc_register,
    .svc_run = svc_run,
};

void dispatch_request(struct svc_req *request, SVCXPRT *transport)
{
  switch (request->rq_proc) {
  case 0:
    svc_sendreply(transport, void_proc(), nullptr);
    break;
  case RUSERSPROC_NUM:
  case RUSERSPROC_NAMES:
  case RUSERSPROC_ALLNAMES:
    if (request->rq_vers < RUSERSVERS_IDLE || request->rq_vers > RUSERSVERS_3)
      svcerr_progvers(transport, RUSERSVERS_IDLE, RUSERSVERS_3);
    else
      serve(&routes[request->rq_proc - 1][request->rq_vers - RUSERSVERS_IDLE],
            request, transport);
    break;
  default:
    svcerr_noproc(transport);
    break;
  }
  if (inetd_mode) exit(0);
}

void unregister_and_exit(int)
{
  pmap_unset(RUSERSPROG, RUSERSVERS_3);
  pmap_unset(RUSERSPROG, RUSERSVERS_IDLE);
  exit(0);
}

int whoserv_start(const whoserv_host *host)
{
  struct sockaddr_in addr;
  socklen_t len = sizeof addr;
  int sock = 0;
  int protocol = 0;
  if (host->getsockname(0, reinterpret_cast<struct sockaddr *>(&addr), &len) < 0) {
    inetd_mode = 0;
    sock = RPC_ANYSOCK;
    protocol = IPPROTO_UDP;
  }
  if (!inetd_mode) {
    host->daemon(0, 0);
    host->pmap_unset(RUSERSPROG, RUSERSVERS_3);
    host->pmap_unset(RUSERSPROG, RUSERSVERS_IDLE);
    host->signal(SIGINT, unregister_and_exit);
    host->signal(SIGTERM, unregister_and_exit);
    host->signal(SIGHUP, unregister_and_exit);
  }
  host->openlog("rpc.whoserv", LOG_PID | LOG_CONS, LOG_DAEMON);
  SVCXPRT *transport = host->svcudp_create(sock);
  if (transport == nullptr) {
    host->syslog(LOG_ERR, "cannot create udp service.");
    return 1;
  }
  const char *how = protocol != 0 ? "udp" : "(inetd)";
  if (!host->svc_register(transport, RUSERSPROG, RUSERSVERS_3, dispatch_request,
                          protocol)) {
    host->syslog(LOG_ERR, "unable to register (RUSERSPROG, RUSERSVERS_3, %s).", how);
    return 1;
  }
  if (!host->svc_register(transport, RUSERSPROG, RUSERSVERS_IDLE,
                          dispatch_request, protocol)) {
    host->syslog(LOG_ERR, "unable to register (RUSERSPROG, RUSERSVERS_IDLE, %s).", how);
    return 1;
  }
  host->svc_run();
  host->syslog(LOG_ERR, "svc_run returned");
  return 1;
}
