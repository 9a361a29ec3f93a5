// The rusers procedures: the count and the two versions' lists, each built
// from one scan in storage the caller passes; nothing is allocated per
// request.
#ifndef USERS_SERVICE_RUSERS_PROC_H
#define USERS_SERVICE_RUSERS_PROC_H

#include <rpc/rpc.h>

#include "scan.h"
#include "wire.h"

// The handlers' storage: the scan and every reply.  Each reply is
// overwritten by the next call of the same handler.
struct rusers_proc_ctx {
  rusers_scan_ctx scan;
  int count;
  session_list_v3 v3_list;
  session_v3 v3_records[RUSERS_MAXUSERS];
  char v3_users[RUSERS_MAXUSERS][RUSERS_MAXUSERLEN + 1];
  char v3_lines[RUSERS_MAXUSERS][RUSERS_MAXLINELEN + 1];
  char v3_hosts[RUSERS_MAXUSERS][RUSERS_MAXHOSTLEN + 1];
  idle_list v2_list;
  idle_entry v2_records[RUSERS_MAXUSERS];
  idle_entry *v2_pointers[RUSERS_MAXUSERS];
};

// Returns the list of ctx's scan (ctx->scan.env set by the caller), never
// null: at most RUSERS_MAXUSERS sessions in scan order.  A session without
// a terminal has the line "" and idle RUSERS_IDLE_UNKNOWN.  Login times go
// on the wire as their low 32 bits.  `all` is accepted and has no effect.
session_list_v3 *list_sessions_v3(rusers_proc_ctx *ctx, int all);
idle_list *list_sessions_idle(rusers_proc_ctx *ctx, int all);

// The handlers as the dispatcher calls them, handler(ctx, argument,
// request); argument and request are unused.  Each returns its reply in
// ctx, never null.
void *count_sessions(rusers_proc_ctx *ctx, void *arg, struct svc_req *req);
void *rusers_names_3(rusers_proc_ctx *ctx, void *arg, struct svc_req *req);
void *rusers_allnames_3(rusers_proc_ctx *ctx, void *arg, struct svc_req *req);
void *rusers_names_idle(rusers_proc_ctx *ctx, void *arg, struct svc_req *req);
void *rusers_allnames_idle(rusers_proc_ctx *ctx, void *arg,
                           struct svc_req *req);

#endif
