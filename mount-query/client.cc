#include "client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <rpc/pmap_clnt.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include "mount_proto.h"
#include "rpcbind.h"
#include "sock.h"
#include "text.h"

namespace {

// How long a UDP client waits before it sends the request again; the limit for the whole call is
// the time-out given to clnt_call.
const struct timeval udp_retry = {3, 0};

// What a client attempt leaves: its outcome, and the answer that held a bad
// address.  The watch is told as soon as a portmapper has answered.
struct attempt {
  watchdog *w;
  const exportq_voice *v;
  exportq_asked asked = EXPORTQ_ASK_FAILED;
  rpcbind_answer bad;
};

// Call this straight after the failed lookup: the next library call may overwrite rpc_createerr.
exportq_asked asked_now()
{
  return exportq_asked_of(rpc_createerr.cf_stat,
                          rpc_createerr.cf_error.re_status);
}

void note(attempt *at, exportq_asked asked)
{
  at->asked = asked;
  if (asked != EXPORTQ_UNANSWERED) watchdog_say(at->w, at->v->late.c_str());
}

// The MOUNT service's TCP port on an IPv4 server: version 1, or else 3 when
// the portmapper knows no version 1 (a portmapper that does not answer is
// not asked twice).
CLIENT *tcp_client4(struct sockaddr_in *addr, long deadline_ms, int *fd,
                    attempt *at)
{
  for (u_long vers : {u_long{MOUNTVERS}, u_long{MOUNTVERS3}}) {
    u_short port = pmap_getport(addr, MOUNTPROG, vers, IPPROTO_TCP);
    if (port == 0) {
      note(at, asked_now());
      // Only a clear "not registered" leads on to version 3; any other failure ends the search.
      if (at->asked != EXPORTQ_UNREGISTERED) break;
      continue;
    }
    note(at, EXPORTQ_FOUND);
    addr->sin_port = htons(port);
    *fd =
        sock_tcp(reinterpret_cast<sockaddr *>(addr), sizeof *addr, deadline_ms);
    // The outcome stays EXPORTQ_FOUND although the connection failed, so say_failure will not
    // claim that the service or the portmapper is missing.
    if (*fd < 0) return nullptr;
    return clnttcp_create(addr, MOUNTPROG, vers, fd, 0, 0);
  }
  return nullptr;
}

// The library asks the portmapper itself when the port is 0.
CLIENT *udp_client4(struct sockaddr_in *addr, attempt *at)
{
  // The TCP attempt may have left its port here. With that port still set, the library would skip
  // the portmapper and send UDP requests to the TCP port.
  addr->sin_port = 0;
  // The library opens this socket and closes it with the client, so the caller's fd stays -1.
  int sock = RPC_ANYSOCK;
  CLIENT *c = clntudp_create(addr, MOUNTPROG, MOUNTVERS, udp_retry, &sock);
  note(at, c != nullptr ? EXPORTQ_FOUND : asked_now());
  if (at->asked != EXPORTQ_UNREGISTERED) return c;
  // The message, if this fails too, is the one about version 1.
  auto v1 = rpc_createerr;
  addr->sin_port = 0;
  sock = RPC_ANYSOCK;
  c = clntudp_create(addr, MOUNTPROG, MOUNTVERS3, udp_retry, &sock);
  note(at, c != nullptr ? EXPORTQ_FOUND : asked_now());
  if (c == nullptr) rpc_createerr = v1;
  return c;
}

// IPv6: the port of the service for this netid, version 1 or else 3 of
// MOUNT, at the server's own address.  Returns the version found with
// *found set, or 0 with rpc_createerr telling why (about version 1).
u_long lookup6(const struct sockaddr_in6 *addr, const char *netid,
               struct sockaddr_in6 *found, attempt *at)
{
  // A copy, so that rpcbind's port does not end up in the server's address.
  struct sockaddr_in6 rpcbind = *addr;
  rpcbind.sin6_port = htons(rpcbind_port);
  auto v1 = rpc_createerr;
  for (u_long vers : {u_long{MOUNTVERS}, u_long{MOUNTVERS3}}) {
    uint16_t port = 0;
    int r = rpcbind_port_of(&rpcbind, MOUNTPROG, vers, netid, &port, &at->bad);
    if (r > 0) {
      note(at, EXPORTQ_FOUND);
      *found = *addr;
      // Everything but the port comes from *addr, including the scope that a link-local address
      // needs.
      found->sin6_port = htons(port);
      return vers;
    }
    if (r < 0) {
      // Ends the whole search: version 3 is not asked, and exportq_connect does not go on to UDP.
      note(at, EXPORTQ_BAD_ADDRESS);
      return 0;
    }
    note(at, asked_now());
    // If version 1 is not registered and the question about version 3 then gets no answer,
    // at->asked tells of the second but rpc_createerr again tells of the first.
    if (vers == MOUNTVERS) v1 = rpc_createerr;
    if (at->asked != EXPORTQ_UNREGISTERED) break;
  }
  rpc_createerr = v1;
  return 0;
}

CLIENT *tcp_client6(const struct sockaddr_in6 *addr, long deadline_ms, int *fd,
                    attempt *a)
{
  struct sockaddr_in6 at;
  u_long vers = lookup6(addr, "tcp6", &at, a);
  if (vers == 0) return nullptr;
  *fd = sock_tcp(reinterpret_cast<sockaddr *>(&at), sizeof at, deadline_ms);
  // Once *fd is set it belongs to the caller, which closes it even when no client is returned.
  if (*fd < 0) return nullptr;
  struct netbuf nb = {sizeof at, sizeof at, &at};
  return clnt_vc_create(*fd, &nb, MOUNTPROG, vers, 0, 0);
}

CLIENT *udp_client6(const struct sockaddr_in6 *addr, int *fd, attempt *a)
{
  struct sockaddr_in6 at;
  u_long vers = lookup6(addr, "udp6", &at, a);
  if (vers == 0) return nullptr;
  *fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) {
    // socket() reports through errno alone; it is copied to where clnt_spcreateerror looks for the
    // reason.
    rpc_createerr.cf_stat = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = errno;
    return nullptr;
  }
  // Tries for a reserved port, which some servers insist on. The result is not checked: without
  // the privilege the socket stays unbound and gets an ordinary port when it first sends.
  bindresvport_sa(*fd, nullptr);
  struct netbuf nb = {sizeof at, sizeof at, &at};
  CLIENT *c = clnt_dg_create(*fd, &nb, MOUNTPROG, vers, 0, 0);
  if (c != nullptr) {
    // Unlike clntudp_create, clnt_dg_create takes no retry interval, so it is set afterwards to
    // match IPv4.
    struct timeval retry = udp_retry;
    clnt_control(c, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
  }
  return c;
}

void say_bad_address(const exportq_voice *v, const rpcbind_answer *a)
{
  fprintf(v->err, "%s: bad address from the portmapper: ", v->program_name);
  text_put(v->err, a->uaddr, a->len, v->visible);
  // The dots show that the answer was longer on the wire than the part kept.
  fputs(a->wire_len > a->len ? "...\n" : "\n", v->err);
}

// What both transports found, when they agree on it.
exportq_asked missing(const attempt *tcp, const attempt *udp)
{
  if (tcp->asked == udp->asked &&
      (tcp->asked == EXPORTQ_UNREGISTERED || tcp->asked == EXPORTQ_UNANSWERED))
    return tcp->asked;
  return EXPORTQ_FOUND;
}

void say_failure(const exportq_voice *v, const attempt *tcp, const attempt *udp)
{
  fprintf(v->err, "%s\n", clnt_spcreateerror("mount clntudp_create"));
  exportq_asked m = missing(tcp, udp);
  if (m != EXPORTQ_FOUND)
    fputs(exportq_missing_hint(v, m, false).c_str(), v->err);
}

}  // namespace

// The second status counts only under RPC_PMAPFAILURE. RPC_SYSTEMERROR there means that the
// portmapper was not reached; as the first status it is a failure on our side.
exportq_asked exportq_asked_of(enum clnt_stat stat, enum clnt_stat call)
{
  if (stat == RPC_PROGNOTREGISTERED) return EXPORTQ_UNREGISTERED;
  if (stat != RPC_PMAPFAILURE) return EXPORTQ_ASK_FAILED;
  switch (call) {
    case RPC_CANTSEND:
    case RPC_CANTRECV:
    case RPC_TIMEDOUT:
    case RPC_SYSTEMERROR:  // a TCP connection that failed
      return EXPORTQ_UNANSWERED;
    default:
      return EXPORTQ_ASK_FAILED;
  }
}

// Keeps the three pointers as they are, so err, program_name and server must outlive *v.
void exportq_voice_make(exportq_voice *v, FILE *err, const char *program_name,
                        const char *server)
{
  v->err = err;
  v->program_name = program_name;
  v->server = server;
  int fd = fileno(err);
  // A stream without a descriptor, such as one in memory, has a negative fileno and counts as no
  // terminal.
  v->visible = fd >= 0 && isatty(fd);
  v->late =
      std::string("mount clntudp_create: ") + clnt_sperrno(RPC_TIMEDOUT) + "\n";
  v->unanswered = std::string(program_name) + ": no portmapper answered on " +
                  server + " (an NFSv4-only server may run none)\n";
  v->late_unanswered = v->late + v->unanswered;
}

int exportq_connect(exportq_server *srv, watchdog *w, exportq_client *c,
                    const exportq_voice *v)
{
  *c = exportq_client();
  bool v6 = srv->family == AF_INET6;
  long deadline_ms = w->deadline_ms;
  attempt tcp = {w, v, EXPORTQ_ASK_FAILED, rpcbind_answer()};
  attempt udp = tcp;
  c->client = v6 ? tcp_client6(&srv->in6, deadline_ms, &c->fd, &tcp)
                 : tcp_client4(&srv->in4, deadline_ms, &c->fd, &tcp);
  const attempt *bad = tcp.asked == EXPORTQ_BAD_ADDRESS ? &tcp : nullptr;
  if (c->client == nullptr && bad == nullptr) {
    // Many servers offer MOUNT over UDP only; that is not worth a word.
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    c->client = v6 ? udp_client6(&srv->in6, &c->fd, &udp)
                   : udp_client4(&srv->in4, &udp);
    if (udp.asked == EXPORTQ_BAD_ADDRESS) bad = &udp;
  }
  if (c->client == nullptr) {
    watchdog_stop(w);
    if (bad == nullptr && v->nfs4_next &&
        missing(&tcp, &udp) != EXPORTQ_FOUND) {
      c->missing = missing(&tcp, &udp);
      c->missing_line = clnt_spcreateerror("mount clntudp_create");
      if (c->fd >= 0) close(c->fd);
      c->fd = -1;
      return -2;
    }
    if (bad != nullptr)
      say_bad_address(v, &bad->bad);
    else
      say_failure(v, &tcp, &udp);
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    return -1;
  }
  AUTH *auth = authunix_create_default();
  if (auth != nullptr) {
    auth_destroy(c->client->cl_auth);
    c->client->cl_auth = auth;
  }
  return 0;
}

std::string exportq_missing_hint(const exportq_voice *v, exportq_asked asked,
                                 bool nfs4_too)
{
  if (asked == EXPORTQ_UNANSWERED && !nfs4_too) return v->unanswered;
  std::string p = v->program_name, s = v->server;
  if (asked == EXPORTQ_UNANSWERED)
    return p + ": no portmapper answered on " + s +
           ", and no NFSv4 service answered on its port 2049\n";
  if (!nfs4_too)
    return p + ": " + s +
           " has no MOUNT service (NFSv4-only servers have none)\n";
  return p + ": " + s +
         " has no MOUNT service, and no NFSv4 service answered on its port "
         "2049\n";
}

void exportq_disconnect(exportq_client *c)
{
  if (c->client != nullptr) {
    // clnt_destroy does not release the credentials, and cl_auth cannot be read once the client is
    // gone.
    auth_destroy(c->client->cl_auth);
    clnt_destroy(c->client);
  }
  // The library leaves open a socket that was handed to it, so ours is closed here, after the
  // client that used it.
  if (c->fd >= 0) close(c->fd);
  *c = exportq_client();
}
