// Records appended to chains of chunks, carved from a few large blocks.
//
// A chain is a log that is written at its end and read from its start: the
// main table's touches, one chain per group of buckets.  Its chunks are
// small (512 bytes, doubling up to 4 KB), so that many chains can be open
// at once and the last chunk of each wastes little; the blocks they come
// from are large, and their pages are mapped a megabyte at a time ahead of
// use, so that writing a million records costs no fault per page.  A
// record never straddles two chunks.  Every block keeps ARENA_SLACK bytes
// after its end, so that a copy may read a little past a record.
#ifndef NETGROUP_INDEX_ARENA_H
#define NETGROUP_INDEX_ARENA_H

#include <stddef.h>

enum : size_t { ARENA_SLACK = 16 };

struct arena_chunk {
  arena_chunk *next;
  size_t size;
  size_t used;  // of a chunk that is not its chain's last
  alignas(8) char data[];
};

struct arena_chain {
  arena_chunk *first = nullptr;
  arena_chunk *last = nullptr;
  char *pos = nullptr;  // the end of the records in last
  char *end = nullptr;  // the end of last
};

struct arena_block;

// Where the chunks come from; released all at once.
struct arena {
  arena_block *blocks = nullptr;
};

// Returns room for len bytes at the end of the chain's records; returns
// null, and leaves the chain as it was, when memory runs out.
inline char *arena_append(arena *a, arena_chain *c, size_t len);

// Returns the bytes of records in chunk k of chain c.
inline size_t arena_used(const arena_chain *c, const arena_chunk *k)
{
  return k == c->last ? static_cast<size_t>(c->pos - k->data) : k->used;
}

// Releases every block; every chain made from the arena is gone with them.
void arena_release(arena *a);

// The slow path of arena_append: a new chunk at the chain's end.
char *arena_append_chunk(arena *a, arena_chain *c, size_t len);

inline char *arena_append(arena *a, arena_chain *c, size_t len)
{
  if (static_cast<size_t>(c->end - c->pos) < len)
    return arena_append_chunk(a, c, len);
  char *p = c->pos;
  c->pos += len;
  return p;
}

#endif
