// The option the layer negotiated, any bytes of it, through the record the
// layer calls: alloc with one option, init with another (the same, or one
// changed), then a few packets, a reset and the statistics, and free.
// Input: two options of 22 bytes each (type, length, direction as 4 bytes
// each, little-endian, then 10 data bytes), a unit byte, then packet
// bytes.  A state is made only for a BSD-Compress option of version 1 and
// width 9 to 15, and init takes only that same option; whatever happens,
// free leaves the use count and the host's memory as they were.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kh/isdn_ppp.h"
#include "kh/module.h"
#include "kh_alloc.h"
#include "kh_log.h"
#include "kh_skb.h"
#include "lzwppp.h"

namespace {

const size_t option_bytes = 22;

struct comp_options option_from(const uint8_t *p)
{
  struct comp_options o = {};
  memcpy(&o.option_type, p, 4);
  memcpy(&o.option_len, p + 4, 4);
  memcpy(&o.direction_flags, p + 8, 4);
  memcpy(o.option_data, p + 12, 10);
  return o;
}

bool acceptable(const struct comp_options &o)
{
  int version = o.option_data[0] >> 5, bits = o.option_data[0] & 0x1f;
  return o.option_type == CCP_BSDCOMP && o.option_len == 1 && version == 1 &&
         bits >= BSD_MIN_BITS && bits <= BSD_MAX_BITS;
}

void run_packets(const struct isdn_ppp_compressor &c, void *state,
                 bool transmit, const uint8_t *data, size_t size)
{
  struct sk_buff *in = kh_skb_from(data, size);
  struct sk_buff *out = kh_skb_alloc(size + 8);
  if (transmit) {
    c.compress(state, in, out, 0x21);
  } else if (c.decompress(state, in, out, nullptr) < 0) {
    c.incomp(state, in, 0x21);
  }
  kh_skb_free(in);
  kh_skb_free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2 * option_bytes + 1) return 0;
  kh_log_set_record_level(7);
  kh_log_set_capacity(64);
  const struct isdn_ppp_compressor &c = ippp_bsd_compress;
  struct comp_options a = option_from(data);
  struct comp_options b = option_from(data + option_bytes);
  int unit = data[2 * option_bytes];
  const uint8_t *packet = data + 2 * option_bytes + 1;
  size_t packet_len = size - 2 * option_bytes - 1;

  long usecount = __this_module.usecount;
  long live = kh_alloc_live_blocks();
  void *state = c.alloc(&a);
  if ((state != nullptr) != acceptable(a)) __builtin_trap();
  if (state != nullptr) {
    // init reads only the option's type, length and first byte.
    bool same = a.option_type == b.option_type &&
                a.option_len == b.option_len &&
                a.option_data[0] == b.option_data[0];
    int ok = c.init(state, &b, unit);
    if (ok != (same ? 1 : 0)) __builtin_trap();
    if (ok == 1) {
      bool transmit = (a.direction_flags & COMP_TRANSMIT) != 0;
      run_packets(c, state, transmit, packet, packet_len);
      c.reset(state, 0, nullptr, 0, nullptr);
      run_packets(c, state, transmit, packet, packet_len / 2);
      struct comp_stats st;
      c.stat(state, &st);
      // Each of the two runs takes in one packet at most.
      if (st.plain_packets > 2) __builtin_trap();
    }
    c.free(state);
  }
  if (__this_module.usecount != usecount || kh_alloc_live_blocks() != live)
    __builtin_trap();
  kh_log_clear();
  return 0;
}
