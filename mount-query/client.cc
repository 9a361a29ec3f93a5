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

namespace {

const struct timeval udp_retry = {3, 0};

// The MOUNT service's TCP port on an IPv4 server: version 1, or else 3 when
// the portmapper knows no version 1 (a portmapper that does not answer is
// not asked twice).
CLIENT *tcp_client4(struct sockaddr_in *addr, long deadline_ms, int *fd)
{
  for (u_long vers : {u_long{MOUNTVERS}, u_long{MOUNTVERS3}}) {
    u_short port = pmap_getport(addr, MOUNTPROG, vers, IPPROTO_TCP);
    if (port == 0 && rpc_createerr.cf_stat != RPC_PROGNOTREGISTERED) break;
    if (port == 0) continue;
    addr->sin_port = htons(port);
    *fd =
        sock_tcp(reinterpret_cast<sockaddr *>(addr), sizeof *addr, deadline_ms);
    if (*fd < 0) return nullptr;
    return clnttcp_create(addr, MOUNTPROG, vers, fd, 0, 0);
  }
  return nullptr;
}

CLIENT *udp_client4(struct sockaddr_in *addr)
{
  addr->sin_port = 0;
  int sock = RPC_ANYSOCK;
  CLIENT *c = clntudp_create(addr, MOUNTPROG, MOUNTVERS, udp_retry, &sock);
  if (c != nullptr || rpc_createerr.cf_stat != RPC_PROGNOTREGISTERED) return c;
  // The message, if this fails too, is the one about version 1.
  auto v1 = rpc_createerr;
  addr->sin_port = 0;
  sock = RPC_ANYSOCK;
  c = clntudp_create(addr, MOUNTPROG, MOUNTVERS3, udp_retry, &sock);
  if (c == nullptr) rpc_createerr = v1;
  return c;
}

// IPv6: where the service is for this netid, version 1 or else 3 of
// MOUNT.  Returns the version found, or 0 with rpc_createerr telling why
// (about version 1).
u_long lookup6(const struct sockaddr_in6 *addr, const char *netid,
               struct sockaddr_in6 *found)
{
  struct sockaddr_in6 at = *addr;
  at.sin6_port = htons(rpcbind_port);
  auto v1 = rpc_createerr;
  for (u_long vers : {u_long{MOUNTVERS}, u_long{MOUNTVERS3}}) {
    if (rpcbind_where(&at, MOUNTPROG, vers, netid, found)) return vers;
    if (vers == MOUNTVERS) v1 = rpc_createerr;
    if (rpc_createerr.cf_stat != RPC_PROGNOTREGISTERED) break;
  }
  rpc_createerr = v1;
  return 0;
}

CLIENT *tcp_client6(const struct sockaddr_in6 *addr, long deadline_ms, int *fd)
{
  struct sockaddr_in6 at;
  u_long vers = lookup6(addr, "tcp6", &at);
  if (vers == 0) return nullptr;
  *fd = sock_tcp(reinterpret_cast<sockaddr *>(&at), sizeof at, deadline_ms);
  if (*fd < 0) return nullptr;
  struct netbuf nb = {sizeof at, sizeof at, &at};
  return clnt_vc_create(*fd, &nb, MOUNTPROG, vers, 0, 0);
}

CLIENT *udp_client6(const struct sockaddr_in6 *addr, int *fd)
{
  struct sockaddr_in6 at;
  u_long vers = lookup6(addr, "udp6", &at);
  if (vers == 0) return nullptr;
  *fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) {
    rpc_createerr.cf_stat = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = errno;
    return nullptr;
  }
  bindresvport_sa(*fd, nullptr);
  struct netbuf nb = {sizeof at, sizeof at, &at};
  CLIENT *c = clnt_dg_create(*fd, &nb, MOUNTPROG, vers, 0, 0);
  if (c != nullptr) {
    struct timeval retry = udp_retry;
    clnt_control(c, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
  }
  return c;
}

}  // namespace

int exportq_connect(exportq_server *srv, watchdog *w, exportq_client *c,
                    FILE *err)
{
  *c = exportq_client();
  bool v6 = srv->family == AF_INET6;
  long deadline_ms = w->deadline_ms;
  c->client = v6 ? tcp_client6(&srv->in6, deadline_ms, &c->fd)
                 : tcp_client4(&srv->in4, deadline_ms, &c->fd);
  if (c->client == nullptr) {
    // Many servers offer MOUNT over UDP only; that is not worth a word.
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    c->client = v6 ? udp_client6(&srv->in6, &c->fd) : udp_client4(&srv->in4);
    if (c->client == nullptr) {
      watchdog_stop(w);
      fprintf(err, "%s\n", clnt_spcreateerror("mount clntudp_create"));
      if (c->fd >= 0) close(c->fd);
      c->fd = -1;
      return -1;
    }
  }
  AUTH *auth = authunix_create_default();
  if (auth != nullptr) {
    auth_destroy(c->client->cl_auth);
    c->client->cl_auth = auth;
  }
  return 0;
}

void exportq_disconnect(exportq_client *c)
{
  if (c->client != nullptr) {
    auth_destroy(c->client->cl_auth);
    clnt_destroy(c->client);
  }
  if (c->fd >= 0) close(c->fd);
  *c = exportq_client();
}
