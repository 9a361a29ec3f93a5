/*
 * Asks rpcbind for a port over one socket, which up to two RPC clients share in turn: version 4
 * first, then version 3 if 4 is refused. clnt_call has rpcbind_xdr_answer decode the reply into
 * the caller's buffer, and uaddr_port reads the port from it. Failures are left in rpc_createerr,
 * which later library calls may overwrite.
 */
#include "rpcbind.h"

#include <errno.h>
#include <rpc/rpcb_prot.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include "mount_proto.h"
#include "sock.h"
#include "uaddr.h"

static_assert(rpcbind_uaddr_cap % 4 == 0 && rpcbind_uaddr_cap > uaddr_max_len,
              "a cut address is read without its padding and is too long");

bool_t rpcbind_xdr_answer(XDR *xdrs, rpcbind_answer *a)
{
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op != XDR_DECODE) return FALSE;
  u_int len;
  if (!xdr_u_int(xdrs, &len)) return FALSE;
  a->wire_len = len;
  // A 300-byte address leaves wire_len 300 and len 128, which is how the caller sees the cut; one
  // of 7 bytes has 7 in both.
  a->len = len < rpcbind_uaddr_cap ? len : rpcbind_uaddr_cap;
  // Of a longer one only the first bytes are read; what follows them in the
  // reply is never looked at.
  return xdr_opaque(xdrs, a->uaddr, static_cast<u_int>(a->len));
}

namespace {

void system_error(enum clnt_stat stat, int e)
{
  rpc_createerr.cf_stat = stat;
  rpc_createerr.cf_error.re_status = RPC_SYSTEMERROR;
  rpc_createerr.cf_error.re_errno = e;
}

}  // namespace

int rpcbind_port_of(const struct sockaddr_in6 *at, u_long prog, u_long vers,
                    const char *netid, uint16_t *port, rpcbind_answer *a)
{
  // netbuf takes a pointer to non-const, hence the copy.
  struct sockaddr_in6 to = *at;
  const sockaddr *sa = reinterpret_cast<const sockaddr *>(&to);
  bool tcp = strcmp(netid, "tcp6") == 0;
  int fd = socket(AF_INET6, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    system_error(RPC_SYSTEMERROR, errno);
    return 0;
  }
  if (tcp &&
      sock_connect_within(fd, sa, sizeof to, sock_tcp_connect_most_ms) != 0) {
    // errno is read before close can change it.
    system_error(RPC_PMAPFAILURE, errno);
    close(fd);
    return 0;
  }
  // A UDP socket that cannot be connected still sends, and the send says
  // why it fails.
  if (!tcp) (void)connect(fd, sa, sizeof to);
  struct netbuf nb = {sizeof to, sizeof to, &to};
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
    *a = rpcbind_answer();
    enum clnt_stat st = clnt_call(c, RPCBPROC_GETADDR, mount_xdrproc(xdr_rpcb),
                                  reinterpret_cast<caddr_t>(&args),
                                  mount_xdrproc(rpcbind_xdr_answer),
                                  reinterpret_cast<caddr_t>(a), total);
    if (st != RPC_SUCCESS) {
      rpc_createerr.cf_stat = RPC_PMAPFAILURE;
      // The error is copied out while the client still exists, since clnt_destroy frees it.
      clnt_geterr(c, &rpc_createerr.cf_error);
    } else {
      // A cut address is longer than any well-formed one.
      got = a->wire_len > a->len ? -1 : uaddr_port(a->uaddr, a->len, port);
      if (got == 0) rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
    }
    // The socket was passed in, so clnt_destroy leaves it open for the version 3 client; the close
    // after the loop ends it.
    clnt_destroy(c);
    // Only a version mismatch earns another round; success, a timeout or another error ends the
    // loop.
    if (st != RPC_PROGVERSMISMATCH) break;
  }
  close(fd);
  return got;
}
