#include "probe.h"

#include <string.h>

#include "mem.h"

int probe_alloc(probe_table *t, size_t n)
{
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  size_t bytes = size * sizeof *t->slots;
  uint64_t *slots = static_cast<uint64_t *>(mem_alloc(bytes));
  if (slots == nullptr) return -1;
  // Large arrays: their pages mapped at once, not by a fault each.
  if (bytes >= (1 << 20)) mem_prefault(slots, bytes);
  memset(slots, 0, bytes);
  t->slots = slots;
  t->mask = size - 1;
  t->count = 0;
  t->size = size;
  return 0;
}

int probe_reset(probe_table *t, size_t n)
{
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  if (size > t->size) {
    probe_release(t);
    return probe_alloc(t, n);
  }
  memset(t->slots, 0, size * sizeof *t->slots);
  t->mask = size - 1;
  t->count = 0;
  return 0;
}

void probe_release(probe_table *t)
{
  mem_free(t->slots);
  *t = probe_table{};
}

uint64_t probe_hash(const char *key, size_t len)
{
  const uint64_t k = 0x9e3779b97f4a7c15ull;
  uint64_t h = len * k;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, key + i, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  if (i < len) {
    // The last bytes: as the end of the last whole word when there is one
    // (the length is mixed in already), otherwise byte by byte.
    uint64_t w = 0;
    if (len >= 8) {
      memcpy(&w, key + len - 8, 8);
    } else {
      for (size_t j = i; j < len; j++)
        w |= uint64_t{static_cast<unsigned char>(key[j])} << (8 * (j - i));
    }
    h = (h ^ w) * k;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}
