// ONC RPC calls of the NFSv4 COMPOUND procedure over one TCP connection:
// record marking, AUTH_UNIX credentials, one call at a time, every wait
// bounded by a deadline and every reply by a size.
#ifndef MOUNT_QUERY_NFS4_RPC_H
#define MOUNT_QUERY_NFS4_RPC_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <string>

// The most one reply may be, record marks included.
const size_t nfs4_reply_max_bytes = size_t{1} << 20;

struct nfs4_rpc {
  int fd = -1;
  uint32_t xid = 0;
  long deadline_ms = 0;  // on watchdog_now_ms's clock
  std::string cred;      // the AUTH_UNIX body
};

// How a call went.
enum nfs4_rpc_status {
  NFS4_RPC_OK,
  NFS4_RPC_NO_SERVICE,  // no NFSv4 there: refused, or no program 100003 v4
  NFS4_RPC_FAILED,      // an answer that is wrong, too big or too late
};

// Connects to addr (its port set) from a reserved port when we may have
// one, with our identity as credentials.  Returns NFS4_RPC_OK, or
// NFS4_RPC_NO_SERVICE with the reason in *why (the connection failed).
nfs4_rpc_status nfs4_rpc_open(nfs4_rpc *c, const struct sockaddr *addr,
                              socklen_t len, long deadline_ms,
                              std::string *why);

// One COMPOUND call with args.  Returns NFS4_RPC_OK with the procedure's
// results in *body; else the status and the reason in *why.
nfs4_rpc_status nfs4_rpc_call(nfs4_rpc *c, const std::string &args,
                              std::string *body, std::string *why);

// Closes the connection; harmless on one never opened.
void nfs4_rpc_close(nfs4_rpc *c);

#endif
