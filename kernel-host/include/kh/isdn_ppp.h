// The ISDN PPP layer's compressor interface.  A module registers one
// record per CCP option type it serves; the layer then asks it for one
// state per direction of a link and passes every packet through it.
#ifndef KH_ISDN_PPP_H
#define KH_ISDN_PPP_H

#include "kh/skbuff.h"
#include "kh/types.h"

#define CCP_BSDCOMP 21

// Negotiated option, owned by the layer.
struct comp_options {
  s32 option_type;
  unsigned char option_data[16];
  s32 option_len;
  s32 direction_flags;  // bit 0: transmit (compression) direction
};
#define COMP_TRANSMIT 1

struct comp_stats {
  u32 plain_bytes;
  u32 plain_packets;
  u32 packed_bytes;
  u32 packed_packets;
  u32 incomp_bytes;
  u32 incomp_packets;
  u32 aged_in;
  u32 aged_out;
};

// Results of decompress besides a positive output length.
#define DECOMP_BAD_PACKET (-1)
#define DECOMP_CORRUPT (-2)
#define DECOMP_NO_ROOM (-10)

struct isdn_ppp_compressor {
  void *host_next;  // the layer's own; the module never touches these two
  void *host_prev;
  s32 num;  // CCP option type served
  void *(*alloc)(struct comp_options *options);
  void (*free)(void *state);
  int (*init)(void *state, struct comp_options *options, int unit);
  void (*reset)(void *state, unsigned char id, unsigned char *data,
                unsigned int len, void *reset_params);
  int (*compress)(void *state, struct sk_buff *in, struct sk_buff *out,
                  int proto);
  int (*decompress)(void *state, struct sk_buff *in, struct sk_buff *out,
                    void *reset_params);
  void (*incomp)(void *state, struct sk_buff *in, int proto);
  void (*stat)(void *state, struct comp_stats *stats);
};

// 0 when registered, else a negated error number.
extern "C" int isdn_ppp_register_compressor(struct isdn_ppp_compressor *c);
extern "C" int isdn_ppp_unregister_compressor(struct isdn_ppp_compressor *c);

#endif
