/*
 * Works out the new size first and stores pointer and size only once mem_realloc has succeeded, so
 * a failed growth leaves both fields matching the old block.
 */
#include "growbuf.h"

#include <stdint.h>

#include "mem.h"

int growbuf_reserve(growbuf *b, size_t need, size_t min)
{
  if (need <= b->size) return 0;
  size_t size = b->size == 0 ? min : b->size;
  if (size == 0) size = 1;
  while (size < need) {
    // Another doubling would wrap around, so the exact need is used.
    if (size > SIZE_MAX / 2) {
      size = need;
      break;
    }
    size *= 2;
  }
  char *data = static_cast<char *>(mem_realloc(b->data, size));
  if (data == nullptr) return -1;
  b->data = data;
  b->size = size;
  return 0;
}

int growbuf_reserve_items(growbuf *b, size_t need, size_t item_size, size_t min)
{
  if (item_size != 0 && need > SIZE_MAX / item_size) return -1;
  return growbuf_reserve(b, need * item_size, min * item_size);
}

void growbuf_release(growbuf *b)
{
  mem_free(b->data);
  *b = growbuf{};
}
