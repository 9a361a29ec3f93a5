// exportq: asks one file server's MOUNT service once, for its mount list or
// its export list, and prints one of four reports.  The program is
// exportq_main, the driver of its steps: the options (options.h), the
// server's address (address.h), the client (client.h), the call (call.h)
// and the report (report.h).  The query is bounded by a watchdog
// (watchdog.h): when its time is up the process ends with the time-out
// message and status 1.
#ifndef MOUNT_QUERY_EXPORTQ_H
#define MOUNT_QUERY_EXPORTQ_H

#include <stdio.h>

#include "host.h"

// The whole query, from the portmapper step to the last byte of the reply,
// takes at most this long.
const long exportq_query_ms = 20000;

// The whole program: options, server, the one call, the report.  Writes the
// report (and the pair out-of-memory message) to out and every other message
// to err, except getopt_long's own diagnostics, which go to the process's
// standard error.  Returns the exit status, 0 or 1.
int exportq_main(int argc, char **argv, FILE *out, FILE *err,
                 const exportq_host *host);

#endif
