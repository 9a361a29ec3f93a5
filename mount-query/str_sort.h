// Sorting C texts into byte order (the order of strcmp), fast on the long
// shared prefixes and many repeats of host names and directories.
#ifndef MOUNT_QUERY_STR_SORT_H
#define MOUNT_QUERY_STR_SORT_H

#include <stddef.h>

// Sorts v[0..n) so that strcmp(v[i], v[i + 1]) <= 0.  Uses no memory and at
// most about 2 * log2(n) stack frames, whatever the texts; the time grows
// with the texts' total length, never with the square of n.
void str_sort(char **v, size_t n);

#endif
