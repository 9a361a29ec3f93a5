// The one MOUNT call of a query, with its version fallback.
#ifndef MOUNT_QUERY_CALL_H
#define MOUNT_QUERY_CALL_H

#include <stdio.h>

#include "client.h"
#include "mount_proto.h"
#include "report.h"
#include "watchdog.h"

// The one call of procedure 5 (export list), with the time left before
// w's deadline as its time-out.  A server that answers version 1 with a
// version mismatch that admits version 3 is asked again in version 3.  w
// is stopped once the call is over.  Returns 0 with the decoded chain in
// *head; returns -1 when the call fails, after reporting to err ("rpc
// mount export: " and the library's words).  Either way the caller owns
// *head (null for an empty list) and frees it with xdr_free.
int exportq_fetch_exports(exportq_client *c, watchdog *w, export_entry **head,
                          FILE *err);

// The call of procedure 2 (mount list) in the same way, its entries handed
// to lines one by one as the reply is read (mount_list_each), so that no
// chain is built; a failure is reported as "rpc mount dump: " and the
// library's words.  Returns 0; returns -1 when the call fails.  Either way
// the caller owns what lines holds and releases it.
int exportq_fetch_mount_lines(exportq_client *c, watchdog *w,
                              exportq_collect *lines, FILE *err);

#endif
