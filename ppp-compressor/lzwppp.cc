#include "lzwppp.h"

#include "kh/module.h"
#include "kh/printk.h"
#include "kh/slab.h"
#include "kh/vmalloc.h"

static_assert(sizeof(struct dict_entry) == 8, "dict_entry is 8 bytes");

namespace {

// Dictionary size and character shift of the hash, by code width.  Each
// size is a prime (the secondary probe then visits every slot) above the
// width's largest code (so every code has its own entry as a code).
struct width_row {
  u32 hash_size;
  u8 hash_shift;
};
constexpr width_row htab[BSD_MAX_BITS - BSD_MIN_BITS + 1] = {
    {5003, 4}, {5003, 4}, {5003, 4}, {5003, 4},
    {9001, 5}, {18013, 6}, {35023, 7},
};

// The code width an option asks for, or 0 when it is no acceptable
// BSD-Compress option.  The tests run in this order.
int option_bits(const struct comp_options *options)
{
  if (options->option_len != 1 || options->option_type != CCP_BSDCOMP)
    return 0;
  unsigned int byte = options->option_data[0];
  if ((byte >> 5) != BSD_VERSION)
    return 0;
  int bits = (int)(byte & 0x1f);
  if (bits < BSD_MIN_BITS || bits > BSD_MAX_BITS)
    return 0;
  return bits;
}

// The two arrays and their bounds, taken once per call: the bounded
// accesses of dict_ptr and lens_ptr without reloading the state's fields
// after every store into the arrays.
struct arrays {
  struct dict_entry *dict;
  u16 *lens;
  u32 hash_size;
  u32 code_limit;
};

inline arrays arrays_of(const struct bsd_state *db)
{
  return {db->dict, db->lens, db->hash_size, db->code_limit};
}

inline struct dict_entry *dict_at(const arrays &a, u32 index)
{
  if (__builtin_expect(index >= a.hash_size, 0)) {
    bsd_bad_index("dict_ptr", (int)index);
    index = 0;
  }
  return &a.dict[index];
}

inline u16 *lens_at(const arrays &a, u32 code)
{
  if (__builtin_expect(code > a.code_limit, 0)) {
    bsd_bad_index("lens_ptr", (int)code);
    code = 0;
  }
  return &a.lens[code];
}

// The next slot of the secondary probe: the step is the primary slot (1
// for slot 0), with wrap-around by one subtraction.
inline u32 probe_next(u32 slot, u32 step, u32 hash_size)
{
  slot += step;
  if (slot >= hash_size)
    slot -= hash_size;
  return slot;
}

}  // namespace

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
  u32 *live;   // receive: a bit per dictionary slot
  u32 live_words;
  u32 *seen;   // receive: a bit per key hash, set for the codes noted
  u32 seen_bits;
  u32 seen_upto;  // receive: the codes up to this one are noted
  struct kept_place *kept;  // receive: by code, its string or where it is
  unsigned char *spill;  // receive: the kept strings of 16 bytes or more
  u32 spill_size;
  u32 spill_used;
  u64 *find;   // transmit: 1 << find_bits entries
  u32 find_bits;
  u32 epoch;   // stamp of the entries added since the last clear
};

namespace {

inline bool slot_live(const u32 *live, u32 s)
{
  return (live[s >> 5] >> (s & 31)) & 1;
}

// Whether slot s holds a string added since the last clear: by the aid's
// bits, or by the dictionary alone.
inline bool is_live(const arrays &a, const u32 *live, u32 s, u32 max_ent)
{
  if (live != NULL)
    return slot_live(live, s);
  return dict_at(a, s)->codem1 < max_ent;
}

// A hash of key in its top `bits` bits: the seen bit of a key, or where
// the search for it starts in the compressor's table.  The keys of one
// prefix differ in their high bits, those of one character in their low
// bits: a product spreads both over every bit.
inline u32 key_hash(u32 key, u32 bits)
{
  return (key * 0x9e3779b1u) >> (32 - bits);
}

// Whether the dictionary may hold key, once every code is noted: no when
// its bit is clear.
inline bool maybe_seen(const struct bsd_index *x, u32 key)
{
  if (x == NULL || x->seen == NULL)
    return true;
  const u32 b = key_hash(key, x->seen_bits);
  return (x->seen[b >> 5] >> (b & 31)) & 1;
}

inline void note_seen(struct bsd_index *x, u32 key)
{
  const u32 b = key_hash(key, x->seen_bits);
  x->seen[b >> 5] |= 1u << (b & 31);
}

// Notes the codes added since the last note (by the decompressor, which
// never searches), each by its key at its slot.
void note_added(const arrays &a, struct bsd_index *x, u32 max_ent)
{
  for (u32 code = x->seen_upto + 1; code <= max_ent; code++)
    note_seen(x, dict_at(a, dict_at(a, code)->cptr)->key);
  x->seen_upto = max_ent;
}

// Puts the string (prefix, character) of key at slot s as code max_ent+1.
// The entry of that code may still point at its slot from before the last
// clear; that stale slot is emptied first, or it would come back to life.
inline u32 add_string(const arrays &a, struct bsd_index *x, u32 m, u32 s,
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
  if (x != NULL && x->live != NULL)
    x->live[s >> 5] |= 1u << (s & 31);
  return m + 1;
}

// The first slot from h on along its probe path that is not live.
inline u32 probe_free(const arrays &a, const u32 *live, u32 h, u32 max_ent)
{
  const u32 step = h != 0 ? h : 1;
  u32 s = h;
  while (is_live(a, live, s, max_ent))
    s = probe_next(s, step, a.hash_size);
  return s;
}

constexpr u8 KEPT_SPILLED = 0xff;
constexpr u32 KEPT_HERE = sizeof(kept_place::bytes);  // the longest here

// The aid for a dictionary of this width, size and direction; or none.
struct bsd_index *index_alloc(int bits, u32 hash_size, bool transmit)
{
  const u32 codes = 1u << bits;
  const u32 find_bits = (u32)bits + 1;
  const u32 live_words = (hash_size + 31) / 32;
  // Sixteen seen bits a code: at most one in sixteen set.
  const u32 seen_bits = (u32)bits + 4;
  const u32 seen_words = 1u << (seen_bits - 5);
  // A place of 16 bytes a code, and four bytes a code for the longer
  // strings (text and binaries have few), with room for the last copy's
  // fifteen bytes more.  The places start on a 16-byte boundary.
  const u32 spill_size = 4u << bits;
  const size_t size =
      transmit ? sizeof(u64) << find_bits
               : sizeof(u32) * (live_words + seen_words) + 15 +
                     sizeof(kept_place) * codes + spill_size + 16;
  struct bsd_index *x =
      (struct bsd_index *)vmalloc(sizeof(struct bsd_index) + size);
  if (x == NULL)
    return NULL;
  *x = bsd_index{};
  x->epoch = 1;  // the table starts all zero: every slot is stale
  if (transmit) {
    x->find = (u64 *)(x + 1);
    x->find_bits = find_bits;
    for (u32 i = 0; i < 1u << find_bits; i++)
      x->find[i] = 0;
    return x;
  }
  x->live = (u32 *)(x + 1);
  x->live_words = live_words;
  x->seen = x->live + live_words;
  x->seen_bits = seen_bits;
  x->seen_upto = BSD_FIRST - 1;
  const unsigned long places =
      ((unsigned long)(x->seen + seen_words) + 15) & ~15ul;
  x->kept = (struct kept_place *)places;
  x->spill = (unsigned char *)(x->kept + codes);
  x->spill_size = spill_size;
  for (u32 i = 0; i < live_words + seen_words; i++)
    x->live[i] = 0;
  for (u32 i = 0; i < codes; i++)
    x->kept[i] = kept_place{};
  for (u32 i = 0; i < 256; i++) {
    x->kept[i].bytes[0] = (unsigned char)i;
    x->kept[i].len = 1;
  }
  x->spill_used = 0;
  return x;
}

// Copies n bytes (the two areas apart), sixteen and then eight at a time.
// The copy may reach up to fifteen bytes past n at both ends: the caller
// has them, and they mean nothing there until written again.
inline void copy_bytes(unsigned char *dst, const unsigned char *src, u32 n)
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

// The four input bytes from byte at on, the first the most significant;
// bytes past the end of the n read as 0.
inline u32 peek32(const unsigned char *p, unsigned int n, unsigned int at)
{
  if (n - at >= 4) {
    u32 v;
    __builtin_memcpy(&v, p + at, 4);
    return __builtin_bswap32(v);
  }
  u32 v = 0;
  for (unsigned int i = 0; i < 4; i++)
    v = v << 8 | (at + i < n ? p[at + i] : 0u);
  return v;
}

// The bytes of a string's room that its walk did not reach: zero, never
// whatever the buffer held there before (or a longer copy wrote there).
inline void zero_bytes(unsigned char *from, unsigned char *to)
{
  while (to > from)
    *--to = 0;
}

// The kept string of code (len bytes, as lens says), or none: the code
// must be a byte or assigned since the last clear.
inline const unsigned char *kept_string(const struct bsd_index *x, u32 code,
                                        u32 max_ent, u32 len)
{
  if (x == NULL || x->kept == NULL || code > max_ent)
    return NULL;
  const struct kept_place *k = &x->kept[code];
  if (k->len == len && len <= KEPT_HERE)
    return k->bytes;
  if (k->len != KEPT_SPILLED)
    return NULL;
  u32 at;
  __builtin_memcpy(&at, k->bytes, 4);
  if (at >= x->spill_used || len > x->spill_used - at)
    return NULL;
  return x->spill + at;
}

// The length of code, just added as (prefix, ch): one more than its
// prefix's.  The receive side's aid keeps the string too when it can; a
// string that cannot be kept is walked.
inline void string_added(const arrays &a, struct bsd_index *x, u32 code,
                         u32 prefix, u32 ch)
{
  const u32 plen = *lens_at(a, prefix);
  *lens_at(a, code) = (u16)(plen + 1);
  if (x == NULL || x->kept == NULL)
    return;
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

// After a clear no slot of the receive side is live and its strings are
// kept from the start again: a few hundred words at width 15, once per
// ten thousand bytes at most, unless the peer sends clears.  Every string
// of the compressor's table is stale; when the stamp would run out (after
// 16 million clears) the table is emptied once and the stamps start again.
void index_clear(struct bsd_index *x)
{
  if (x == NULL)
    return;
  if (x->live != NULL) {
    for (u32 i = 0; i < x->live_words; i++)
      x->live[i] = 0;
    for (u32 i = 0; x->seen_upto >= BSD_FIRST && i < 1u << (x->seen_bits - 5);
         i++)
      x->seen[i] = 0;
    x->seen_upto = BSD_FIRST - 1;
    x->spill_used = 0;
  }
  if (x->find != NULL && ++x->epoch == 1u << 24) {
    for (u32 i = 0; i < 1u << x->find_bits; i++)
      x->find[i] = 0;
    x->epoch = 1;
  }
}

}  // namespace

void bsd_bad_index(const char *which, int index)
{
  printk("<7><9>ppp: %s(%d) > max\n", which, index);
}

void bsd_clear(struct bsd_state *db)
{
  db->max_ent = BSD_FIRST - 1;
  db->code_bits = BSD_MIN_BITS;
  db->aged_out = 0;
  db->aged_in = 0;
  db->incomp_packets = 0;
  db->ratio = 0;
  db->checkpoint = BSD_CHECK_GAP;
  index_clear(db->index);
}

int bsd_check(struct bsd_state *db)
{
  if (db->aged_in < db->checkpoint)
    return 0;
  if (db->aged_in >= 0x7fffff || db->aged_out >= 0x7fffff) {
    db->aged_in -= db->aged_in >> 2;
    db->aged_out -= db->aged_out >> 2;
  }
  db->checkpoint = db->aged_in + BSD_CHECK_GAP;
  if (db->max_ent < db->code_limit)
    return 0;
  u32 new_ratio = db->aged_in << 8;
  if (db->aged_out != 0)
    new_ratio /= db->aged_out;
  // Full, and compressing worse than at the last test (or expanding):
  // start over with an empty dictionary.
  if (new_ratio < db->ratio || new_ratio < 256) {
    bsd_clear(db);
    return 1;
  }
  db->ratio = new_ratio;
  return 0;
}

void bsd_stats(void *state, struct comp_stats *stats)
{
  struct bsd_state *db = (struct bsd_state *)state;
  stats->plain_bytes = db->plain_bytes;
  stats->plain_packets = db->plain_packets;
  stats->packed_bytes = db->packed_bytes;
  stats->packed_packets = db->packed_packets;
  stats->incomp_bytes = db->incomp_bytes;
  stats->incomp_packets = db->incomp_packets;
  stats->aged_in = db->aged_in;
  stats->aged_out = db->aged_out;
}

void bsd_reset(void *state, unsigned char id, unsigned char *data,
               unsigned int len, void *reset_params)
{
  (void)id;
  (void)data;
  (void)len;
  (void)reset_params;
  struct bsd_state *db = (struct bsd_state *)state;
  bsd_clear(db);
  db->seqno = 0;
}

void bsd_free(void *state)
{
  struct bsd_state *db = (struct bsd_state *)state;
  if (db == NULL)
    return;
  if (db->dict != NULL) {
    vfree(db->dict);
    db->dict = NULL;
  }
  if (db->lens != NULL) {
    vfree(db->lens);
    db->lens = NULL;
  }
  if (db->index != NULL) {
    vfree(db->index);
    db->index = NULL;
  }
  kfree(db);
  MOD_DEC_USE_COUNT;
}

void *bsd_alloc(struct comp_options *options)
{
  int bits = option_bits(options);
  if (bits == 0)
    return NULL;
  const width_row &row = htab[bits - BSD_MIN_BITS];
  struct bsd_state *db =
      (struct bsd_state *)kmalloc(sizeof(struct bsd_state), GFP_KERNEL);
  if (db == NULL)
    return NULL;
  *db = bsd_state{};
  db->transmit = options->direction_flags & COMP_TRANSMIT;
  u32 codes = 1u << bits;
  if (db->transmit) {
    // The compressor keeps its strings in the aid's table alone.
    db->index = index_alloc(bits, row.hash_size, true);
    if (db->index == NULL) {
      kfree(db);
      return NULL;
    }
    MOD_INC_USE_COUNT;
  } else {
    db->dict = (struct dict_entry *)vmalloc(row.hash_size *
                                            sizeof(struct dict_entry));
    if (db->dict == NULL) {
      kfree(db);
      return NULL;
    }
    MOD_INC_USE_COUNT;
    db->lens = (u16 *)vmalloc(codes * sizeof(u16));
    if (db->lens == NULL) {
      bsd_free(db);  // lowers the use count again
      return NULL;
    }
    db->index = index_alloc(bits, row.hash_size, false);
    if (db->index == NULL) {
      bsd_free(db);
      return NULL;
    }
  }
  db->hash_size = row.hash_size;
  db->hash_shift = row.hash_shift;
  db->code_limit = codes - 1;
  db->max_bits = (u8)bits;
  return db;
}

int bsd_init(void *state, struct comp_options *options, int unit)
{
  struct bsd_state *db = (struct bsd_state *)state;
  if (db == NULL || options == NULL) {
    printk(KERN_ERR "isdn_bsd_init: [%d] ERR, state %lx data %lx\n", unit,
           (unsigned long)db, (unsigned long)options);
    return 0;
  }
  int receive = db->transmit == 0;
  int bits = (options->option_len == 1 &&
              options->option_type == CCP_BSDCOMP &&
              (options->option_data[0] >> 5) == BSD_VERSION)
                 ? (int)(options->option_data[0] & 0x1f)
                 : 0;
  if (bits != db->max_bits || (receive && db->lens == NULL)) {
    printk(KERN_ERR "isdn_bsd: %d %d %d %d %lx\n", options->option_len,
           options->option_type, (int)options->option_data[0], receive,
           (unsigned long)db->lens);
    return 0;
  }
  if (receive) {
    // Codes above 255 start at length 0, so that a walk through a code
    // not yet assigned ends at once instead of reading stale lengths.
    for (u32 i = 0; i <= db->code_limit; i++)
      db->lens[i] = i < 256 ? 1 : 0;
  }
  for (int i = (int)db->hash_size - 1; db->dict != NULL && i >= 0; i--) {
    db->dict[i].codem1 = BSD_EMPTY;
    db->dict[i].cptr = 0;
  }
  db->unit = (u8)unit;
  db->verbose = 1;
  bsd_reset(db, 0, NULL, 0, NULL);
  return 1;
}

namespace {

// The dictionary's search for the string of key, from its primary slot
// *slot on: its code, or 0 with *slot the first slot found not live, where
// the string would go.
inline u32 dict_search(const arrays &a, const u32 *live, u32 *slot, u32 key,
                       u32 max_ent)
{
  u32 hval = *slot;
  if (!is_live(a, live, hval, max_ent))
    return 0;
  const struct dict_entry *dictp = dict_at(a, hval);
  if (dictp->key == key)
    return dictp->codem1 + 1u;
  const u32 step = hval != 0 ? hval : 1;
  for (;;) {
    hval = probe_next(hval, step, a.hash_size);
    if (!is_live(a, live, hval, max_ent)) {
      *slot = hval;
      return 0;
    }
    dictp = dict_at(a, hval);
    if (dictp->key == key)
      return dictp->codem1 + 1u;
  }
}

// The compressor's output: codes packed most significant bit first.  The
// whole bytes go out while there is room, and the bits move on all the
// same: the bytes that appending one at a time after testing the room
// would give.  While eight bytes of room are left, a code is put with no
// branch on the data: the accumulator is stored whole and the write
// position moves on by the bytes completed.  The bytes that found no room
// are counted, for the ratio test counts the whole code stream.
struct bit_out {
  u64 acc;       // the pending bits, from the most significant bit down
  u32 pending;   // below 8 between codes
  u32 lost;      // bytes of the code stream that found no room
  unsigned char *wp;
  unsigned char *wend;
  unsigned char *start;  // where the code stream begins
};

inline void bits_byte(struct bit_out *o, u32 byte)
{
  if (o->wp < o->wend)
    *o->wp++ = (unsigned char)byte;
  else
    o->lost++;
}

// Writes the whole bytes pending, one at a time.
inline void bits_bytes(struct bit_out *o)
{
  while (o->pending >= 8) {
    bits_byte(o, (u32)(o->acc >> 56));
    o->acc <<= 8;
    o->pending -= 8;
  }
}

__attribute__((noinline)) void bits_bytes_near_end(struct bit_out *o)
{
  bits_bytes(o);
}

// Appends the low n bits of code (n at most 16) to the pending bits held
// in acc, pending and wp (the caller's locals, so that a loop keeps them
// in registers).
inline void bits_put(u64 &acc, u32 &pending, unsigned char *&wp,
                     struct bit_out *o, u32 code, u32 n)
{
  acc |= (u64)code << (64 - n - pending);
  pending += n;
  if (__builtin_expect(o->wend - wp >= 8, 1)) {
    const u64 be = __builtin_bswap64(acc);
    __builtin_memcpy(wp, &be, 8);
    wp += pending >> 3;
    acc <<= pending & ~7u;
    pending &= 7;
  } else {
    struct bit_out t = *o;
    t.acc = acc;
    t.pending = pending;
    t.wp = wp;
    bits_bytes_near_end(&t);
    o->lost = t.lost;
    acc = t.acc;
    pending = t.pending;
    wp = t.wp;
  }
}

inline void bits_put(struct bit_out *o, u32 code, u32 n)
{
  bits_put(o->acc, o->pending, o->wp, o, code, n);
}


inline struct bit_out bits_start(struct bsd_state *db, struct sk_buff *out)
{
  struct bit_out o = {0, 0, 0, NULL, NULL, NULL};
  if (out != NULL) {
    o.wp = out->tail;
    o.wend = out->end;
  }
  if (o.wend - o.wp >= 2) {
    *o.wp++ = (unsigned char)(db->seqno >> 8);
    *o.wp++ = (unsigned char)db->seqno;
  }
  o.start = o.wp;
  return o;
}

// The end of every packet: the last code, the counts, the ratio test and
// its CLEAR, the padding, the width the receiver will have, the result.
int compress_finish(struct bsd_state *db, struct bit_out *o,
                    struct sk_buff *out, unsigned int n, u32 ent, u32 n_bits,
                    u32 max_ent)
{
  bits_put(o, ent, n_bits);
  bits_bytes(o);
  // The code stream as it would be written in full: the ratio test must
  // count what the receiver will count, output or not.
  db->aged_out += (u32)(o->wp - o->start) + o->lost + (o->pending > 0);
  db->plain_bytes += n + 1;
  db->aged_in += n + 1;
  db->plain_packets++;
  db->seqno++;

  if (bsd_check(db)) {
    bits_put(o, BSD_CLEAR, n_bits);
    bits_bytes(o);
  }
  // The pending bits, padded with one-bits.
  if (o->pending > 0)
    bits_byte(o, (u32)(o->acc >> 56) | (0xffu >> o->pending));
  if (out != NULL)
    skb_put(out, (unsigned int)(o->wp - out->tail));

  // Widen now when the last code added reached the limit, as the receiver
  // does as soon as it adds that code.
  if (max_ent >= (1u << n_bits) - 1 && max_ent < db->code_limit)
    db->code_bits++;

  if (out != NULL && out->len < n) {
    db->packed_packets++;
    db->packed_bytes += out->len;
    return (int)out->len;
  }
  db->incomp_packets++;
  db->incomp_bytes += n + 1;
  return 0;
}

// Emits a code, or with no output only counts its bits: the ratio test
// needs no more of the packets the peer sent uncompressed.
template <bool Output>
inline void code_out(struct bit_out *o, u32 code, u32 n)
{
  if constexpr (Output)
    bits_put(o, code, n);
  else {
    o->pending += n;
    o->lost += o->pending >> 3;
    o->pending &= 7;
  }
}

// One packet through the compressor with the dictionary: a receive
// state's, for the packets the peer sent uncompressed.
template <bool Output>
int compress_by_dict(struct bsd_state *db, struct sk_buff *in,
                     struct sk_buff *out, int proto)
{
  const arrays a = arrays_of(db);
  u32 n_bits = db->code_bits;
  u32 max_ent = db->max_ent;
  const u32 hshift = db->hash_shift;
  u32 width_limit = (1u << n_bits) - 1;
  struct bit_out o = bits_start(db, out);
  struct bsd_index *const x = db->index;
  const u32 *const live = x != NULL ? x->live : NULL;
  if (x != NULL && x->seen != NULL)
    note_added(a, x, max_ent);

  u32 ent = (u32)proto;
  const unsigned char *rptr = in->data;
  const unsigned int n = in->len;
  for (unsigned int i = 0; i < n; i++) {
    const u32 c = rptr[i];
    const u32 fcode = (c << 16) + ent;
    u32 hval = (c << hshift) ^ ent;
    const bool room = max_ent < a.code_limit;
    if (maybe_seen(x, fcode)) {
      if (u32 code = dict_search(a, live, &hval, fcode, max_ent)) {
        ent = code;
        continue;
      }
    } else if (room) {
      hval = probe_free(a, live, hval, max_ent);  // where it will go
    }
    code_out<Output>(&o, ent, n_bits);
    if (room) {
      if (max_ent >= width_limit) {
        db->code_bits = (u8)++n_bits;
        width_limit = (1u << n_bits) - 1;
      }
      max_ent = add_string(a, x, max_ent, hval, fcode);
      db->max_ent = max_ent;
      if (x != NULL && x->seen != NULL)
        note_seen(x, fcode);
      if (a.lens != NULL)
        string_added(a, x, max_ent, ent, c);
    }
    ent = c;
  }
  if (x != NULL && x->seen != NULL)
    x->seen_upto = max_ent;
  return compress_finish(db, &o, out, n, ent, n_bits, max_ent);
}

// One packet through the compressor with the transmit side's table.  The
// search for a string is the chain each input byte waits on; a string not
// found costs a code put without a branch and an entry, with the loop's
// values in registers.
int compress_by_table(struct bsd_state *db, struct sk_buff *in,
                      struct sk_buff *out, int proto)
{
  struct bsd_index *const x = db->index;
  u64 *const find = x->find;
  const u32 find_shift = 32 - x->find_bits;
  const u32 find_mask = (1u << x->find_bits) - 1;
  const u64 stamp = (u64)x->epoch << 40;
  const u32 code_limit = db->code_limit;
  u32 n_bits = db->code_bits;
  u32 max_ent = db->max_ent;
  // Below this the next string goes in with nothing else to do; at it the
  // width grows first, or the dictionary is full.
  u32 grow_at = (1u << n_bits) - 1;
  if (grow_at > code_limit)
    grow_at = code_limit;
  struct bit_out o = bits_start(db, out);
  u64 acc = 0;
  u32 pending = 0;
  unsigned char *wp = o.wp;

  u32 ent = (u32)proto;
  const unsigned char *rptr = in->data;
  const unsigned char *const rend = rptr + in->len;
  for (; rptr < rend; rptr++) {
    const u32 c = *rptr;
    const u32 key = (c << 16) + ent;
    const u64 want = stamp | (u64)key << 16;
    u32 f = (key * 0x9e3779b1u) >> find_shift;
    u64 e;
    // Found, or on to the next slot while the slot is live (of the same
    // clear) and holds another key.
    while (((e = find[f]) ^ want) >> 16) {
      if ((e ^ want) >> 40)
        goto absent;
      f = (f + 1) & find_mask;
    }
    ent = (u16)e;
    continue;
  absent:
    bits_put(acc, pending, wp, &o, ent, n_bits);
    if (__builtin_expect(max_ent < grow_at, 1)) {
      find[f] = want | ++max_ent;
    } else if (max_ent < code_limit) {
      db->code_bits = (u8)++n_bits;
      grow_at = (1u << n_bits) - 1;
      if (grow_at > code_limit)
        grow_at = code_limit;
      find[f] = want | ++max_ent;
    }
    ent = c;
  }
  db->max_ent = max_ent;
  o.acc = acc;
  o.pending = pending;
  o.wp = wp;
  return compress_finish(db, &o, out, in->len, ent, n_bits, max_ent);
}

}  // namespace

int bsd_compress(void *state, struct sk_buff *in, struct sk_buff *out,
                 int proto)
{
  struct bsd_state *db = (struct bsd_state *)state;
  printk(KERN_DEBUG "bsd_compress called with %x\n", proto);
  if (proto < 0x21 || proto > 0xf9 || !(proto & 1))
    return 0;
  if (db->index != NULL && db->index->find != NULL)
    return compress_by_table(db, in, out, proto);
  if (out == NULL)
    return compress_by_dict<false>(db, in, out, proto);
  return compress_by_dict<true>(db, in, out, proto);
}

void bsd_incomp(void *state, struct sk_buff *in, int proto)
{
  bsd_compress(state, in, NULL, proto);
}

namespace {

// The strings the decompressor has numbered but not yet put in the
// dictionary's slots.  A string's slot search waits on nothing once its
// last byte is known, and nothing but a walk or the end of the call reads
// the slots, so the searches run a batch at a time, apart from the
// expansion of the codes, whose waits for memory they would otherwise
// hold up.  The slots come out as one add at a time would leave them.
constexpr u32 ADDS_HELD = 64;
struct held_adds {
  u32 key[ADDS_HELD];
  u32 count;
  u32 first;  // max_ent before the first of them
};

// probe_free by the live bits, the first four slots of the path looked
// at together: most searches end there, and the choice among them takes
// no branch that could be guessed wrong.
inline u32 probe_free_bits(const u32 *live, u32 h, u32 hash_size)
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
    while (slot_live(live, s))
      s = probe_next(s, step, hash_size);
  }
  return s;
}

void adds_flush(const arrays &a, struct bsd_index *x, u32 hshift,
                struct held_adds *h)
{
  const u32 *const live = x != NULL ? x->live : NULL;
  u32 m = h->first;
  for (u32 i = 0; i < h->count; i++) {
    const u32 key = h->key[i];
    const u32 hval = ((key >> 16) << hshift) ^ (key & 0xffff);
    const u32 slot = live != NULL ? probe_free_bits(live, hval, a.hash_size)
                                  : probe_free(a, live, hval, m);
    m = add_string(a, x, m, slot, key);
  }
  h->count = 0;
  h->first = m;
}

// Where the decoded bytes go: the buffer is extended by what was written
// before every return, which gives the same bytes and lengths as
// appending code by code after testing the room.
struct decomp_out {
  struct sk_buff *skb;
  unsigned char *base;  // the buffer's tail when decoding began
  unsigned char *wp;
  unsigned char *end;
};

inline int out_len(const struct decomp_out &o)
{
  return (int)(o.skb->len + (unsigned int)(o.wp - o.base));
}

inline void out_sync(struct decomp_out &o)
{
  skb_put(o.skb, (unsigned int)(o.wp - o.base));
  o.base = o.wp;
}

// Writes the string of code (the input code incode stands for it) into
// the codelen bytes at start, as lens says, and gives its first byte; or
// -1 after the message of a broken chain.  A kept string is copied; any
// other is walked from its last byte back to its first through the
// dictionary, whose slots must be up to date.  Bytes a walk did not reach
// are zeroed.
int expand_code(const struct bsd_state *db, const arrays &a,
                const struct bsd_index *x, u32 incode, u32 oldcode, u32 code,
                u32 max_ent, int codelen, unsigned char *start,
                const unsigned char *end)
{
  if (const unsigned char *kept =
          kept_string(x, code, max_ent, (u32)codelen)) {
    // Eight bytes at a time where the room allows it: bytes past the
    // string are written over by the next code, or lie past the end.
    if (end - start >= (codelen < 16 ? 16 : (codelen + 7) & ~7))
      copy_bytes(start, kept, (u32)codelen);
    else
      for (int i = 0; i < codelen; i++)
        start[i] = kept[i];
    return kept[0];
  }
  unsigned char *wptr = start + codelen;
  u32 finchar = code;
  while (finchar > 255) {
    const struct dict_entry *entry = dict_at(a, finchar);
    const struct dict_entry *slot = dict_at(a, entry->cptr);
    if (--codelen <= 0) {
      printk(KERN_ERR "bsd_decomp%d: fell off end of chain "
             KERN_ERR "0x%x at 0x%x by 0x%x, max_ent=0x%x\n",
             db->unit, incode, finchar, entry->cptr, max_ent);
      zero_bytes(start, wptr);
      return -1;
    }
    if (slot->codem1 != finchar - 1) {
      printk(KERN_ERR "bsd_decomp%d: bad code chain 0x%x finchar=0x%x "
             KERN_ERR "oldcode=0x%x cptr=0x%x codem1=0x%x\n",
             db->unit, incode, finchar, oldcode, entry->cptr, slot->codem1);
      zero_bytes(start, wptr);
      return -1;
    }
    const u32 key = slot->key;
    *--wptr = (unsigned char)(key >> 16);
    finchar = key & 0xffff;
  }
  *--wptr = (unsigned char)finchar;
  if (--codelen != 0) {
    printk(KERN_ERR "bsd_decomp%d: short by %d after code 0x%x, "
           "max_ent=0x%x\n",
           db->unit, codelen, incode, max_ent);
    zero_bytes(start, wptr);
  }
  return (int)finchar;
}

// The accounting and the ratio test of a packet decoded to its end.
int decompress_finish(struct bsd_state *db, struct sk_buff *out,
                      unsigned int n, bool cleared)
{
  if (!cleared)
    db->aged_in += out->len - 1;
  db->packed_packets++;
  db->plain_packets++;
  db->packed_bytes += n;
  db->plain_bytes += out->len;
  if (bsd_check(db) && db->verbose)
    printk(KERN_DEBUG "bsd_decomp%d: peer should have cleared dictionary "
           "on %d\n",
           db->unit, (int)(u16)(db->seqno - 1));
  return (int)out->len;
}

}  // namespace

int bsd_decompress(void *state, struct sk_buff *in, struct sk_buff *out,
                   void *reset_params)
{
  (void)reset_params;
  struct bsd_state *db = (struct bsd_state *)state;
  printk(KERN_DEBUG "bsd_decompress called\n");
  if (in == NULL || out == NULL) {
    printk(KERN_ERR "bsd_decompress called with NULL parameter\n");
    return DECOMP_BAD_PACKET;
  }
  if (in->len < 2)
    return DECOMP_BAD_PACKET;
  u32 n_bits = db->code_bits;
  u32 max_ent = db->max_ent;
  const u32 hshift = db->hash_shift;
  const u32 code_limit = db->code_limit;
  const arrays a = arrays_of(db);
  struct bsd_index *const x = db->index;

  const u32 seq = ((u32)in->data[0] << 8) | in->data[1];
  skb_pull(in, 2);
  const unsigned int n = in->len;
  if (seq != db->seqno) {
    if (db->verbose)
      printk(KERN_DEBUG "bsd_decomp%d: bad sequence # %d, expected %d\n",
             db->unit, (int)seq, db->seqno);
    return DECOMP_BAD_PACKET;
  }
  db->seqno++;
  db->aged_out += n;
  if (skb_tailroom(out) <= 0)
    return DECOMP_NO_ROOM;
  *skb_put(out, 1) = 0;

  struct decomp_out o = {out, out->tail, out->tail, out->end};
  struct held_adds held;
  held.count = 0;
  held.first = max_ent;
  // Every return below puts the held strings in their slots first.
  int result = 0;

  // The codes are taken whole, each from the bytes that hold it: the same
  // codes, at the same widths, as taking the input a byte at a time and a
  // code whenever enough bits are pending.  A code completes with the
  // byte that holds its last bit.
  u32 oldcode = BSD_CLEAR;
  const unsigned char *ibuf = in->data;
  const unsigned long total = 8ul * n;  // bits of the code stream
  unsigned long pos = 0;                // bits taken so far
  bool cleared = false;
  while (pos + n_bits <= total) {
    const u32 word = peek32(ibuf, n, (unsigned int)(pos >> 3));
    const u32 incode = (word << (pos & 7)) >> (32 - n_bits);
    pos += n_bits;
    // Input bytes after the one that completed the code.
    const int left = (int)(n - (unsigned int)((pos + 7) >> 3));

    if (incode == BSD_CLEAR) {
      // Only the last code of a packet may clear: the peer sends it after
      // the ratio test at the end of its packet.
      if (left > 0) {
        if (db->verbose)
          printk(KERN_DEBUG "bsd_decomp%d: bad CLEAR\n", db->unit);
        result = DECOMP_CORRUPT;
        break;
      }
      adds_flush(a, x, hshift, &held);
      bsd_clear(db);
      cleared = true;
      break;
    }
    if (incode > max_ent + 2 || incode > code_limit ||
        (incode > max_ent && oldcode == BSD_CLEAR)) {
      if (db->verbose)
        printk(KERN_DEBUG "bsd_decomp%d: bad code 0x%x oldcode=0x%x "
               KERN_DEBUG "max_ent=0x%x skb->Len=%d seqno=%d\n",
               db->unit, incode, oldcode, max_ent, out_len(o), db->seqno);
      result = DECOMP_CORRUPT;
      break;
    }
    // A code one or two above max_ent is the string the peer was just
    // adding: that of oldcode and its own first byte again.
    const int repeat_first = incode > max_ent;
    const u32 code = repeat_first ? oldcode : incode;
    const int codelen = *lens_at(a, code);
    if (o.end - o.wp < codelen + repeat_first) {
      if (db->verbose) {
        printk(KERN_DEBUG "bsd_decomp%d: ran out of mru\n", db->unit);
        printk(KERN_DEBUG "  len=%d, finchar=0x%x, codelen=%d,skblen=%d\n",
               left, code, codelen, out_len(o));
      }
      result = DECOMP_CORRUPT;
      break;
    }
    if (kept_string(x, code, max_ent, (u32)codelen) == NULL)
      adds_flush(a, x, hshift, &held);  // the walk reads the slots
    // The string's room is appended first, a broken walk's zeroed bytes
    // with it.
    const int first = expand_code(db, a, x, incode, oldcode, code, max_ent,
                                  codelen, o.wp, o.end);
    o.wp += codelen;
    if (first < 0) {
      result = DECOMP_CORRUPT;
      break;
    }
    const u32 finchar = (u32)first;
    if (repeat_first)
      *o.wp++ = (unsigned char)finchar;

    if (oldcode != BSD_CLEAR && max_ent < code_limit) {
      if (held.count == ADDS_HELD)
        adds_flush(a, x, hshift, &held);
      held.key[held.count++] = (finchar << 16) + oldcode;
      db->max_ent = ++max_ent;
      string_added(a, x, max_ent, oldcode, finchar);
      if (max_ent >= (1u << n_bits) - 1 && max_ent < code_limit)
        db->code_bits = (u8)++n_bits;
    }
    oldcode = incode;
  }
  adds_flush(a, x, hshift, &held);
  out_sync(o);
  if (result < 0)
    return result;
  return decompress_finish(db, out, n, cleared);
}

struct isdn_ppp_compressor ippp_bsd_compress = {
    .host_next = NULL,
    .host_prev = NULL,
    .num = CCP_BSDCOMP,
    .alloc = bsd_alloc,
    .free = bsd_free,
    .init = bsd_init,
    .reset = bsd_reset,
    .compress = bsd_compress,
    .decompress = bsd_decompress,
    .incomp = bsd_incomp,
    .stat = bsd_stats,
};

int init_module(void)
{
  int r = isdn_ppp_register_compressor(&ippp_bsd_compress);
  if (r == 0)
    printk(KERN_INFO "PPP BSD Compression module registered\n");
  return r;
}

void cleanup_module(void)
{
  isdn_ppp_unregister_compressor(&ippp_bsd_compress);
}
