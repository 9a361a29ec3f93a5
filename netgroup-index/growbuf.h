// A buffer that only grows: the one place where tripleidx makes a text or
// an array larger.  Its size doubles, so n appends cost O(n) copies.
#ifndef NETGROUP_INDEX_GROWBUF_H
#define NETGROUP_INDEX_GROWBUF_H

#include <stddef.h>

struct growbuf {
  char *data = nullptr;
  size_t size = 0;  // bytes at data
};

// Makes the buffer at least need bytes long, its bytes kept: first min
// bytes, then doubling.  Returns 0, or -1 when memory runs out (the buffer
// is left as it was).
int growbuf_reserve(growbuf *b, size_t need, size_t min = 64);

// The same for an array of items of item_size bytes: room for need items.
// -1 also when need items would not fit in a size_t.
int growbuf_reserve_items(growbuf *b, size_t need, size_t item_size,
                          size_t min = 64);

// Returns the number of items the buffer has room for.
inline size_t growbuf_items(const growbuf *b, size_t item_size)
{
  return b->size / item_size;
}

void growbuf_release(growbuf *b);

#endif
