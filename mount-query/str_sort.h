// Sorting C texts into byte order (the order of strcmp), fast on the long
// shared prefixes and many repeats of host names and directories.
#ifndef MOUNT_QUERY_STR_SORT_H
#define MOUNT_QUERY_STR_SORT_H

#include <stddef.h>

// Sorts v[0..n) so that strcmp(v[i], v[i + 1]) <= 0, with at most about
// log2(n) stack frames, whatever the texts; the time grows with the texts'
// total length, never with the square of n.  Takes 16 bytes a text for the
// time of the sort; when that cannot be had, sorts as str_sort_plain does.
void str_sort(char **v, size_t n);

// The same without memory of its own, a byte at a time (slower on long
// shared prefixes).
void str_sort_plain(char **v, size_t n);

#endif
