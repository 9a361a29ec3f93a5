// One question to a server's rpcbind (versions 4, then 3 of its protocol):
// which port a program has for an IPv6 transport.
#ifndef MOUNT_QUERY_RPCBIND_H
#define MOUNT_QUERY_RPCBIND_H

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>

// rpcbind's own port.
const uint16_t rpcbind_port = 111;

// The universal address of an answer: its first bytes (at most
// rpcbind_uaddr_cap of them, for a message) and its length on the wire.
const size_t rpcbind_uaddr_cap = 128;
struct rpcbind_answer {
  char uaddr[rpcbind_uaddr_cap];
  size_t len = 0;       // bytes held in uaddr
  size_t wire_len = 0;  // the whole address's length; more than len: cut
};

// Decodes the universal address of a GETADDR reply into *a (nothing is
// allocated; XDR_FREE does nothing).  Returns 1, or 0 for a stream cut short.
bool_t rpcbind_xdr_answer(XDR *xdrs, rpcbind_answer *a);

// Asks the rpcbind at *at (address and port) where version vers of program
// prog is for netid, "tcp6" or "udp6".  rpcbind answers for the transport it
// is asked on, so it is asked over netid itself: over TCP after a
// connection of at most sock_tcp_connect_most_ms, over UDP from a socket
// connected to *at, so that a refusal is seen at once; a UDP question is
// sent again after 5 s and awaited 60 s in all.  Only the port is taken
// from the answer (uaddr.h).  Returns 1 with *port; 0 with rpc_createerr
// saying why, as the library's lookups do (RPC_PROGNOTREGISTERED when
// rpcbind knows no such program, RPC_PMAPFAILURE with the call's error when
// it gave no answer); or -1 when the answer is no well-formed universal
// address, which *a then holds.
int rpcbind_port_of(const struct sockaddr_in6 *at, u_long prog, u_long vers,
                    const char *netid, uint16_t *port, rpcbind_answer *a);

#endif
