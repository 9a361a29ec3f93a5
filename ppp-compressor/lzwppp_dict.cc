// The dictionary: the report of an index out of range, and its index's
// allocation, the noting of codes the decompressor added, and its clear.
#include "lzwppp_dict.h"

#include "kh/printk.h"
#include "kh/vmalloc.h"

void dict_bad_index(const char *which, u32 index)
{
  printk("<7><9>ppp: %s(%d) > max\n", which, (int)index);
}

// The index for a dictionary of this width, size and direction; or none.
struct dict_index *dict_index_alloc(int bits, u32 hash_size, bool transmit)
{
  const u32 codes = 1u << bits;
  const u32 find_bits = (u32)bits + 1;
  const u32 live_words = (hash_size + 31) / 32;
  // Sixteen seen bits a code: at most one in sixteen set.
  const u32 seen_bits = (u32)bits + 4;
  const u32 seen_words = 1u << (seen_bits - 5);
  // A place of 16 bytes a code, on a 16-byte boundary so that a place
  // lies in one cache line, and four bytes a code for the longer strings
  // (text and binaries have few), with room for a copy's seven bytes more.
  const size_t head = (sizeof(struct dict_index) + 15) & ~(size_t)15;
  const u32 spill_size = 4u << bits;
  const size_t size =
      transmit ? sizeof(struct dict_index) + (sizeof(u64) << find_bits)
               : head + sizeof(dict_kept_place) * codes +
                     sizeof(u32) * (live_words + seen_words) + spill_size + 8;
  struct dict_index *x = (struct dict_index *)vmalloc(size);
  if (x == NULL) return NULL;
  *x = dict_index{};
  x->epoch = 1;  // the table starts all zero: every slot is stale
  if (transmit) {
    x->find = (u64 *)(x + 1);
    x->find_bits = find_bits;
    for (u32 i = 0; i < 1u << find_bits; i++) x->find[i] = 0;
    return x;
  }
  x->kept = (struct dict_kept_place *)((unsigned char *)x + head);
  x->live = (u32 *)(x->kept + codes);
  x->live_words = live_words;
  x->seen = x->live + live_words;
  x->seen_bits = seen_bits;
  x->seen_upto = BSD_FIRST - 1;
  x->spill = (unsigned char *)(x->seen + seen_words);
  x->spill_size = spill_size;
  for (u32 i = 0; i < live_words + seen_words; i++) x->live[i] = 0;
  for (u32 i = 0; i < codes; i++) x->kept[i] = dict_kept_place{};
  for (u32 i = 0; i < 256; i++) {
    x->kept[i].bytes[0] = (unsigned char)i;
    x->kept[i].len = 1;
  }
  x->spill_used = 0;
  return x;
}

// Notes the codes added since the last note (by the decompressor, which
// never searches), each by its key at its slot.
void dict_index_note(const dict_arrays &a, struct dict_index *x, u32 max_ent)
{
  for (u32 code = x->seen_upto + 1; code <= max_ent; code++)
    dict_note_seen(x, dict_ptr(a, dict_ptr(a, code)->cptr)->key);
  x->seen_upto = max_ent;
}

// After a clear no slot of the receive side is live and its strings are
// kept from the start again: a few hundred words at width 15, once per
// ten thousand bytes at most, unless the peer sends clears.  Every string
// of the compressor's table is stale; when the stamp would run out (after
// 16 million clears) the table is emptied once and the stamps start again.
void dict_index_clear(struct dict_index *x)
{
  if (x == NULL) return;
  if (x->live != NULL) {
    for (u32 i = 0; i < x->live_words; i++) x->live[i] = 0;
    for (u32 i = 0; x->seen_upto >= BSD_FIRST && i < 1u << (x->seen_bits - 5);
         i++)
      x->seen[i] = 0;
    x->seen_upto = BSD_FIRST - 1;
    x->spill_used = 0;
  }
  if (x->find != NULL && ++x->epoch == 1u << 24) {
    for (u32 i = 0; i < 1u << x->find_bits; i++) x->find[i] = 0;
    x->epoch = 1;
  }
}
