// An index of items by their key text: open addressing with linear probing,
// so that looking a key up costs the same for ten keys and for a million.
// The hash table and the group store use it beside the structures whose
// order they must keep; it decides no order itself.
//
// The index owns only its slot array.  Keys and items stay the caller's, and
// a key must stay valid and unchanged while it is in the index.
#ifndef NETGROUP_INDEX_STRINDEX_H
#define NETGROUP_INDEX_STRINDEX_H

#include <stddef.h>
#include <stdint.h>

struct str_slot {
  uint64_t hash;
  const char *key;  // nullptr: the slot is free
  void *item;
};

struct str_index {
  str_slot *slots = nullptr;
  size_t mask = 0;  // slot count - 1; the count is a power of two
  size_t count = 0;
};

// Removal from a linear-probing array of mask + 1 slots, once the entry at
// slot hole is gone: the rest of its probe run moves back, so that no later
// entry is cut off from its home slot by the hole.  used(slot) says whether
// a slot holds an entry, home(slot) is the slot its probe starts from.
// Returns the slot that is left free.
template <class Slot, class Used, class Home>
size_t probe_close_hole(Slot *slots, size_t mask, size_t hole, Used used,
                        Home home)
{
  for (size_t i = (hole + 1) & mask; used(slots[i]); i = (i + 1) & mask) {
    size_t h = home(slots[i]) & mask;
    // Move the entry when its home does not lie cyclically in (hole, i].
    bool stays = hole <= i ? (h > hole && h <= i) : (h > hole || h <= i);
    if (stays) continue;
    slots[hole] = slots[i];
    hole = i;
  }
  return hole;
}

// The item stored under key, or nullptr.
void *str_index_find(const str_index *ix, const char *key);

// The same for the len bytes at key, which need no NUL after them (and
// hold none).
void *str_index_find_n(const str_index *ix, const char *key, size_t len);

// The slot of key: its own when key is present, otherwise (slot->key is
// nullptr) the free slot where it belongs, which str_index_fill then takes.
// One lookup serves both the check and the insertion.  Returns nullptr when
// the slot array cannot grow.  The slot is valid until the index changes.
str_slot *str_index_place(str_index *ix, const char *key);

// Puts key and item into a free slot that str_index_place returned for an
// equal key.  key must be the text the item keeps.
void str_index_fill(str_index *ix, str_slot *slot, const char *key, void *item);

// Stores item under key, replacing the item of an equal key.  Returns 0, or
// -1 when the slot array cannot grow (the index is left as it was).
int str_index_put(str_index *ix, const char *key, void *item);

// Removes key and its item when present.
void str_index_remove(str_index *ix, const char *key);

// Releases the slot array; the index is empty afterwards.
void str_index_release(str_index *ix);

#endif
