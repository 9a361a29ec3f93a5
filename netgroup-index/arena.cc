#include "arena.h"

#include "mem.h"

struct arena_block {
  arena_block *prev;
  size_t size;
  size_t used;
  size_t mapped;  // bytes from data on whose pages are mapped
  alignas(arena_chunk) char data[];
};

enum : size_t {
  ARENA_CHUNK_MIN = 512,
  ARENA_CHUNK_MAX = 4096,
  ARENA_BLOCK_MIN = 1 << 16,
  ARENA_BLOCK_MAX = 1 << 23,
  ARENA_STEP = 1 << 20
};

static arena_chunk *arena_new_chunk(arena *a, size_t size)
{
  size_t len = (sizeof(arena_chunk) + size + alignof(arena_chunk) - 1) &
               ~(alignof(arena_chunk) - 1);
  arena_block *b = a->blocks;
  if (b == nullptr || b->size - b->used < len) {
    // Doubling: a small file touches little memory.
    size_t size = b == nullptr ? ARENA_BLOCK_MIN : b->size * 2;
    if (size > ARENA_BLOCK_MAX) size = ARENA_BLOCK_MAX;
    if (size < len) size = len;
    arena_block *nb =
        static_cast<arena_block *>(mem_alloc(sizeof *nb + size + ARENA_SLACK));
    if (nb == nullptr) return nullptr;
    nb->prev = b;
    nb->size = size;
    nb->used = 0;
    nb->mapped = 0;
    a->blocks = b = nb;
  }
  arena_chunk *c = reinterpret_cast<arena_chunk *>(b->data + b->used);
  b->used += len;
  // Mapped ahead of use a megabyte at a time, not all at once: the last
  // block is rarely filled.
  while (b->mapped < b->used) {
    size_t step =
        b->size - b->mapped < ARENA_STEP ? b->size - b->mapped : ARENA_STEP;
    if (b->size >= ARENA_STEP) mem_prefault(b->data + b->mapped, step);
    b->mapped += step;
  }
  c->next = nullptr;
  c->size = size;
  c->used = 0;
  return c;
}

char *arena_append_chunk(arena *a, arena_chain *c, size_t len)
{
  arena_chunk *last = c->last;
  // Doubling from a small chunk: a small file touches little memory.
  size_t size = last == nullptr ? ARENA_CHUNK_MIN : last->size * 2;
  if (size > ARENA_CHUNK_MAX) size = ARENA_CHUNK_MAX;
  if (size < len) size = len;
  arena_chunk *k = arena_new_chunk(a, size);
  if (k == nullptr) return nullptr;
  if (last == nullptr) {
    c->first = k;
  } else {
    last->used = static_cast<size_t>(c->pos - last->data);
    last->next = k;
  }
  c->last = k;
  c->pos = k->data + len;
  c->end = k->data + size;
  return k->data;
}

void arena_release(arena *a)
{
  while (arena_block *b = a->blocks) {
    a->blocks = b->prev;
    mem_free(b);
  }
}
