// The dictionary of lzwppp: its entries, the bounded access to its two
// arrays, the probe for a string's slot, the adding of a string, and the
// index that the state keeps beside the dictionary (or, on the transmit
// side, instead of it).  The bottom of the module: it calls only the
// kernel's services, and the state, compression and decompression units
// call into it.  Module code: kernel-host headers only.
#ifndef LZWPPP_DICT_H
#define LZWPPP_DICT_H

#include "kh/types.h"

#define BSD_CLEAR 256     // the code that empties the dictionary
#define BSD_FIRST 257     // the first code assigned after a clear
#define BSD_EMPTY 0x7fff  // codem1 of a slot that holds nothing

struct dict_entry {
  u32 key;     // bits 0-15 prefix code, bits 16-23 appended character
  u16 codem1;  // code of the string in this slot, minus one
  u16 cptr;    // for entry k as code k: the slot holding k's string
};

// The two arrays and their bounds, as bsd_dict_arrays takes them from the
// state once per call, so that the bounded accessors need not load the
// state again after every store into an array.  The state owns the
// arrays; on the transmit side both are null.
struct dict_arrays {
  struct dict_entry *dict;
  u16 *lens;  // string length of each code
  u32 hash_size;
  u32 code_limit;
};

// Logs "<7><9>ppp: WHICH(INDEX) > max": an index out of its array's range.
// Out of line, for the accessors' rare path.
void dict_bad_index(const char *which, u32 index);

// Returns the entry at index; for an index of hash_size or more, logs it
// and returns entry 0, so that corrupt input never reaches outside the
// array.
static inline struct dict_entry *dict_ptr(const dict_arrays &a, u32 index)
{
  if (__builtin_expect(index >= a.hash_size, 0)) {
    dict_bad_index("dict_ptr", index);
    index = 0;
  }
  return &a.dict[index];
}

// Returns the length of code; for a code above code_limit, logs it and
// returns the length of code 0, as dict_ptr does.
static inline u16 *lens_ptr(const dict_arrays &a, u32 code)
{
  if (__builtin_expect(code > a.code_limit, 0)) {
    dict_bad_index("lens_ptr", code);
    code = 0;
  }
  return &a.lens[code];
}

// Returns the next slot of the secondary probe, whose step is the primary
// slot (1 for slot 0); one subtraction wraps it round.
static inline u32 dict_probe_next(u32 slot, u32 step, u32 hash_size)
{
  slot += step;
  if (slot >= hash_size) slot -= hash_size;
  return slot;
}

// The dictionary's index.
//
// Receive side: a lookup aid beside the dictionary, whose every slot and
// code it leaves as they would be without it; it only speeds up what the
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
struct dict_kept_place {
  unsigned char bytes[15];
  u8 len;  // 1-15: the string is here; DICT_KEPT_SPILLED: in the spill area;
           // 0: not kept
};

struct dict_index {
  u32 *live;  // receive: a bit per dictionary slot
  u32 live_words;
  u32 *seen;  // receive: a bit per key hash, set for the codes noted
  u32 seen_bits;
  u32 seen_upto;                 // receive: the codes up to this one are noted
  struct dict_kept_place *kept;  // receive: by code, its string or where it is
  unsigned char *spill;  // receive: the kept strings of 16 bytes or more
  u32 spill_size;
  u32 spill_used;
  u64 *find;  // transmit: 1 << find_bits entries
  u32 find_bits;
  u32 epoch;  // stamp of the entries added since the last clear
};

static inline bool dict_slot_live(const u32 *live, u32 s)
{
  return (live[s >> 5] >> (s & 31)) & 1;
}

// Returns whether slot s holds a string added since the last clear, by the
// live bits, or by the dictionary alone when live is null.
static inline bool dict_is_live(const dict_arrays &a, const u32 *live, u32 s,
                                u32 max_ent)
{
  if (live != NULL) return dict_slot_live(live, s);
  return dict_ptr(a, s)->codem1 < max_ent;
}

// Returns a hash of key in `bits` bits: the number of the key's seen bit,
// or the slot where the compressor's search for it starts.  The keys of
// one prefix differ in their high bits, those of one character in their
// low bits: a product spreads both over every bit.
static inline u32 dict_key_hash(u32 key, u32 bits)
{
  return (key * 0x9e3779b1u) >> (32 - bits);
}

// Returns false when the dictionary cannot hold key (its seen bit is
// clear, and every code is noted), else true.
static inline bool dict_maybe_seen(const struct dict_index *x, u32 key)
{
  if (x == NULL || x->seen == NULL) return true;
  const u32 b = dict_key_hash(key, x->seen_bits);
  return (x->seen[b >> 5] >> (b & 31)) & 1;
}

static inline void dict_note_seen(struct dict_index *x, u32 key)
{
  const u32 b = dict_key_hash(key, x->seen_bits);
  x->seen[b >> 5] |= 1u << (b & 31);
}

// Searches the dictionary for the string of key from its primary slot
// *slot on.  Returns its code; returns 0 when it is not there, with *slot
// set to the first slot found not live, where the string would go.
static inline u32 dict_search(const dict_arrays &a, const u32 *live, u32 *slot,
                              u32 key, u32 max_ent)
{
  u32 hval = *slot;
  if (!dict_is_live(a, live, hval, max_ent)) return 0;
  const struct dict_entry *dictp = dict_ptr(a, hval);
  if (dictp->key == key) return dictp->codem1 + 1u;
  const u32 step = hval != 0 ? hval : 1;
  for (;;) {
    hval = dict_probe_next(hval, step, a.hash_size);
    if (!dict_is_live(a, live, hval, max_ent)) {
      *slot = hval;
      return 0;
    }
    dictp = dict_ptr(a, hval);
    if (dictp->key == key) return dictp->codem1 + 1u;
  }
}

// Puts the string (prefix, character) of key at slot s as code m + 1 and
// returns that code.  The entry of that code may still point at its slot
// from before the last clear; that stale slot is emptied first, or it
// would come back to life.
static inline u32 dict_add_string(const dict_arrays &a, struct dict_index *x,
                                  u32 m, u32 s, u32 key)
{
  struct dict_entry *code = dict_ptr(a, m + 1);
  struct dict_entry *stale = dict_ptr(a, code->cptr);
  const u16 was = stale->codem1;
  stale->codem1 = was == m ? (u16)BSD_EMPTY : was;  // no branch to miss
  code->cptr = (u16)s;
  struct dict_entry *slot = dict_ptr(a, s);
  slot->codem1 = (u16)m;
  slot->key = key;
  if (x != NULL && x->live != NULL) x->live[s >> 5] |= 1u << (s & 31);
  return m + 1;
}

// Returns the first slot from h on along its probe path that is not live.
static inline u32 dict_probe_free(const dict_arrays &a, const u32 *live, u32 h,
                                  u32 max_ent)
{
  const u32 step = h != 0 ? h : 1;
  u32 s = h;
  while (dict_is_live(a, live, s, max_ent))
    s = dict_probe_next(s, step, a.hash_size);
  return s;
}

// Returns what dict_probe_free returns, from the live bits alone.  The
// first four slots of the path are looked at together: most searches end
// there, and the choice among them takes no branch that could be guessed
// wrong.
static inline u32 dict_probe_free_bits(const u32 *live, u32 h, u32 hash_size)
{
  const u32 step = h != 0 ? h : 1;
  const u32 s1 = dict_probe_next(h, step, hash_size);
  const u32 s2 = dict_probe_next(s1, step, hash_size);
  const u32 s3 = dict_probe_next(s2, step, hash_size);
  const bool b0 = dict_slot_live(live, h), b1 = dict_slot_live(live, s1),
             b2 = dict_slot_live(live, s2), b3 = dict_slot_live(live, s3);
  u32 s = b2 ? s3 : s2;
  s = b1 ? s : s1;
  s = b0 ? s : h;
  if (__builtin_expect(b0 & b1 & b2 & b3, 0)) {
    s = s3;
    while (dict_slot_live(live, s)) s = dict_probe_next(s, step, hash_size);
  }
  return s;
}

static constexpr u8 DICT_KEPT_SPILLED = 0xff;
static constexpr u32 DICT_KEPT_HERE =
    sizeof(dict_kept_place::bytes);  // the longest here

// Copies n bytes (the two areas apart), sixteen and then eight at a time.
// The copy may reach up to fifteen bytes past n at both ends: the caller
// has them, and they mean nothing there until written again.
static inline void dict_copy_bytes(unsigned char *dst, const unsigned char *src,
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

// Returns the kept string of code (len bytes, as lens says); returns null
// when the index keeps none for it.  The code must be a byte or assigned
// since the last clear.
static inline const unsigned char *dict_kept_string(const struct dict_index *x,
                                                    u32 code, u32 max_ent,
                                                    u32 len)
{
  if (x == NULL || x->kept == NULL || code > max_ent) return NULL;
  const struct dict_kept_place *k = &x->kept[code];
  if (k->len == len && len != 0 && len <= DICT_KEPT_HERE) return k->bytes;
  if (k->len != DICT_KEPT_SPILLED) return NULL;
  u32 at;
  __builtin_memcpy(&at, k->bytes, 4);
  if (at >= x->spill_used || len > x->spill_used - at) return NULL;
  return x->spill + at;
}

// Sets the length of code, just added as (prefix, ch), to one more than
// the length of its prefix.  A receive index keeps the string too when it
// can; a string that cannot be kept is walked.
static inline void dict_string_added(const dict_arrays &a, struct dict_index *x,
                                     u32 code, u32 prefix, u32 ch)
{
  const u32 plen = *lens_ptr(a, prefix);
  *lens_ptr(a, code) = (u16)(plen + 1);
  if (x == NULL || x->kept == NULL) return;
  struct dict_kept_place *k = &x->kept[code];
  // The prefix was assigned before code: with max_ent at code - 1.
  const unsigned char *from = dict_kept_string(x, prefix, code - 1, plen);
  if (from == NULL) {
    k->len = 0;
  } else if (plen + 1 <= DICT_KEPT_HERE) {
    // The prefix is in its place too: the whole place is copied.
    dict_copy_bytes(k->bytes, from, 0);
    k->bytes[plen] = (unsigned char)ch;
    k->len = (u8)(plen + 1);
  } else if (plen + 1 <= x->spill_size - x->spill_used) {
    unsigned char *to = x->spill + x->spill_used;
    dict_copy_bytes(to, from, plen);
    to[plen] = (unsigned char)ch;
    __builtin_memcpy(k->bytes, &x->spill_used, 4);
    k->len = DICT_KEPT_SPILLED;
    x->spill_used += plen + 1;
  } else {
    k->len = 0;
  }
}

// Returns an empty index for a dictionary of this width (9-15), slot
// count and direction, in one block from vmalloc; returns null when memory
// is short.  The caller owns the block and releases it with vfree.
struct dict_index *dict_index_alloc(int bits, u32 hash_size, bool transmit);

// Notes each code added since the last note, by the key at its slot: the
// decompressor adds codes without searching.  A receive index only.
void dict_index_note(const dict_arrays &a, struct dict_index *x, u32 max_ent);

// Empties the index, as a clear empties the dictionary; x may be null.
void dict_index_clear(struct dict_index *x);

#endif
