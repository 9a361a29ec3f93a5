// The one hash index of tripleidx: an open-addressing table of nonzero
// 64-bit values with linear probing, kept at most half full, so that a
// lookup costs the same for ten keys and for a million.
//
// What a value stands for is the caller's: a record's address, a number
// with some bits of its key's hash beside it.  The caller hashes its keys,
// says which value matches a key, and, when the table grows, where a value
// belongs.  The table owns only its slot array.
#ifndef NETGROUP_INDEX_PROBE_H
#define NETGROUP_INDEX_PROBE_H

#include <stddef.h>
#include <stdint.h>

// The hash of a key of len bytes: eight bytes at a time, each word mixed
// by a multiply, and a final avalanche so that every bit depends on every
// byte.
uint64_t probe_hash(const char *key, size_t len);

// A record's address as a value, with 16 bits of its key's hash above it:
// most slots of other keys are passed over without reading their record.
// (User-space addresses have their top 16 bits clear.)
inline uint64_t probe_tagged(const void *p, uint64_t h)
{
  return reinterpret_cast<uintptr_t>(p) | (h & 0xffff000000000000ull);
}
inline bool probe_tag_is(uint64_t value, uint64_t h)
{
  return ((value ^ h) & 0xffff000000000000ull) == 0;
}
template <class T>
inline T *probe_untag(uint64_t value)
{
  return reinterpret_cast<T *>(
      static_cast<uintptr_t>(value & 0xffffffffffffull));
}

struct probe_table {
  uint64_t *slots = nullptr;  // 0: a free slot
  size_t mask = 0;            // slot count - 1 (a power of two); 0: none yet
  size_t count = 0;
  size_t size = 0;  // slots allocated: mask + 1 or more (probe_reset)
};

// A slot array of at least 2 * n slots, all free (the old one is not
// read); -1 when memory runs out (the table is left as it was).
int probe_alloc(probe_table *t, size_t n);

// Empties the table and makes it the size for n values, keeping a larger
// slot array than that when it has one: a table used again and again for
// sets of any size clears only what the set needs.  -1 when memory runs
// out (the table is then empty, with no slots).
int probe_reset(probe_table *t, size_t n);

void probe_release(probe_table *t);

// The slot of the key whose hash is h: the one whose value match(value)
// accepts, or else the free slot where the key belongs.  The table must
// have slots.  The slot is valid until the table changes.
template <class Match>
uint64_t *probe_find(const probe_table *t, uint64_t h, Match match)
{
  for (size_t i = h & t->mask;; i = (i + 1) & t->mask) {
    uint64_t *s = &t->slots[i];
    if (*s == 0 || match(*s)) return s;
  }
}

// Puts value (nonzero) into the free slot that probe_find returned.
inline void probe_fill(probe_table *t, uint64_t *slot, uint64_t value)
{
  *slot = value;
  t->count++;
}

// Room for one more value: the slot array doubles when the table would be
// more than half full, home(value) giving the hash of each value moved.
// Returns 0, or -1 when memory runs out (the table is left as it was).
template <class Home>
int probe_reserve(probe_table *t, Home home)
{
  if (t->slots != nullptr && (t->count + 1) * 2 <= t->mask + 1) return 0;
  probe_table old = *t;
  if (probe_alloc(t, old.slots == nullptr ? 8 : old.mask + 1) != 0) {
    *t = old;
    return -1;
  }
  for (size_t i = 0; old.slots != nullptr && i <= old.mask; i++) {
    if (old.slots[i] == 0) continue;
    size_t j = home(old.slots[i]) & t->mask;
    while (t->slots[j] != 0) j = (j + 1) & t->mask;
    t->slots[j] = old.slots[i];
  }
  t->count = old.count;
  probe_release(&old);
  return 0;
}

// Removes the value at slot.  The rest of its probe run moves back, so that
// no later value is cut off from its home by the hole.
template <class Home>
void probe_erase(probe_table *t, uint64_t *slot, Home home)
{
  size_t hole = static_cast<size_t>(slot - t->slots);
  for (size_t i = (hole + 1) & t->mask; t->slots[i] != 0;
       i = (i + 1) & t->mask) {
    size_t h = home(t->slots[i]) & t->mask;
    // The value stays when its home lies cyclically in (hole, i].
    bool stays = hole <= i ? (h > hole && h <= i) : (h > hole || h <= i);
    if (stays) continue;
    t->slots[hole] = t->slots[i];
    hole = i;
  }
  t->slots[hole] = 0;
  t->count--;
}

#endif
