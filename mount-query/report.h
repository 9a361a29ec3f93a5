// The four reports: the mount list as hosts, pairs or directories, each
// distinct line once in byte order, and the export list in the server's
// order.  On a terminal (opts->visible_controls) the server's texts are
// shown as text.h says.
#ifndef MOUNT_QUERY_REPORT_H
#define MOUNT_QUERY_REPORT_H

#include <stdio.h>

#include "host.h"
#include "mount_proto.h"
#include "options.h"

// The mount list report of opts->mode, under its header when
// opts->show_headers.  Returns 0, or 1 after an out-of-memory message
// (written to err for the report array, to out for a pair of all mode,
// after the header); memory comes from host->alloc.  Write errors are left
// in out's error flag.  With opts->keep_to_exit the report's lines stay
// until exportq_report_release (or the next report that keeps its own);
// else they are released before it returns.
int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host);

// The export list report; write errors are left in out's error flag.
void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list);

// Releases the lines a report kept.  Harmless when none are kept.
void exportq_report_release();

#endif
