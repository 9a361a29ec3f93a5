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
#include "modes.h"
#include "mount_proto.h"
#include "options.h"

// The distinct lines of a mount list report as its entries come in: each
// line's text once, in blocks of memory of the collection's own, so that a
// long list that repeats its hosts and directories takes little more than
// its distinct lines.  A pair line (all mode) is "host:directory", with the
// host's length in the two bytes before it.  Memory comes from host->alloc,
// on the first entry: the array of lines, then the first block of texts,
// then the table of lines seen.
struct exportq_collect {
  exportq_line line = EXPORTQ_LINE_HOST;
  const exportq_host *host = nullptr;
  char **lines = nullptr;
  size_t n = 0, cap = 0;
  char **slot = nullptr;  // open addressing over lines' texts
  size_t slots = 0;
  char *block = nullptr;  // the texts' block being filled
  size_t left = 0;
  char **blocks = nullptr;  // every block, for the release
  size_t nblocks = 0, blocks_cap = 0;
  // What could not be had, which decides the message: 1 the array of
  // lines, 2 a text or the table.  Nothing more is kept after it.
  int out_of_memory = 0;
};

// A collection for the lines of mode line.
void exportq_collect_init(exportq_collect *c, exportq_line line,
                          const exportq_host *host);

// One mount list entry (a mount_entry_fn: ctx is the collection).  Returns
// 1, also when memory ran out, so that the reply is still read whole; the
// report then says so.
bool_t exportq_collect_add(void *ctx, const char *host, u_int host_len,
                           const char *dir, u_int dir_len);

// The report of the lines collected: the header when opts->show_headers,
// the lines in byte order.  Returns 0, or 1 after an out-of-memory message:
// for the array of lines on err; for a text of all mode on out after the
// header (on err with opts->json, whose document is then not begun); for a
// text of the other modes on err.  Write errors are left in out's error
// flag.
int exportq_print_collected(FILE *out, FILE *err, const char *program_name,
                            const char *server, const exportq_options *opts,
                            exportq_collect *c);

// Releases what the collection holds; *c is empty after.
void exportq_collect_release(exportq_collect *c);

// The mount list report of opts->mode from a decoded chain: its entries
// collected as above, then printed.  Returns as exportq_print_collected.
int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host);

// The export list report; write errors are left in out's error flag.
void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list);

// The exports found on an NFSv4 pseudo-root, sorted here in byte order;
// they carry no client lists.  Write errors are left in out's error flag.
void exportq_print_nfs4(FILE *out, const char *server,
                        const exportq_options *opts,
                        std::vector<std::string> *exports);

#endif
