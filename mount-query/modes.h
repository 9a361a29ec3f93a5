// exportq's modes as one table: each row says what a mode fetches, the
// name its call failures carry, how it prints, and how it reads in JSON.
// A new mode is one row here plus the printing of its entries (report.h);
// a new source of a mode's entries is one column plus its unit.
#ifndef MOUNT_QUERY_MODES_H
#define MOUNT_QUERY_MODES_H

#include <rpc/rpc.h>

enum exportq_mode { EXPORTQ_HOSTS, EXPORTQ_ALL, EXPORTQ_DIRS, EXPORTQ_EXPORTS };

// What one line of a report shows.
enum exportq_line {
  EXPORTQ_LINE_HOST,    // a mount list entry's host
  EXPORTQ_LINE_PAIR,    // host ":" directory
  EXPORTQ_LINE_DIR,     // a mount list entry's directory
  EXPORTQ_LINE_EXPORT,  // an export and its clients, in the server's order
};

struct exportq_mode_row {
  exportq_mode mode;
  char option;            // its short option; 0: the mode of no option
  const char *long_name;  // its long option, or null
  u_long proc;            // the MOUNT procedure that fetches its list
  const char *call_name;  // what a failed call is reported as
  const char *header;     // printf format of its header, with the server
  // Its header when the list comes from an NFSv4 pseudo-root; null for a
  // mode that needs a mount list, which NFSv4 does not have.
  const char *nfs4_header;
  exportq_line line;
  const char *json_mode;  // the "mode" of its JSON document
};

constexpr int exportq_mode_count = 4;
extern const exportq_mode_row exportq_modes[exportq_mode_count];

// The row of mode m; never null for a valid mode.
const exportq_mode_row *exportq_mode_of(exportq_mode m);

// The row whose short option is c, or null.
const exportq_mode_row *exportq_mode_by_option(int c);

#endif
