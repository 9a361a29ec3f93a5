/*
 * Holds the mode table and two linear searches over it, by mode and by option letter. Three of the
 * rows fetch the same list with MOUNTPROC_DUMP and differ in how it is printed.
 */
#include "modes.h"

#include "mount_proto.h"

// The size comes from exportq_mode_count, so a new row needs that constant raised too: too many
// rows do not compile, while too few leave a zeroed row with null texts.
const exportq_mode_row exportq_modes[exportq_mode_count] = {
    {.mode = EXPORTQ_HOSTS,
     .option = 0,
     .long_name = nullptr,
     .proc = MOUNTPROC_DUMP,
     .call_name = "rpc mount dump",
     .header = "Hosts on %s:\n",
     .nfs4_header = nullptr,
     .line = EXPORTQ_LINE_HOST,
     .json_mode = "hosts"},
    {.mode = EXPORTQ_ALL,
     .option = 'a',
     .long_name = "all",
     .proc = MOUNTPROC_DUMP,
     .call_name = "rpc mount dump",
     .header = "All mount points on %s:\n",
     .nfs4_header = nullptr,
     .line = EXPORTQ_LINE_PAIR,
     .json_mode = "all"},
    {.mode = EXPORTQ_DIRS,
     .option = 'd',
     .long_name = "directories",
     .proc = MOUNTPROC_DUMP,
     .call_name = "rpc mount dump",
     .header = "Directories on %s:\n",
     .nfs4_header = nullptr,
     .line = EXPORTQ_LINE_DIR,
     .json_mode = "directories"},
    {.mode = EXPORTQ_EXPORTS,
     .option = 'e',
     .long_name = "exports",
     .proc = MOUNTPROC_EXPORT,
     .call_name = "rpc mount export",
     .header = "Export list for %s:\n",
     .nfs4_header = "Export list for %s (NFSv4 pseudo-root):\n",
     .line = EXPORTQ_LINE_EXPORT,
     .json_mode = "exports"},
};

const exportq_mode_row *exportq_mode_of(exportq_mode m)
{
  for (const exportq_mode_row &r : exportq_modes)
    if (r.mode == m) return &r;
  return nullptr;
}

const exportq_mode_row *exportq_mode_by_option(int c)
{
  // The test for 0 keeps c == 0 from matching the EXPORTQ_HOSTS row, which no option selects.
  for (const exportq_mode_row &r : exportq_modes)
    if (r.option != 0 && r.option == c) return &r;
  return nullptr;
}
