// A MOUNT client of a server: the portmapper (rpcbind for IPv6) asked where
// the service is, over TCP or else UDP, version 1 or else 3.
#ifndef MOUNT_QUERY_CLIENT_H
#define MOUNT_QUERY_CLIENT_H

#include <rpc/rpc.h>
#include <stdio.h>

#include <string>

#include "address.h"
#include "watchdog.h"

// How one question to a portmapper went.
enum exportq_asked {
  EXPORTQ_FOUND,         // a port
  EXPORTQ_UNREGISTERED,  // an answer: no such version there
  EXPORTQ_UNANSWERED,    // no answer at all: refused, silent, unreachable
  EXPORTQ_ASK_FAILED,    // a wrong answer, or a failure of our own
  EXPORTQ_BAD_ADDRESS,   // an answer that is no well-formed address
};

// A MOUNT client and the socket of ours under it (-1 when the library made
// its own).
struct exportq_client {
  CLIENT *client = nullptr;
  int fd = -1;
  // After a connection that found no MOUNT service, or no portmapper, with
  // the voice's nfs4_next: what the library said, and which of the two.
  std::string missing_line;
  exportq_asked missing = EXPORTQ_FOUND;
};

// The outcome of a failed question, from what the RPC library's lookups
// leave in rpc_createerr: its cf_stat and cf_error.re_status (never
// EXPORTQ_FOUND or EXPORTQ_BAD_ADDRESS).
exportq_asked exportq_asked_of(enum clnt_stat stat, enum clnt_stat call);

// What the connection step says, and where.  exportq_voice_make fills it
// in; it stays in place until the watch says something else.
struct exportq_voice {
  FILE *err = nullptr;
  const char *program_name = nullptr;
  const char *server = nullptr;  // as the user named it
  bool visible = false;          // err is a terminal: servers' texts escaped
  bool nfs4_next = false;        // NFSv4 is asked where MOUNT is missing
  // The line that no portmapper answered; the watch's message while the
  // client is made, before any portmapper has answered (with that line) and
  // after.
  std::string unanswered, late_unanswered, late;
};
void exportq_voice_make(exportq_voice *v, FILE *err, const char *program_name,
                        const char *server);

// A client of the MOUNT service of srv with AUTH_UNIX credentials: over TCP,
// or over UDP when TCP cannot be had; version 1, or version 3 where the
// portmapper (rpcbind, for IPv6) has no version 1.  Only the port is taken
// from the portmapper's answer: srv is the server called, and its ports may
// be changed.  The TCP connection may take up to 10 s of the time left
// before w's deadline, so that UDP is still tried after a TCP attempt that
// got no answer.  w says v->late_unanswered until a portmapper answers,
// then v->late.
// Returns 0 with the client in *c, which the caller owns and releases with
// exportq_disconnect.  Returns -2, having said nothing, when v->nfs4_next
// is set and the server has no MOUNT service or no portmapper answered:
// c->missing tells which, c->missing_line holds the library's line.
// Returns -1 otherwise after stopping w and saying why to v->err: the UDP
// failure as the library words it, then a line that the server has no
// MOUNT service or that no portmapper answered, when that is what both
// transports found; or, alone, that an answer held a bad address.
int exportq_connect(exportq_server *srv, watchdog *w, exportq_client *c,
                    const exportq_voice *v);

// Releases the client, its credentials and its socket; *c is empty after.
void exportq_disconnect(exportq_client *c);

// The line that the server has no MOUNT service or no portmapper (asked
// as in c->missing); with nfs4_too, that no NFSv4 service answered either.
std::string exportq_missing_hint(const exportq_voice *v, exportq_asked asked,
                                 bool nfs4_too);

#endif
