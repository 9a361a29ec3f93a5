// lzwppp: BSD-Compress (RFC 1977, CCP option 21), the LZW dictionary
// compression of PPP, for the ISDN PPP layer.  The layer reaches it only
// through the record ippp_bsd_compress; the rest is declared here for the
// module's own tests.  Module code: kernel-host headers only.
#ifndef LZWPPP_H
#define LZWPPP_H

#include "kh/isdn_ppp.h"
#include "kh/skbuff.h"
#include "kh/types.h"
#include "lzwppp_dict.h"

#define BSD_VERSION 1
#define BSD_MIN_BITS 9
#define BSD_MAX_BITS 15
#define BSD_CHECK_GAP 10000  // input bytes between two ratio tests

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
  // index alone, which no peer or host can tell apart.
  struct dict_entry *dict;
  s32 transmit;
  // The dictionary's index (lzwppp_dict.h): on the receive side beside
  // the dictionary, which it only reads faster (none: the dictionary
  // alone); on the transmit side the compressor's table of strings.
  struct dict_index *index;
};

// The state's two arrays and their bounds, for the bounded accessors
// dict_ptr and lens_ptr; the arrays stay the state's.
static inline dict_arrays bsd_dict_arrays(const struct bsd_state *db)
{
  return {db->dict, db->lens, db->hash_size, db->code_limit};
}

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

#endif
