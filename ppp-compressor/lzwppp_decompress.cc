// Decompression: bsd_decompress on a receive state.
#include "kh/printk.h"
#include "lzwppp.h"

namespace {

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
  while (to > from) *--to = 0;
}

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

void adds_flush(const dict_arrays &a, struct dict_index *x, u32 hshift,
                struct held_adds *h)
{
  const u32 *const live = x != NULL ? x->live : NULL;
  u32 m = h->first;
  for (u32 i = 0; i < h->count; i++) {
    const u32 key = h->key[i];
    const u32 hval = ((key >> 16) << hshift) ^ (key & 0xffff);
    const u32 slot = live != NULL
                         ? dict_probe_free_bits(live, hval, a.hash_size)
                         : dict_probe_free(a, live, hval, m);
    m = dict_add_string(a, x, m, slot, key);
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
int expand_code(const struct bsd_state *db, const dict_arrays &a,
                const struct dict_index *x, u32 incode, u32 oldcode, u32 code,
                u32 max_ent, int codelen, unsigned char *start,
                const unsigned char *end)
{
  if (const unsigned char *kept =
          dict_kept_string(x, code, max_ent, (u32)codelen)) {
    // Eight bytes at a time where the room allows it: bytes past the
    // string are written over by the next code, or lie past the end.
    if (end - start >= (codelen < 16 ? 16 : (codelen + 7) & ~7))
      dict_copy_bytes(start, kept, (u32)codelen);
    else
      for (int i = 0; i < codelen; i++) start[i] = kept[i];
    return kept[0];
  }
  unsigned char *wptr = start + codelen;
  u32 finchar = code;
  while (finchar > 255) {
    const struct dict_entry *entry = dict_ptr(a, finchar);
    const struct dict_entry *slot = dict_ptr(a, entry->cptr);
    if (--codelen <= 0) {
      printk(KERN_ERR "bsd_decomp%d: fell off end of chain " KERN_ERR
                      "0x%x at 0x%x by 0x%x, max_ent=0x%x\n",
             db->unit, incode, finchar, entry->cptr, max_ent);
      zero_bytes(start, wptr);
      return -1;
    }
    if (slot->codem1 != finchar - 1) {
      printk(KERN_ERR "bsd_decomp%d: bad code chain 0x%x finchar=0x%x " KERN_ERR
                      "oldcode=0x%x cptr=0x%x codem1=0x%x\n",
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
    printk(KERN_ERR
           "bsd_decomp%d: short by %d after code 0x%x, "
           "max_ent=0x%x\n",
           db->unit, codelen, incode, max_ent);
    zero_bytes(start, wptr);
  }
  return (int)finchar;
}

// The accounting and the ratio test of a packet decoded to its end.
int decompress_finish(struct bsd_state *db, struct sk_buff *out, unsigned int n,
                      bool cleared)
{
  if (!cleared) db->aged_in += out->len - 1;
  db->packed_packets++;
  db->plain_packets++;
  db->packed_bytes += n;
  db->plain_bytes += out->len;
  if (bsd_check(db) && db->verbose)
    printk(KERN_DEBUG
           "bsd_decomp%d: peer should have cleared dictionary "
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
  if (in->len < 2) return DECOMP_BAD_PACKET;
  u32 n_bits = db->code_bits;
  u32 max_ent = db->max_ent;
  const u32 hshift = db->hash_shift;
  const u32 code_limit = db->code_limit;
  const dict_arrays a = bsd_dict_arrays(db);
  struct dict_index *const x = db->index;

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
  if (skb_tailroom(out) <= 0) return DECOMP_NO_ROOM;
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
        printk(KERN_DEBUG "bsd_decomp%d: bad code 0x%x oldcode=0x%x " KERN_DEBUG
                          "max_ent=0x%x skb->Len=%d seqno=%d\n",
               db->unit, incode, oldcode, max_ent, out_len(o), db->seqno);
      result = DECOMP_CORRUPT;
      break;
    }
    // A code one or two above max_ent is the string the peer was just
    // adding: that of oldcode and its own first byte again.
    const int repeat_first = incode > max_ent;
    const u32 code = repeat_first ? oldcode : incode;
    const int codelen = *lens_ptr(a, code);
    if (o.end - o.wp < codelen + repeat_first) {
      if (db->verbose) {
        printk(KERN_DEBUG "bsd_decomp%d: ran out of mru\n", db->unit);
        printk(KERN_DEBUG "  len=%d, finchar=0x%x, codelen=%d,skblen=%d\n",
               left, code, codelen, out_len(o));
      }
      result = DECOMP_CORRUPT;
      break;
    }
    if (dict_kept_string(x, code, max_ent, (u32)codelen) == NULL)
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
    if (repeat_first) *o.wp++ = (unsigned char)finchar;

    if (oldcode != BSD_CLEAR && max_ent < code_limit) {
      if (held.count == ADDS_HELD) adds_flush(a, x, hshift, &held);
      held.key[held.count++] = (finchar << 16) + oldcode;
      db->max_ent = ++max_ent;
      dict_string_added(a, x, max_ent, oldcode, finchar);
      if (max_ent >= (1u << n_bits) - 1 && max_ent < code_limit)
        db->code_bits = (u8)++n_bits;
    }
    oldcode = incode;
  }
  adds_flush(a, x, hshift, &held);
  out_sync(o);
  if (result < 0) return result;
  return decompress_finish(db, out, n, cleared);
}
