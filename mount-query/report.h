// The reports: the mount list as hosts, pairs or directories, each distinct
// line once in byte order; the export list in the server's order; the
// exports of an NFSv4 pseudo-root in byte order.  Each is text under the
// mode's header (modes.h), or with opts->json one JSON document of the
// server, the mode, the source ("mount" or "nfsv4") and the entries.  On a
// terminal (opts->visible_controls) the server's texts in the text form are
// shown as text.h says; JSON carries them exactly (json.h).
#ifndef MOUNT_QUERY_REPORT_H
#define MOUNT_QUERY_REPORT_H

#include <stdio.h>

#include <string>
#include <vector>

#include "host.h"
#include "mount_proto.h"
#include "options.h"

// The lines of a mount list report, kept to the process's end by a caller
// that would rather not give back a million lines one by one just before it
// exits.
struct exportq_report_kept {
  char **line = nullptr;
  size_t n = 0;
  bool owned = false;  // the lines are pair texts of the report's own
};

// The mount list report of opts->mode.  Returns 0, or 1 after an
// out-of-memory message: for the report array on err; for a pair of all
// mode on out after the header (on err with opts->json, whose document is
// then not begun).  Memory comes from host->alloc.  Write errors are left
// in out's error flag.  With keep non-null the report's lines stay there
// until exportq_report_release (what it held before is released first);
// with keep null they are released before it returns.
int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host,
                         exportq_report_kept *keep);

// The export list report; write errors are left in out's error flag.
void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list);

// The exports found on an NFSv4 pseudo-root, sorted here in byte order;
// they carry no client lists.  Write errors are left in out's error flag.
void exportq_print_nfs4(FILE *out, const char *server,
                        const exportq_options *opts,
                        std::vector<std::string> *exports);

// Releases the lines kept in *keep.  Harmless when none are kept.
void exportq_report_release(exportq_report_kept *keep);

#endif
