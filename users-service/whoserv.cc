#include "whoserv.h"

#include <errno.h>
#include <netconfig.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include "daemon.h"

namespace {

// What the service routine and the signal handler serve.
struct whoserv_service {
  const whoserv_host *host;
  bool inetd_mode;
  // The udp port this process registered, once it has (0 before).
  unsigned short registered_port;
  rusers_proc_ctx *proc;
};

// Static: libtirpc calls the service routine, and the kernel the signal
// handler, with no pointer of ours; and a request allocates nothing, so
// the scan's megabytes are set aside once.
rusers_proc_ctx proc_storage;
whoserv_service service = {&whoserv_system_host, true, 0, &proc_storage};

// Whether the portmapper's entries are still this process's: a later
// standalone start replaces them with its own, which are not ours to
// remove.  When the portmapper cannot tell, they are taken as ours.
bool entries_are_ours(const whoserv_service *svc)
{
  if (svc->registered_port == 0) return true;
  struct sockaddr_in lo;
  memset(&lo, 0, sizeof lo);
  lo.sin_family = AF_INET;
  lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  u_short port = pmap_getport(&lo, RUSERSPROG, RUSERSVERS_3, IPPROTO_UDP);
  return port == 0 || port == svc->registered_port;
}

typedef void *(*handler_fn)(rusers_proc_ctx *ctx, void *argument,
                            struct svc_req *request);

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

xdrproc_t void_proc()
{
  return rusers_xdrproc(xdr_void);
}

void serve(whoserv_service *svc, const route *r, struct svc_req *request,
           SVCXPRT *transport)
{
  long argument = 0;
  if (!svc_getargs(transport, void_proc(),
                   reinterpret_cast<char *>(&argument))) {
    svcerr_decode(transport);
    return;
  }
  void *result = r->handler(svc->proc, &argument, request);
  if (result != nullptr &&
      !svc_sendreply(transport, r->encoder, static_cast<char *>(result)))
    svcerr_systemerr(transport);
  if (!svc_freeargs(transport, void_proc(),
                    reinterpret_cast<char *>(&argument))) {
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

struct netconfig *udp6_netconfig()
{
  static struct netconfig *nc = getnetconfigent("udp6");
  return nc;
}

bool_t sys_unset_udp6(u_long prog, u_long vers)
{
  struct netconfig *nc = udp6_netconfig();
  return nc != nullptr && rpcb_unset(prog, vers, nc);
}

// A fresh socket of the udp6 transport on an ephemeral port of every IPv6
// address (IPv6 only: the udp transport serves IPv4).
SVCXPRT *sys_svcudp6_create()
{
  struct netconfig *nc = udp6_netconfig();
  if (nc == nullptr) return nullptr;
  return svc_tli_create(RPC_ANYFD, nc, nullptr, WHOSERV_UDP_BUFSIZE,
                        WHOSERV_UDP_BUFSIZE);
}

bool_t sys_register_udp6(SVCXPRT *xprt, u_long prog, u_long vers,
                         whoserv_dispatch_fn dispatch)
{
  struct netconfig *nc = udp6_netconfig();
  return nc != nullptr && svc_reg(xprt, prog, vers, dispatch, nc);
}

const char *sys_getenv(const char *name)
{
  return getenv(name);
}

void sys_complain(const char *line)
{
  fputs(line, stderr);
  fflush(stderr);
}

void sys_serve_one(int fd, int wait_ms)
{
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) == 1 && (p.revents & POLLIN)) svc_getreq_common(fd);
}

void unset_all(const whoserv_host *host)
{
  host->pmap_unset(RUSERSPROG, RUSERSVERS_3);
  host->pmap_unset(RUSERSPROG, RUSERSVERS_IDLE);
  host->unset_udp6(RUSERSPROG, RUSERSVERS_3);
  host->unset_udp6(RUSERSPROG, RUSERSVERS_IDLE);
}

// How start-up reports its failures.
struct reporter {
  const whoserv_host *host;
  int word_fd;      // the waiting shell's pipe, or -1
  bool standalone;  // a portmapper entry may have been made
  bool attached;    // standard error still reaches someone
};

// Logs text, removes what standalone start-up may have registered, and
// tells the one who waits.  Returns 1, the status start-up ends with.
int fail(const reporter &r, const char *text)
{
  r.host->syslog(LOG_ERR, "%s", text);
  if (r.standalone) unset_all(r.host);
  char line[512];
  snprintf(line, sizeof line, "rpc.whoserv: %s\n", text);
  if (r.word_fd >= 0)
    r.host->tell(r.word_fd, line);
  else if (r.attached)
    r.host->complain(line);
  return 1;
}

}  // namespace

const whoserv_host whoserv_system_host = {
    .getsockname = sys_getsockname,
    .getenv = sys_getenv,
    .detach = daemon_with_word,
    .pmap_unset = pmap_unset,
    .unset_udp6 = sys_unset_udp6,
    .signal = signal,
    .openlog = openlog,
    .syslog = syslog,
    .svcudp_create = sys_svcudp_create,
    .svc_register = svc_register,
    .svcudp6_create = sys_svcudp6_create,
    .register_udp6 = sys_register_udp6,
    .tell = daemon_tell,
    .notify = sd_notify,
    .complain = sys_complain,
    .svc_run = svc_run,
    .serve_one = sys_serve_one,
};

const char WHOSERV_USAGE[] =
    "usage: rpc.whoserv\n"
    "The rusers service (ONC RPC program 100002, versions 2 and 3, over "
    "UDP).\n"
    "Started by the Internet super-server, it answers one request on "
    "descriptor 0;\n"
    "from a shell it detaches and registers with the local portmapper;\n"
    "with NOTIFY_SOCKET set it registers and stays in the foreground.\n"
    "It takes no options: other arguments are ignored.\n";
const char WHOSERV_VERSION_TEXT[] =
    "rpc.whoserv (quellar-tools) " WHOSERV_VERSION "\n";

int whoserv_info(const char *arg, FILE *out, FILE *err)
{
  const char *text = nullptr;
  if (arg != nullptr && strcmp(arg, "--help") == 0) text = WHOSERV_USAGE;
  if (arg != nullptr && strcmp(arg, "--version") == 0)
    text = WHOSERV_VERSION_TEXT;
  if (text == nullptr) return -1;
  // A reader that went away is a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  if (fputs(text, out) < 0 || fflush(out) != 0 || ferror(out)) {
    fprintf(err, "rpc.whoserv: write error: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}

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
        serve(&service,
              &routes[request->rq_proc - 1][request->rq_vers - RUSERSVERS_IDLE],
              request, transport);
      break;
    default:
      svcerr_noproc(transport);
      break;
  }
  if (service.inetd_mode) exit(0);
}

void unregister_and_exit(int)
{
  if (entries_are_ours(&service)) unset_all(service.host);
  exit(0);
}

void whoserv_init(const whoserv_host *host, const rusers_env *env,
                  bool inetd_mode)
{
  service.host = host;
  service.inetd_mode = inetd_mode;
  service.registered_port = 0;
  service.proc->scan.env = env;
}

int whoserv_start(const whoserv_host *host, const rusers_env *env)
{
  struct sockaddr_in addr;
  socklen_t len = sizeof addr;
  int sock = 0;
  int protocol = 0;
  bool inetd_mode = true;
  if (host->getsockname(0, reinterpret_cast<struct sockaddr *>(&addr), &len) <
      0) {
    inetd_mode = false;
    sock = RPC_ANYSOCK;
    protocol = IPPROTO_UDP;
  }
  whoserv_init(host, env, inetd_mode);
  reporter r = {host, -1, !inetd_mode, false};
  const char *notify_socket = nullptr;
  if (!inetd_mode) {
    // Under a service manager that waits for the word, the service stays
    // in the foreground; from a shell it detaches and the shell waits.
    notify_socket = host->getenv("NOTIFY_SOCKET");
    if (notify_socket != nullptr && notify_socket[0] == '\0')
      notify_socket = nullptr;
    if (notify_socket == nullptr)
      r.word_fd = host->detach("rpc.whoserv", WHOSERV_START_WAIT_MS);
    r.attached = r.word_fd < 0;
    unset_all(host);
    host->signal(SIGINT, unregister_and_exit);
    host->signal(SIGTERM, unregister_and_exit);
    host->signal(SIGHUP, unregister_and_exit);
  }
  host->openlog("rpc.whoserv", LOG_PID | LOG_CONS, LOG_DAEMON);
  // Under the super-server each datagram starts a process: a line there
  // would be one per request.
  if (!inetd_mode) {
    char sources[256];
    host->syslog(LOG_INFO, "%s", rusers_sources(env, sources, sizeof sources));
  }
  SVCXPRT *transport = host->svcudp_create(sock);
  if (transport == nullptr) return fail(r, "cannot create udp service.");
  const char *how = protocol != 0 ? "udp" : "(inetd)";
  char text[128];
  if (!host->svc_register(transport, RUSERSPROG, RUSERSVERS_3, dispatch_request,
                          protocol)) {
    snprintf(text, sizeof text,
             "unable to register (RUSERSPROG, RUSERSVERS_3, %s).", how);
    return fail(r, text);
  }
  if (!host->svc_register(transport, RUSERSPROG, RUSERSVERS_IDLE,
                          dispatch_request, protocol)) {
    snprintf(text, sizeof text,
             "unable to register (RUSERSPROG, RUSERSVERS_IDLE, %s).", how);
    return fail(r, text);
  }
  if (!inetd_mode) service.registered_port = transport->xp_port;
  if (inetd_mode) {
    // One datagram at most: a request ends the process in dispatch_request;
    // one the library answers itself (another program or version) or drops
    // (not a call) ends it here, as does a wait without any.
    host->serve_one(0, WHOSERV_INETD_WAIT_MS);
    return 0;
  }
  // IPv6 beside the classic udp transport, when the host has it.
  if (SVCXPRT *transport6 = host->svcudp6_create()) {
    if (!host->register_udp6(transport6, RUSERSPROG, RUSERSVERS_3,
                             dispatch_request))
      return fail(r, "unable to register (RUSERSPROG, RUSERSVERS_3, udp6).");
    if (!host->register_udp6(transport6, RUSERSPROG, RUSERSVERS_IDLE,
                             dispatch_request))
      return fail(r, "unable to register (RUSERSPROG, RUSERSVERS_IDLE, udp6).");
  } else {
    host->syslog(LOG_WARNING, "no udp6 service: serving udp only.");
  }
  if (r.word_fd >= 0) {
    host->tell(r.word_fd, nullptr);
    r.word_fd = -1;
    r.attached = false;
  }
  if (notify_socket != nullptr) {
    int sent = host->notify(0, "READY=1");
    if (sent <= 0) {
      // 0: nothing was sent, though the variable was set a moment ago.
      snprintf(text, sizeof text, "cannot notify %s: %s", notify_socket,
               strerror(sent < 0 ? -sent : ENOTCONN));
      return fail(r, text);
    }
  }
  host->svc_run();
  host->syslog(LOG_ERR, "svc_run returned");
  return 1;
}
