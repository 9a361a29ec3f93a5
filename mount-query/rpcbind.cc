#include "rpcbind.h"

#include <arpa/inet.h>
#include <errno.h>
#include <rpc/rpcb_prot.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "mount_proto.h"
#include "sock.h"

int rpcbind_where(const struct sockaddr_in6 *addr, u_long prog, u_long vers,
                  const char *netid, struct sockaddr_in6 *found)
{
  struct sockaddr_in6 at = *addr;
  bool tcp = strcmp(netid, "tcp6") == 0;
  int fd = socket(AF_INET6, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd >= 0 && tcp &&
      sock_connect_within(fd, reinterpret_cast<sockaddr *>(&at), sizeof at,
                          sock_tcp_connect_most_ms) != 0) {
    rpc_createerr.cf_stat = RPC_PMAPFAILURE;
    rpc_createerr.cf_error.re_status = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = errno;
    close(fd);
    return 0;
  }
  if (fd < 0) {
    rpc_createerr.cf_stat = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = errno;
    return 0;
  }
  struct netbuf nb = {sizeof at, sizeof at, &at};
  int got = 0;
  for (u_long rv : {u_long{RPCBVERS4}, u_long{RPCBVERS}}) {
    CLIENT *c = tcp ? clnt_vc_create(fd, &nb, RPCBPROG, rv, 0, 0)
                    : clnt_dg_create(fd, &nb, RPCBPROG, rv, 0, 0);
    if (c == nullptr) break;
    struct timeval retry = {5, 0}, total = {60, 0};
    if (!tcp)
      clnt_control(c, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
    char empty[] = "";
    rpcb args = {static_cast<rpcprog_t>(prog), static_cast<rpcvers_t>(vers),
                 const_cast<char *>(netid), empty, empty};
    char *ua = nullptr;
    enum clnt_stat st = clnt_call(c, RPCBPROC_GETADDR, mount_xdrproc(xdr_rpcb),
                                  reinterpret_cast<caddr_t>(&args),
                                  mount_xdrproc(xdr_wrapstring),
                                  reinterpret_cast<caddr_t>(&ua), total);
    if (st != RPC_SUCCESS) {
      rpc_createerr.cf_stat = RPC_PMAPFAILURE;
      clnt_geterr(c, &rpc_createerr.cf_error);
    }
    if (st == RPC_SUCCESS) {
      // A universal address: the IPv6 address, then the port's two bytes,
      // each after a dot.  An empty one means not registered.
      std::string u = ua != nullptr ? ua : "";
      size_t p2 = u.rfind('.');
      size_t p1 = p2 == std::string::npos || p2 == 0 ? std::string::npos
                                                     : u.rfind('.', p2 - 1);
      memset(found, 0, sizeof *found);
      found->sin6_family = AF_INET6;
      if (p1 != std::string::npos &&
          inet_pton(AF_INET6, u.substr(0, p1).c_str(), &found->sin6_addr) ==
              1) {
        unsigned long hi = strtoul(u.c_str() + p1 + 1, nullptr, 10),
                      lo = strtoul(u.c_str() + p2 + 1, nullptr, 10);
        found->sin6_port = htons(static_cast<uint16_t>(hi << 8 | lo));
        found->sin6_scope_id = addr->sin6_scope_id;
        got = found->sin6_port != 0;
      }
      if (!got) rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
    }
    xdr_free(mount_xdrproc(xdr_wrapstring), reinterpret_cast<char *>(&ua));
    clnt_destroy(c);
    if (st != RPC_PROGVERSMISMATCH) break;
  }
  close(fd);
  return got;
}
