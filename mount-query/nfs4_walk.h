// The exports of an NFSv4 server, read from its pseudo-root: from "/", a
// directory whose fsid differs from its parent's is an export (listed, not
// entered); a directory of the pseudo file system is entered.  A pseudo
// directory holds only directories, so a directory that holds anything
// else is itself an export: "/" when the whole tree is exported.  An export
// nested inside another is not found, since no export's tree is entered.
//
// Minor version 0 first; a server that answers NFS4ERR_MINOR_VERS_MISMATCH
// is walked again in minor version 1, in a session destroyed at the end.
#ifndef MOUNT_QUERY_NFS4_WALK_H
#define MOUNT_QUERY_NFS4_WALK_H

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "nfs4_rpc.h"

// What a walk may take, however the server answers.
struct nfs4_limits {
  int depth = 32;           // directories below "/"
  size_t entries = 100000;  // READDIR entries of the whole walk
};

// The COMPOUND calls of a walk: nfs4_rpc_call on a connection in the
// program; a test may answer them itself.
struct nfs4_transport {
  void *ctx;
  nfs4_rpc_status (*call)(void *ctx, const std::string &args, std::string *body,
                          std::string *why);
};

// Where a walk speaks: "PROGRAM: SERVER:PATH: reason" lines on err, the
// server's names escaped when visible (err is a terminal).
struct nfs4_voice {
  FILE *err;
  const char *program_name;
  const char *server;
  bool visible;
};

enum nfs4_walked {
  NFS4_WALKED,      // *exports holds what was found
  NFS4_NO_SERVICE,  // the first call found no NFSv4 service; nothing said
  NFS4_WALK_FAILED  // a message was written
};

// Walks the pseudo-root.  Returns NFS4_WALKED with the exports' paths in
// *exports (in the walk's order), after one line on v->err for each
// directory the server refused to show or sent a bad name in (the first
// 20; then a count of the rest); a walk that nothing refused says
// nothing.  NFS4_WALK_FAILED after a message: a
// reply that cannot be decoded, a bound passed, a READDIR cookie that does
// not advance, a loop of file handles, a failed call.
nfs4_walked nfs4_walk(const nfs4_transport *t, const nfs4_limits *lim,
                      const nfs4_voice *v, std::vector<std::string> *exports);

// The transport of a connection: t->ctx is the nfs4_rpc.
nfs4_transport nfs4_rpc_transport(nfs4_rpc *c);

#endif
