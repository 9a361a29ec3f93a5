// Compression: bsd_compress on a transmit state (by the index's table of
// strings) and bsd_incomp on a receive state (by the dictionary, which it
// keeps as the peer's compressor keeps its own).
#include "kh/printk.h"
#include "lzwppp.h"

namespace {

// The compressor's output: codes packed most significant bit first.  The
// whole bytes go out while there is room, and the bits move on all the
// same: the bytes that appending one at a time after testing the room
// would give.  While eight bytes of room are left, a code is put with no
// branch on the data: the accumulator is stored whole and the write
// position moves on by the bytes completed.  The bytes that found no room
// are counted, for the ratio test counts the whole code stream.
struct bit_out {
  u64 acc;      // the pending bits, from the most significant bit down
  u32 pending;  // below 8 between codes
  u32 lost;     // bytes of the code stream that found no room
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

// Out of line: a code's put comes here only in the last eight bytes of
// room, or with no output at all.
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
  if (o->pending > 0) bits_byte(o, (u32)(o->acc >> 56) | (0xffu >> o->pending));
  if (out != NULL) skb_put(out, (unsigned int)(o->wp - out->tail));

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
  const dict_arrays a = bsd_dict_arrays(db);
  u32 n_bits = db->code_bits;
  u32 max_ent = db->max_ent;
  const u32 hshift = db->hash_shift;
  u32 width_limit = (1u << n_bits) - 1;
  struct bit_out o = bits_start(db, out);
  struct dict_index *const x = db->index;
  const u32 *const live = x != NULL ? x->live : NULL;
  if (x != NULL && x->seen != NULL) dict_index_note(a, x, max_ent);

  u32 ent = (u32)proto;
  const unsigned char *rptr = in->data;
  const unsigned int n = in->len;
  for (unsigned int i = 0; i < n; i++) {
    const u32 c = rptr[i];
    const u32 fcode = (c << 16) + ent;
    u32 hval = (c << hshift) ^ ent;
    const bool room = max_ent < a.code_limit;
    if (dict_maybe_seen(x, fcode)) {
      if (u32 code = dict_search(a, live, &hval, fcode, max_ent)) {
        ent = code;
        continue;
      }
    } else if (room) {
      hval = dict_probe_free(a, live, hval, max_ent);  // where it will go
    }
    code_out<Output>(&o, ent, n_bits);
    if (room) {
      if (max_ent >= width_limit) {
        db->code_bits = (u8)++n_bits;
        width_limit = (1u << n_bits) - 1;
      }
      max_ent = dict_add_string(a, x, max_ent, hval, fcode);
      db->max_ent = max_ent;
      if (x != NULL && x->seen != NULL) dict_note_seen(x, fcode);
      if (a.lens != NULL) dict_string_added(a, x, max_ent, ent, c);
    }
    ent = c;
  }
  if (x != NULL && x->seen != NULL) x->seen_upto = max_ent;
  return compress_finish(db, &o, out, n, ent, n_bits, max_ent);
}

// One packet through the compressor with the transmit side's table.  The
// search for a string is the chain each input byte waits on; a string not
// found costs a code put without a branch and an entry, with the loop's
// values in registers.
int compress_by_table(struct bsd_state *db, struct sk_buff *in,
                      struct sk_buff *out, int proto)
{
  struct dict_index *const x = db->index;
  u64 *const find = x->find;
  const u32 find_bits = x->find_bits;
  const u32 find_mask = (1u << find_bits) - 1;
  const u64 stamp = (u64)x->epoch << 40;
  const u32 code_limit = db->code_limit;
  u32 n_bits = db->code_bits;
  u32 max_ent = db->max_ent;
  // Below this the next string goes in with nothing else to do; at it the
  // width grows first, or the dictionary is full.
  u32 grow_at = (1u << n_bits) - 1;
  if (grow_at > code_limit) grow_at = code_limit;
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
    u32 f = dict_key_hash(key, find_bits);
    u64 e;
    // Found, or on to the next slot while the slot is live (of the same
    // clear) and holds another key.
    while (((e = find[f]) ^ want) >> 16) {
      if ((e ^ want) >> 40) goto absent;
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
      if (grow_at > code_limit) grow_at = code_limit;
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
  if (proto < 0x21 || proto > 0xf9 || !(proto & 1)) return 0;
  if (db->index != NULL && db->index->find != NULL)
    return compress_by_table(db, in, out, proto);
  if (out == NULL) return compress_by_dict<false>(db, in, out, proto);
  return compress_by_dict<true>(db, in, out, proto);
}

void bsd_incomp(void *state, struct sk_buff *in, int proto)
{
  bsd_compress(state, in, NULL, proto);
}
