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

// A lookup aid of the receive side, beside the dictionary: by code, the
// key its string was added with.  The decompressor walks a string along
// these guesses, and the two dictionary reads that confirm each step no
// longer hold up the next one.  Every guess is checked against the
// dictionary itself, so what the aid holds can never change a result,
// only how fast it comes.
struct bsd_index {
  u32 *chain;  // code_limit + 1 entries
};

namespace {

// Puts the string (prefix, character) of key at slot s as code max_ent+1.
// The entry of that code may still point at its slot from before the last
// clear; that stale slot is emptied first, or it would come back to life.
inline u32 add_string(const arrays &a, struct bsd_index *x, u32 m, u32 s,
                      u32 key)
{
  struct dict_entry *code = dict_at(a, m + 1);
  struct dict_entry *stale = dict_at(a, code->cptr);
  if (stale->codem1 == m)
    stale->codem1 = BSD_EMPTY;
  code->cptr = (u16)s;
  struct dict_entry *slot = dict_at(a, s);
  slot->codem1 = (u16)m;
  slot->key = key;
  if (x != NULL && x->chain != NULL)
    x->chain[m + 1] = key;
  return m + 1;
}

// The first slot after live slot h on its probe path that is not live.
inline u32 probe_free(const arrays &a, u32 h, u32 max_ent)
{
  const u32 step = h != 0 ? h : 1;
  u32 s = h;
  do {
    s = probe_next(s, step, a.hash_size);
  } while (dict_at(a, s)->codem1 < max_ent);
  return s;
}

// The aid for a receive dictionary of this width; or none.
struct bsd_index *index_alloc(int bits)
{
  const u32 codes = 1u << bits;
  struct bsd_index *x = (struct bsd_index *)vmalloc(
      sizeof(struct bsd_index) + sizeof(u32) * codes);
  if (x == NULL)
    return NULL;
  x->chain = (u32 *)(x + 1);
  for (u32 i = 0; i < codes; i++)
    x->chain[i] = 0;
  return x;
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
  db->dict = (struct dict_entry *)vmalloc(row.hash_size *
                                          sizeof(struct dict_entry));
  if (db->dict == NULL) {
    kfree(db);
    return NULL;
  }
  MOD_INC_USE_COUNT;
  u32 codes = 1u << bits;
  if (!db->transmit) {
    db->lens = (u16 *)vmalloc(codes * sizeof(u16));
    if (db->lens == NULL) {
      bsd_free(db);  // lowers the use count again
      return NULL;
    }
  }
  if (!db->transmit) {
    db->index = index_alloc(bits);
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
  for (int i = (int)db->hash_size - 1; i >= 0; i--) {
    db->dict[i].codem1 = BSD_EMPTY;
    db->dict[i].cptr = 0;
  }
  db->unit = (u8)unit;
  db->verbose = 1;
  bsd_reset(db, 0, NULL, 0, NULL);
  return 1;
}

int bsd_compress(void *state, struct sk_buff *in, struct sk_buff *out,
                 int proto)
{
  struct bsd_state *db = (struct bsd_state *)state;
  printk(KERN_DEBUG "bsd_compress called with %x\n", proto);
  if (proto < 0x21 || proto > 0xf9 || !(proto & 1))
    return 0;

  const arrays a = arrays_of(db);
  u32 n_bits = db->code_bits;
  u32 max_ent = db->max_ent;
  const u32 hshift = db->hash_shift;
  u32 width_limit = (1u << n_bits) - 1;
  u32 accm = 0;
  int bitno = 32;
  // Bits of every code emitted, counted whether or not they fit the
  // output: the ratio test must see what the receiver will see.
  u32 stream_bits = 0;

  // The output is written through a local pointer up to the end of the
  // room, and the buffer extended by what was written at the end: the
  // same bytes as appending one at a time after testing the room.
  unsigned char *wp = NULL;
  unsigned char *wend = NULL;
  if (out != NULL) {
    wp = out->tail;
    wend = out->end;
  }

  // Emits one code: the whole bytes go out while there is room; the
  // bits move on all the same.
#define EMIT(code)                                \
  do {                                            \
    bitno -= (int)n_bits;                         \
    accm |= (u32)(code) << bitno;                 \
    do {                                          \
      if (wp < wend)                              \
        *wp++ = (unsigned char)(accm >> 24);      \
      accm <<= 8;                                 \
      bitno += 8;                                 \
    } while (bitno <= 24);                        \
  } while (0)

  if (wend - wp >= 2) {
    *wp++ = (unsigned char)(db->seqno >> 8);
    *wp++ = (unsigned char)db->seqno;
  }

  u32 ent = (u32)proto;
  const unsigned char *rptr = in->data;
  const unsigned int n = in->len;
  struct bsd_index *const x = db->index;
  for (unsigned int i = 0; i < n; i++) {
    const u32 c = rptr[i];
    const u32 fcode = (c << 16) + ent;
    u32 hval = (c << hshift) ^ ent;
    const struct dict_entry *dictp = dict_at(a, hval);
    if (dictp->codem1 < max_ent) {
      if (dictp->key == fcode) {
        ent = dictp->codem1 + 1u;
        continue;
      }
      const u32 step = hval != 0 ? hval : 1;
      u32 next = probe_next(hval, step, a.hash_size);
      for (;;) {
        hval = next;
        dictp = dict_at(a, hval);
        // The probe sequence is known ahead: start loading the next slot
        // while this one is tested.
        next = probe_next(hval, step, a.hash_size);
        __builtin_prefetch(a.dict + next);
        if (dictp->codem1 >= max_ent)
          break;
        if (dictp->key == fcode)
          goto found;
      }
    }
    EMIT(ent);
    stream_bits += n_bits;
    if (max_ent < a.code_limit) {
      if (max_ent >= width_limit) {
        db->code_bits = (u8)++n_bits;
        width_limit = (1u << n_bits) - 1;
      }
      max_ent = add_string(a, x, max_ent, hval, fcode);
      db->max_ent = max_ent;
      if (a.lens != NULL)
        *lens_at(a, max_ent) = (u16)(*lens_at(a, ent) + 1);
    }
    ent = c;
    continue;
  found:
    ent = dictp->codem1 + 1u;
  }
  EMIT(ent);
  stream_bits += n_bits;

  db->aged_out += (stream_bits + 7) / 8;
  db->plain_bytes += n + 1;
  db->aged_in += n + 1;
  db->plain_packets++;
  db->seqno++;

  if (bsd_check(db))
    EMIT(BSD_CLEAR);

  // The pending bits, padded with one-bits.
  if (bitno < 32 && wp < wend)
    *wp++ = (unsigned char)((accm | (0xffu << (bitno - 8))) >> 24);
#undef EMIT
  if (out != NULL)
    skb_put(out, (unsigned int)(wp - out->tail));

  // Widen now when the last code added reached the limit, as the receiver
  // does as soon as it adds that code.
  if (max_ent >= width_limit && max_ent < a.code_limit)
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

void bsd_incomp(void *state, struct sk_buff *in, int proto)
{
  bsd_compress(state, in, NULL, proto);
}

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
  const u32 *const chain = x != NULL ? x->chain : NULL;
  u32 seq = ((u32)in->data[0] << 8) | in->data[1];
  skb_pull(in, 2);
  unsigned int n = in->len;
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

  u32 oldcode = BSD_CLEAR;
  u32 accm = 0;
  int bitno = 32;
  const unsigned char *ibuf = in->data;
  int left = (int)n;  // input bytes after the current one
  bool cleared = false;
  while (--left >= 0) {
    bitno -= 8;
    accm |= (u32)*ibuf++ << bitno;
    if (bitno > 32 - (int)n_bits)
      continue;
    u32 incode = accm >> (32 - n_bits);
    accm <<= n_bits;
    bitno += (int)n_bits;

    if (incode == BSD_CLEAR) {
      // Only the last code of a packet may clear: the peer sends it after
      // the ratio test at the end of its packet.
      if (left > 0) {
        if (db->verbose)
          printk(KERN_DEBUG "bsd_decomp%d: bad CLEAR\n", db->unit);
        return DECOMP_CORRUPT;
      }
      bsd_clear(db);
      cleared = true;
      break;
    }
    if (incode > max_ent + 2 || incode > code_limit ||
        (incode > max_ent && oldcode == BSD_CLEAR)) {
      if (db->verbose) {
        printk(KERN_DEBUG "bsd_decomp%d: bad code 0x%x oldcode=0x%x ",
               db->unit, incode, oldcode);
        printk(KERN_DEBUG "max_ent=0x%x skb->Len=%d seqno=%d\n", max_ent,
               (int)out->len, db->seqno);
      }
      return DECOMP_CORRUPT;
    }
    u32 finchar;
    int repeat_first;
    if (incode > max_ent) {
      finchar = oldcode;
      repeat_first = 1;
    } else {
      finchar = incode;
      repeat_first = 0;
    }
    int codelen = *lens_at(a, finchar);
    if (skb_tailroom(out) < codelen + repeat_first) {
      if (db->verbose) {
        printk(KERN_DEBUG "bsd_decomp%d: ran out of mru\n", db->unit);
        printk(KERN_DEBUG "  len=%d, finchar=0x%x, codelen=%d,skblen=%d\n",
               left, finchar, codelen, (int)out->len);
      }
      return DECOMP_CORRUPT;
    }
    unsigned char *start = skb_put(out, (unsigned int)codelen);
    unsigned char *wptr = start + codelen;
    if (chain != NULL) {
      // The same walk, led by the keys as added: the next step need not
      // wait for the two dictionary reads, which only confirm this one.
      // At the first step they do not confirm, the plain walk takes over.
      // Indexes out of range are left to the plain walk, which logs them.
      while (finchar > 255 && finchar < a.hash_size) {
        const u32 guess = chain[finchar & code_limit];
        const struct dict_entry *code = dict_at(a, finchar);
        if (code->cptr >= a.hash_size)
          break;
        const struct dict_entry *slot = dict_at(a, code->cptr);
        if (codelen <= 1 || slot->codem1 != finchar - 1 ||
            slot->key != guess)
          break;
        codelen--;
        *--wptr = (unsigned char)(guess >> 16);
        finchar = guess & 0xffff;
      }
    }
    while (finchar > 255) {
      const struct dict_entry *code = dict_at(a, finchar);
      const struct dict_entry *slot = dict_at(a, code->cptr);
      if (--codelen <= 0) {
        printk(KERN_ERR "bsd_decomp%d: fell off end of chain ", db->unit);
        printk(KERN_ERR "0x%x at 0x%x by 0x%x, max_ent=0x%x\n", incode,
               finchar, code->cptr, max_ent);
        return DECOMP_CORRUPT;
      }
      if (slot->codem1 != finchar - 1) {
        printk(KERN_ERR "bsd_decomp%d: bad code chain 0x%x finchar=0x%x ",
               db->unit, incode, finchar);
        printk(KERN_ERR "oldcode=0x%x cptr=0x%x codem1=0x%x\n", oldcode,
               code->cptr, slot->codem1);
        return DECOMP_CORRUPT;
      }
      const u32 key = slot->key;
      *--wptr = (unsigned char)(key >> 16);
      finchar = key & 0xffff;
    }
    *--wptr = (unsigned char)finchar;
    if (--codelen != 0) {
      printk(KERN_ERR "bsd_decomp%d: short by %d after code 0x%x, max_ent=0x%x\n",
             db->unit, codelen, incode, max_ent);
      // The bytes the walk did not reach would otherwise hold whatever
      // the buffer held before.
      while (wptr > start)
        *--wptr = 0;
    }
    if (repeat_first)
      *skb_put(out, 1) = (unsigned char)finchar;

    if (oldcode != BSD_CLEAR && max_ent < code_limit) {
      u32 fcode = (finchar << 16) + oldcode;
      u32 hval = (finchar << hshift) ^ oldcode;
      if (dict_at(a, hval)->codem1 < max_ent)
        hval = probe_free(a, hval, max_ent);
      max_ent = add_string(a, x, max_ent, hval, fcode);
      db->max_ent = max_ent;
      *lens_at(a, max_ent) = (u16)(*lens_at(a, oldcode) + 1);
      if (max_ent >= (1u << n_bits) - 1 && max_ent < code_limit)
        db->code_bits = (u8)++n_bits;
    }
    oldcode = incode;
  }
  if (!cleared)
    db->aged_in += out->len - 1;

  db->packed_packets++;
  db->plain_packets++;
  db->packed_bytes += n;
  db->plain_bytes += out->len;
  if (bsd_check(db) && db->verbose)
    printk(KERN_DEBUG "bsd_decomp%d: peer should have cleared dictionary on %d\n",
           db->unit, (int)(u16)(db->seqno - 1));
  return (int)out->len;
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
