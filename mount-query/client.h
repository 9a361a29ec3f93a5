// A MOUNT client of a server: the portmapper (rpcbind for IPv6) asked where
// the service is, over TCP or else UDP, version 1 or else 3.
#ifndef MOUNT_QUERY_CLIENT_H
#define MOUNT_QUERY_CLIENT_H

#include <rpc/rpc.h>
#include <stdio.h>

#include "address.h"
#include "watchdog.h"

// A MOUNT client and the socket of ours under it (-1 when the library made
// its own).
struct exportq_client {
  CLIENT *client = nullptr;
  int fd = -1;
};

// A client of the MOUNT service of srv with AUTH_UNIX credentials: over TCP,
// or over UDP when TCP cannot be had; version 1, or version 3 where the
// portmapper (rpcbind, for IPv6) has no version 1.  The TCP connection may take
// up to 10 s of the time left before w's deadline, so that UDP is still tried
// after a TCP attempt that got no answer.  Returns 0, or -1 after stopping w
// and reporting the UDP failure to err.  srv's ports may be changed.
int exportq_connect(exportq_server *srv, watchdog *w, exportq_client *c,
                    FILE *err);

// Releases the client, its credentials and its socket; *c is empty after.
void exportq_disconnect(exportq_client *c);

#endif
