// bsd_decompress on corrupt input, on a receive state that has already
// seen traffic (a dictionary in use, perhaps full, perhaps just cleared).
// Input: width selector, warm-up selector, then records of a flags byte,
// a length byte and that many bytes.  Flags bit 0: put the expected
// sequence number in front; bit 1: feed the bytes to bsd_incomp instead;
// bits 2-7: the output room, in steps of 32 bytes.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "kh_log.h"
#include "kh_skb.h"
#include "lzwppp.h"
#include "lzwppp_testutil.h"

namespace {

// Warm-up traffic: text that fills the dictionary, then bytes that make
// the ratio fall.
void warm_up(struct bsd_state *tx, struct bsd_state *rx, int packets)
{
  std::string text;
  for (int i = 0; text.size() < 1400; i++)
    text += "packet " + std::to_string(i * 31 % 997) + " of the link, ";
  for (int i = 0; i < packets; i++) {
    std::vector<unsigned char> data(text.begin() + i % 50, text.end());
    if (i % 7 == 6) {
      for (size_t j = 0; j < data.size(); j++)
        data[j] = (unsigned char)(j * 131 + i * 17);
    }
    struct sk_buff *in = kh_skb_from(data.data(), data.size());
    struct sk_buff *out = kh_skb_alloc(data.size());
    if (bsd_compress(tx, in, out, 0x21) > 0) {
      struct sk_buff *dec = kh_skb_alloc(1600);
      bsd_decompress(rx, out, dec, nullptr);
      kh_skb_free(dec);
    } else {
      bsd_incomp(rx, in, 0x21);
    }
    kh_skb_free(in);
    kh_skb_free(out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2) return 0;
  kh_log_set_record_level(7);
  kh_log_set_capacity(64);
  int width = 9 + data[0] % 7;
  struct bsd_state *tx = bsd_ready(width, true);
  struct bsd_state *rx = bsd_ready(width, false);
  if (tx != nullptr && rx != nullptr) {
    warm_up(tx, rx, data[1] % 64);
    size_t at = 2;
    while (at + 2 <= size) {
      unsigned flags = data[at];
      size_t len = data[at + 1];
      at += 2;
      if (len > size - at) len = size - at;
      size_t seq = flags & 1 ? 2 : 0;
      std::vector<unsigned char> packet(seq + len);
      if (seq) {
        packet[0] = (unsigned char)(rx->seqno >> 8);
        packet[1] = (unsigned char)rx->seqno;
      }
      for (size_t i = 0; i < len; i++) packet[seq + i] = data[at + i];
      at += len;
      struct sk_buff *in = kh_skb_from(packet.data(), packet.size());
      if (flags & 2) {
        bsd_incomp(rx, in, 0x21 + 2 * (int)(len % 109));
      } else {
        struct sk_buff *out = kh_skb_alloc((flags >> 2) * 32);
        int r = bsd_decompress(rx, in, out, nullptr);
        if (r > 0 && (size_t)r != out->len) __builtin_trap();
        kh_skb_free(out);
      }
      kh_skb_free(in);
    }
  }
  bsd_free(tx);
  bsd_free(rx);
  kh_log_clear();
  return 0;
}
