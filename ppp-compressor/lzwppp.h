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
  // The dictionary's index (lzwppp_dict.h).  Receive side: beside the
  // dictionary, which it only reads faster; null, the dictionary is read
  // alone.  Transmit side: the compressor's table of strings.
  struct dict_index *index;
};

// Returns the two arrays of db and their bounds, for the bounded
// accessors dict_ptr and lens_ptr; db still owns the arrays.
static inline dict_arrays bsd_dict_arrays(const struct bsd_state *db)
{
  return {db->dict, db->lens, db->hash_size, db->code_limit};
}

// The registration record: the eight operations, in the layer's order.
extern struct isdn_ppp_compressor ippp_bsd_compress;

// The operations of the record, as the layer calls them.
// Returns a new state for the direction the options name; returns null
// when they are no BSD-Compress option of version 1 and width 9 to 15, or
// when memory is short.  The caller owns the state and releases it with
// bsd_free, which takes null too.
void *bsd_alloc(struct comp_options *options);
void bsd_free(void *state);
// Returns 1 when options are those the state was made for, and empties
// its dictionary; returns 0 after a logged line otherwise.
int bsd_init(void *state, struct comp_options *options, int unit);
// Empties the dictionary and starts the sequence numbers again at 0.
void bsd_reset(void *state, unsigned char id, unsigned char *data,
               unsigned int len, void *reset_params);
// Returns the length of the packet written to out (sequence number and
// codes); returns 0 when the packet is to go out as it is: a protocol
// outside 0x21 to 0xf9 or even, or codes no shorter than the packet.
int bsd_compress(void *state, struct sk_buff *in, struct sk_buff *out,
                 int proto);
// Returns the length of the packet restored into out; returns
// DECOMP_BAD_PACKET for a packet too short or out of sequence,
// DECOMP_CORRUPT for a code stream that does not decode, and
// DECOMP_NO_ROOM when out has no room left.
int bsd_decompress(void *state, struct sk_buff *in, struct sk_buff *out,
                   void *reset_params);
// Takes in a packet that the peer sent uncompressed, so that the
// dictionary grows as the peer's did.
void bsd_incomp(void *state, struct sk_buff *in, int proto);
void bsd_stats(void *state, struct comp_stats *stats);

void bsd_clear(struct bsd_state *db);
// The ratio test: returns 1 when it has just cleared the dictionary, else
// 0.
int bsd_check(struct bsd_state *db);

#endif
