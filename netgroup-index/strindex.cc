/*
 * Finds items by key text in an array of slots, probing linearly from the slot that the key's hash
 * picks. A walk ends at an equal key or a free slot, and str_index_place keeps free slots
 * available by growing the array before it looks. Inserting takes two steps, str_index_place and
 * then str_index_fill, which str_index_put joins. Each slot keeps its full hash, so growing and
 * removing need not read the key texts again.
 */
#include "strindex.h"

#include <string.h>

#include "mem.h"

// FNV-1a with a final mix, so that keys differing only at the end still
// spread over the low bits that pick the slot.
static uint64_t str_hash_n(const char *key, size_t len)
{
  uint64_t h = 14695981039346656037ull;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
  for (size_t i = 0; i < len; i++) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

static uint64_t str_hash(const char *key)
{
  return str_hash_n(key, strlen(key));
}

// Needs an allocated array with at least one free slot, or the walk for an absent key would not
// end.
static str_slot *str_index_slot(const str_index *ix, const char *key,
                                uint64_t h)
{
  for (size_t i = h & ix->mask;; i = (i + 1) & ix->mask) {
    str_slot *s = &ix->slots[i];
    if (s->key == nullptr) return s;
    if (s->hash == h && strcmp(s->key, key) == 0) return s;
  }
}

void *str_index_find_n(const str_index *ix, const char *key, size_t len)
{
  // Also covers an index that has no slot array yet.
  if (ix->count == 0) return nullptr;
  uint64_t h = str_hash_n(key, len);
  for (size_t i = h & ix->mask;; i = (i + 1) & ix->mask) {
    const str_slot *s = &ix->slots[i];
    if (s->key == nullptr) return nullptr;
    // strncmp stops at the end of a shorter stored key.
    if (s->hash == h && strncmp(s->key, key, len) == 0 && s->key[len] == '\0')
      return s->item;
  }
}

void *str_index_find(const str_index *ix, const char *key)
{
  if (ix->count == 0) return nullptr;
  str_slot *s = str_index_slot(ix, key, str_hash(key));
  return s->key != nullptr ? s->item : nullptr;
}

static int str_index_grow(str_index *ix)
{
  // The ninth key finds 16 slots, and (8 + 1) * 2 = 18 exceeds 16, so the array grows to 32.
  size_t size = ix->slots == nullptr ? 16 : (ix->mask + 1) * 2;
  str_slot *slots = static_cast<str_slot *>(mem_alloc(size * sizeof *slots));
  if (slots == nullptr) return -1;
  if (size * sizeof *slots >= (1 << 20))
    mem_prefault(slots, size * sizeof *slots);
  // Only the key is cleared, as the other fields are not read while it is nullptr.
  for (size_t i = 0; i < size; i++) slots[i].key = nullptr;
  str_index old = *ix;
  ix->slots = slots;
  ix->mask = size - 1;
  for (size_t i = 0; old.slots != nullptr && i <= old.mask; i++) {
    if (old.slots[i].key == nullptr) continue;
    *str_index_slot(ix, old.slots[i].key, old.slots[i].hash) = old.slots[i];
  }
  mem_free(old.slots);
  return 0;
}

str_slot *str_index_place(str_index *ix, const char *key)
{
  // At most half full, so that probe runs stay short.
  if (ix->slots == nullptr || (ix->count + 1) * 2 > ix->mask + 1) {
    if (str_index_grow(ix) != 0) return nullptr;
  }
  uint64_t h = str_hash(key);
  str_slot *s = str_index_slot(ix, key, h);
  // Stored now because str_index_fill is not given the hash; for a key already present it is the
  // same value.
  s->hash = h;
  return s;
}

void str_index_fill(str_index *ix, str_slot *slot, const char *key, void *item)
{
  slot->key = key;
  slot->item = item;
  ix->count++;
}

int str_index_put(str_index *ix, const char *key, void *item)
{
  str_slot *s = str_index_place(ix, key);
  if (s == nullptr) return -1;
  // An equal key has its key pointer replaced too, so the new text must now stay valid; the count
  // does not change.
  if (s->key == nullptr)
    str_index_fill(ix, s, key, item);
  else
    *s = {s->hash, key, item};
  return 0;
}

void str_index_remove(str_index *ix, const char *key)
{
  if (ix->count == 0) return;
  str_slot *s = str_index_slot(ix, key, str_hash(key));
  if (s->key == nullptr) return;
  size_t hole = probe_close_hole(
      ix->slots, ix->mask, static_cast<size_t>(s - ix->slots),
      [](const str_slot &t) { return t.key != nullptr; },
      [](const str_slot &t) { return static_cast<size_t>(t.hash); });
  // The slot to clear may not be the removed key's. If slots 3 and 4 both have home 3, removing
  // the first moves the second to 3 and leaves 4 free.
  ix->slots[hole].key = nullptr;
  ix->count--;
}

void str_index_release(str_index *ix)
{
  mem_free(ix->slots);
  *ix = str_index{};
}
