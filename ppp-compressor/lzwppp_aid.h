// The lookup aid of lzwppp, and the bounded dictionary access that the
// state, compression and decompression units share.  Internal to the
// module: module code, kernel-host headers only.
#ifndef LZWPPP_AID_H
#define LZWPPP_AID_H

#include "lzwppp.h"

// The two arrays and their bounds, taken once per call: the bounded
// accesses of dict_ptr and lens_ptr without reloading the state's fields
// after every store into the arrays.
struct arrays {
  struct dict_entry *dict;
  u16 *lens;
  u32 hash_size;
  u32 code_limit;
};

static inline arrays arrays_of(const struct bsd_state *db)
{
  return {db->dict, db->lens, db->hash_size, db->code_limit};
}

static inline struct dict_entry *dict_at(const arrays &a, u32 index)
{
  if (__builtin_expect(index >= a.hash_size, 0)) {
    bsd_bad_index("dict_ptr", (int)index);
    index = 0;
  }
  return &a.dict[index];
}

static inline u16 *lens_at(const arrays &a, u32 code)
{
  if (__builtin_expect(code > a.code_limit, 0)) {
    bsd_bad_index("lens_ptr", (int)code);
    code = 0;
  }
  return &a.lens[code];
}

// The next slot of the secondary probe: the step is the primary slot (1
// for slot 0), with wrap-around by one subtraction.
static inline u32 probe_next(u32 slot, u32 step, u32 hash_size)
{
  slot += step;
  if (slot >= hash_size) slot -= hash_size;
  return slot;
}

// The lookup aid.
//
// Receive side, beside the dictionary, whose every slot and code it
// leaves as they would be without it; it only speeds up what the
// dictionary says.  Three parts:
// - the live slots, one bit each: those written since the last clear.  A
//   slot is live exactly then (codes come back only through a new add,
//   and a stale slot is emptied before its old code could come back), so
//   the searches for a free slot read a few hundred words instead of the
//   dictionary's slots.
// - the strings themselves, by code: a code's string is its prefix's
//   string and one more byte, so keeping it costs one copy when the code
//   is added, and expanding it one copy instead of a walk.  A string of up
//   to 15 bytes (most of them) sits in its code's own 16-byte place, so
//   that expanding it reads one place; a longer one goes to the spill
//   area, in order of codes since the last clear, while the room lasts.  A
//   string is kept only when its prefix is kept.  The walk through a kept
//   string's chain meets exactly its bytes and its length as lens says,
//   and nothing changes that chain while its code is assigned, so the copy
//   gives what the walk would.  Every other code is walked as before.
// - the seen bits, one per hash of a key, set for the key of every code
//   since the last clear, so that the compressor (run on the packets the
//   peer sent uncompressed) skips the search for most strings the
//   dictionary does not hold: the search can only find a live slot's key.
//   The decompressor never searches; the codes it adds are noted from
//   their slots when the compressor next runs.
//
// Transmit side: the dictionary itself, in another form.  The strings
// added since the last clear, by key, in a table at most half full: the
// dictionary's slots fill up to nine in ten at width 15, its probe runs
// grow long, and the compressor searches once for every input byte.  An
// entry is the code (bits 0-15), the key (16-39) and the number of the
// clear after which it was added (40-63): a clear makes every entry stale
// at once, and a stale slot counts as free.  The compressor adds a string
// exactly when the search for it failed, so this table holds the same
// strings under the same codes as the dictionary would, and codes the
// same packets alike.  Nothing else reads the transmit dictionary.

// A code's kept string: up to 15 bytes here, or the place of a longer one
// in the spill area (its first four bytes).
struct kept_place {
  unsigned char bytes[15];
  u8 len;  // 1-15: the string is here; KEPT_SPILLED: in the spill area;
           // 0: not kept
};

struct bsd_index {
  u32 *live;  // receive: a bit per dictionary slot
  u32 live_words;
  u32 *seen;  // receive: a bit per key hash, set for the codes noted
  u32 seen_bits;
  u32 seen_upto;            // receive: the codes up to this one are noted
  struct kept_place *kept;  // receive: by code, its string or where it is
  unsigned char *spill;     // receive: the kept strings of 16 bytes or more
  u32 spill_size;
  u32 spill_used;
  u64 *find;  // transmit: 1 << find_bits entries
  u32 find_bits;
  u32 epoch;  // stamp of the entries added since the last clear
};

static inline bool slot_live(const u32 *live, u32 s)
{
  return (live[s >> 5] >> (s & 31)) & 1;
}

// Whether slot s holds a string added since the last clear: by the aid's
// bits, or by the dictionary alone.
static inline bool is_live(const arrays &a, const u32 *live, u32 s, u32 max_ent)
{
  if (live != NULL) return slot_live(live, s);
  return dict_at(a, s)->codem1 < max_ent;
}

// A hash of key in its top `bits` bits: the seen bit of a key, or where
// the search for it starts in the compressor's table.  The keys of one
// prefix differ in their high bits, those of one character in their low
// bits: a product spreads both over every bit.
static inline u32 key_hash(u32 key, u32 bits)
{
  return (key * 0x9e3779b1u) >> (32 - bits);
}

// Whether the dictionary may hold key, once every code is noted: no when
// its bit is clear.
static inline bool maybe_seen(const struct bsd_index *x, u32 key)
{
  if (x == NULL || x->seen == NULL) return true;
  const u32 b = key_hash(key, x->seen_bits);
  return (x->seen[b >> 5] >> (b & 31)) & 1;
}

static inline void note_seen(struct bsd_index *x, u32 key)
{
  const u32 b = key_hash(key, x->seen_bits);
  x->seen[b >> 5] |= 1u << (b & 31);
}

// Puts the string (prefix, character) of key at slot s as code max_ent+1.
// The entry of that code may still point at its slot from before the last
// clear; that stale slot is emptied first, or it would come back to life.
static inline u32 add_string(const arrays &a, struct bsd_index *x, u32 m, u32 s,
                             u32 key)
{
  struct dict_entry *code = dict_at(a, m + 1);
  struct dict_entry *stale = dict_at(a, code->cptr);
  const u16 was = stale->codem1;
  stale->codem1 = was == m ? (u16)BSD_EMPTY : was;  // no branch to miss
  code->cptr = (u16)s;
  struct dict_entry *slot = dict_at(a, s);
  slot->codem1 = (u16)m;
  slot->key = key;
  if (x != NULL && x->live != NULL) x->live[s >> 5] |= 1u << (s & 31);
  return m + 1;
}

// The first slot from h on along its probe path that is not live.
static inline u32 probe_free(const arrays &a, const u32 *live, u32 h,
                             u32 max_ent)
{
  const u32 step = h != 0 ? h : 1;
  u32 s = h;
  while (is_live(a, live, s, max_ent)) s = probe_next(s, step, a.hash_size);
  return s;
}

// probe_free by the live bits, the first four slots of the path looked
// at together: most searches end there, and the choice among them takes
// no branch that could be guessed wrong.
static inline u32 probe_free_bits(const u32 *live, u32 h, u32 hash_size)
{
  const u32 step = h != 0 ? h : 1;
  const u32 s1 = probe_next(h, step, hash_size);
  const u32 s2 = probe_next(s1, step, hash_size);
  const u32 s3 = probe_next(s2, step, hash_size);
  const bool b0 = slot_live(live, h), b1 = slot_live(live, s1),
             b2 = slot_live(live, s2), b3 = slot_live(live, s3);
  u32 s = b2 ? s3 : s2;
  s = b1 ? s : s1;
  s = b0 ? s : h;
  if (__builtin_expect(b0 & b1 & b2 & b3, 0)) {
    s = s3;
    while (slot_live(live, s)) s = probe_next(s, step, hash_size);
  }
  return s;
}

static constexpr u8 KEPT_SPILLED = 0xff;
static constexpr u32 KEPT_HERE = sizeof(kept_place::bytes);  // the longest here

// Copies n bytes (the two areas apart), sixteen and then eight at a time.
// The copy may reach up to fifteen bytes past n at both ends: the caller
// has them, and they mean nothing there until written again.
static inline void copy_bytes(unsigned char *dst, const unsigned char *src,
                              u32 n)
{
  // Most strings are short: their copy takes no branch on the length.
  u64 v[2];
  __builtin_memcpy(v, src, 16);
  __builtin_memcpy(dst, v, 16);
  for (u32 i = 16; i < n; i += 8) {
    __builtin_memcpy(v, src + i, 8);
    __builtin_memcpy(dst + i, v, 8);
  }
}

// The kept string of code (len bytes, as lens says), or none: the code
// must be a byte or assigned since the last clear.
static inline const unsigned char *kept_string(const struct bsd_index *x,
                                               u32 code, u32 max_ent, u32 len)
{
  if (x == NULL || x->kept == NULL || code > max_ent) return NULL;
  const struct kept_place *k = &x->kept[code];
  if (k->len == len && len != 0 && len <= KEPT_HERE) return k->bytes;
  if (k->len != KEPT_SPILLED) return NULL;
  u32 at;
  __builtin_memcpy(&at, k->bytes, 4);
  if (at >= x->spill_used || len > x->spill_used - at) return NULL;
  return x->spill + at;
}

// The length of code, just added as (prefix, ch): one more than its
// prefix's.  The receive side's aid keeps the string too when it can; a
// string that cannot be kept is walked.
static inline void string_added(const arrays &a, struct bsd_index *x, u32 code,
                                u32 prefix, u32 ch)
{
  const u32 plen = *lens_at(a, prefix);
  *lens_at(a, code) = (u16)(plen + 1);
  if (x == NULL || x->kept == NULL) return;
  struct kept_place *k = &x->kept[code];
  // The prefix was assigned before code: with max_ent at code - 1.
  const unsigned char *from = kept_string(x, prefix, code - 1, plen);
  if (from == NULL) {
    k->len = 0;
  } else if (plen + 1 <= KEPT_HERE) {
    // The prefix is in its place too: the whole place is copied.
    copy_bytes(k->bytes, from, 0);
    k->bytes[plen] = (unsigned char)ch;
    k->len = (u8)(plen + 1);
  } else if (plen + 1 <= x->spill_size - x->spill_used) {
    unsigned char *to = x->spill + x->spill_used;
    copy_bytes(to, from, plen);
    to[plen] = (unsigned char)ch;
    __builtin_memcpy(k->bytes, &x->spill_used, 4);
    k->len = KEPT_SPILLED;
    x->spill_used += plen + 1;
  } else {
    k->len = 0;
  }
}

// The aid for a dictionary of this width, size and direction (vmalloc),
// or none; released with vfree.
struct bsd_index *bsd_index_alloc(int bits, u32 hash_size, bool transmit);

// Notes the codes added since the last note (by the decompressor, which
// never searches), each by its key at its slot.
void bsd_index_note(const arrays &a, struct bsd_index *x, u32 max_ent);

// Empties the aid with the dictionary (none: nothing to do).
void bsd_index_clear(struct bsd_index *x);

#endif
