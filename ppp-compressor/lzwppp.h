// lzwppp: BSD-Compress (RFC 1977, CCP option 21), the LZW dictionary
// compression of PPP, for the ISDN PPP layer.  The layer reaches it only
// through the record ippp_bsd_compress; the rest is declared here for the
// module's own tests.  Module code: kernel-host headers only.
#ifndef LZWPPP_H
#define LZWPPP_H

#include "kh/isdn_ppp.h"
#include "kh/skbuff.h"
#include "kh/types.h"

#define BSD_VERSION 1
#define BSD_MIN_BITS 9
#define BSD_MAX_BITS 15
#define BSD_CLEAR 256        // the code that empties the dictionary
#define BSD_FIRST 257        // the first code assigned after a clear
#define BSD_EMPTY 0x7fff     // codem1 of a slot that holds nothing
#define BSD_CHECK_GAP 10000  // input bytes between two ratio tests

struct dict_entry {
  u32 key;     // bits 0-15 prefix code, bits 16-23 appended character
  u16 codem1;  // code of the string in this slot, minus one
  u16 cptr;    // for entry k as code k: the slot holding k's string
};

struct bsd_index;

struct bsd_state {
  u32 hash_size;
  u8 hash_shift;
  u8 code_bits;  // width of the codes now written or read
  u8 max_bits;   // negotiated width
  u8 verbose;
  u8 unit;
  u16 seqno;  // number of the next packet
  u32 code_limit;
  u32 max_ent;  // largest code assigned; 256 when empty
  u32 aged_in;  // ratio bookkeeping, aged
  u32 aged_out;
  u32 ratio;
  u32 checkpoint;
  u32 incomp_packets;
  u32 incomp_bytes;
  u32 plain_packets;
  u32 plain_bytes;
  u32 packed_packets;
  u32 packed_bytes;
  u16 *lens;  // receive direction only: string length of each code
  // Receive direction only: the transmit side keeps its strings in its
  // lookup aid alone, which no peer or host can tell apart.
  struct dict_entry *dict;
  s32 transmit;
  // The lookup aid (lzwppp_aid.h): on the receive side beside the
  // dictionary, which it only reads faster (none: the dictionary alone);
  // on the transmit side the compressor's table of strings.
  struct bsd_index *index;
};

// The registration record: the eight operations, in the layer's order.
extern struct isdn_ppp_compressor ippp_bsd_compress;

void *bsd_alloc(struct comp_options *options);
void bsd_free(void *state);
int bsd_init(void *state, struct comp_options *options, int unit);
void bsd_reset(void *state, unsigned char id, unsigned char *data,
               unsigned int len, void *reset_params);
int bsd_compress(void *state, struct sk_buff *in, struct sk_buff *out,
                 int proto);
int bsd_decompress(void *state, struct sk_buff *in, struct sk_buff *out,
                   void *reset_params);
void bsd_incomp(void *state, struct sk_buff *in, int proto);
void bsd_stats(void *state, struct comp_stats *stats);

void bsd_clear(struct bsd_state *db);
// The ratio test: 1 when it has just cleared the dictionary, else 0.
int bsd_check(struct bsd_state *db);

// Bounded access to the two arrays: an index out of range is logged and
// entry 0 is used instead, so corrupt input can never reach outside them.
void bsd_bad_index(const char *which, int index);

inline u16 *lens_ptr(struct bsd_state *db, int code)
{
  if (__builtin_expect((unsigned int)code > db->code_limit, 0)) {
    bsd_bad_index("lens_ptr", code);
    code = 0;
  }
  return &db->lens[code];
}

inline struct dict_entry *dict_ptr(struct bsd_state *db, int index)
{
  if (__builtin_expect((unsigned int)index >= db->hash_size, 0)) {
    bsd_bad_index("dict_ptr", index);
    index = 0;
  }
  return &db->dict[index];
}

#endif
