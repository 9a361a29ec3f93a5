// One question to a server's rpcbind (versions 4, then 3 of its protocol):
// where a program is for an IPv6 transport.
#ifndef MOUNT_QUERY_RPCBIND_H
#define MOUNT_QUERY_RPCBIND_H

#include <netinet/in.h>
#include <rpc/rpc.h>

// rpcbind's own port.
const uint16_t rpcbind_port = 111;

// Asks the rpcbind at *at (address and port) where version vers of program
// prog is for netid, "tcp6" or "udp6".  rpcbind answers for the transport
// it is asked on, so it is asked over netid itself; a TCP connection waits
// at most sock_tcp_connect_most_ms, an answer over UDP is asked for again
// after 5 s and awaited 60 s in all.  Returns 1 with the program's address
// in *found (the scope of *at), or 0 with rpc_createerr saying why, as the
// library's lookups do: RPC_PROGNOTREGISTERED when rpcbind knows no such
// program, RPC_PMAPFAILURE with the call's error when it did not answer.
int rpcbind_where(const struct sockaddr_in6 *at, u_long prog, u_long vers,
                  const char *netid, struct sockaddr_in6 *found);

#endif
