// How a text of a server's reaches a terminal: C0 controls, DEL and C1
// controls (in UTF-8 or as lone bytes) are shown as \xHH, so that no server
// can move the cursor, clear the screen or set the window title; everything
// else, UTF-8 included, goes out as it is.
#ifndef MOUNT_QUERY_TEXT_H
#define MOUNT_QUERY_TEXT_H

#include <stddef.h>
#include <stdio.h>

// Writes the n bytes of s (NUL bytes included) to out: shown so when
// visible, byte for byte otherwise.  With out null, only counts.  Returns
// the bytes written (or that would be).  Write errors are left in out's
// error flag.
size_t text_put(FILE *out, const char *s, size_t n, bool visible);

#endif
