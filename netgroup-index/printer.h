// The index's lines, "KEY\tVALUE\n", gathered into large writes: an index
// may have a million short lines.
//
// The main table is printed a bucket at a time from the bucket's touches
// (a touch: one group yielding one key), in the order of order.h.  Each
// touch of a key appends the group's name to its value, so each key comes
// once, at its newest touch, with the names of all its touches oldest
// first.  The wildcard table is a hash_table, printed in its walk order.
#ifndef NETGROUP_INDEX_PRINTER_H
#define NETGROUP_INDEX_PRINTER_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "growbuf.h"
#include "hash.h"
#include "probe.h"

// Texts that a printer copies keep this many readable bytes after them,
// so that a short one is copied in two moves of sixteen bytes rather than
// by a call.
enum : size_t { PRINTER_SLACK = 16, PRINTER_BUF = 1 << 16 };

// Copies len bytes; src and dst have PRINTER_SLACK bytes of room from
// their start on, and the bytes of dst after len are free.
inline void printer_copy(char *dst, const char *src, size_t len)
{
  if (len <= PRINTER_SLACK) {
    char t[PRINTER_SLACK];
    memcpy(t, src, sizeof t);
    memcpy(dst, t, sizeof t);
    return;
  }
  memcpy(dst, src, len);
}

// An output buffer in front of a stream.  A failed write is remembered;
// what follows it is dropped.
struct printer_out {
  FILE *out;
  size_t used;
  bool failed;
  int error;  // errno of the failed write
  char buf[PRINTER_BUF + PRINTER_SLACK];
};

// Returns a new buffer for out; returns null when memory runs out.  The
// caller owns it and releases it with printer_close.
printer_out *printer_open(FILE *out);

// Writes what is left, and releases the buffer.  Returns 0, or -1 with
// errno that of the first write that failed.
int printer_close(printer_out *o);

void printer_put(printer_out *o, const char *p, size_t len);

// Returns room for a whole line of len bytes in the buffer, which is
// written out first when it has not enough; returns null when the line is
// longer than the buffer (printer_put it in pieces).
char *printer_line(printer_out *o, size_t len);

// One touch of a bucket: the key's text, the group's name, and the key's
// hash (printer_bucket sets it).  Both texts have PRINTER_SLACK readable
// bytes after them.
struct printer_touch {
  const char *key;
  const char *name;
  uint32_t len;
  uint32_t name_len;
  uint32_t hash;
};

// What printing a bucket needs, kept from bucket to bucket.
struct printer_scratch {
  growbuf next;      // a touch's next touch of the same key, or UINT32_MAX
  growbuf head;      // the first touch of a touch's key
  probe_table keys;  // a key's newest touch so far
};

// Writes the bucket of the n touches at t, newest first (order_place).
// "Out of Memory.\n" and exit status 1 when the scratch cannot grow.
void printer_bucket(printer_out *o, printer_scratch *x, printer_touch *t,
                    size_t n);

void printer_scratch_release(printer_scratch *x);

// Writes one line per key of table in walk order.  Returns 0, or -1 with
// errno when writing fails.
int printer_table(FILE *out, hash_table *table);

#endif
