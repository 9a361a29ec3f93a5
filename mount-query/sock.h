// Connections whose wait is bounded: a server that never completes a TCP
// handshake must not hold the query past its time.
#ifndef MOUNT_QUERY_SOCK_H
#define MOUNT_QUERY_SOCK_H

#include <sys/socket.h>

// Connects fd to addr, giving up after limit_ms (0 or less: at once).  fd
// keeps its own blocking mode.  Returns 0, or -1 with errno (ETIMEDOUT when
// the time ran out).
int sock_connect_within(int fd, const struct sockaddr *addr, socklen_t len,
                        long limit_ms);

// The most a TCP connection of the query may take, so that UDP is still
// tried after a TCP attempt that got no answer.
const long sock_tcp_connect_most_ms = 10000;

// A TCP socket connected to addr (with its port), from a reserved port when
// we may have one, as the RPC library does for its own sockets; it waits
// at most sock_tcp_connect_most_ms and never past deadline_ms (on
// watchdog_now_ms's clock).  Returns the descriptor (close-on-exec, owned
// by the caller), or -1 with errno.
int sock_tcp(const struct sockaddr *addr, socklen_t len, long deadline_ms);

#endif
