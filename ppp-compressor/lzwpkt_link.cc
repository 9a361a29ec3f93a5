/*
 * Drives a transmit and a receive state of one compressor through the same packets and checks that
 * the receiver gets back what was sent. lzwpkt_link_open must succeed first; lzwpkt_link_packet
 * then runs once per packet, in order, because both states learn from the traffic and must see the
 * same sequence. Statistics have to be read before lzwpkt_link_close.
 */
#include "lzwpkt_link.h"

#include <string.h>

#include "kh_skb.h"

int lzwpkt_link_open(lzwpkt_link *l, struct isdn_ppp_compressor *comp,
                     int width, std::string *err)
{
  l->comp = comp;
  struct comp_options tx = {};
  tx.option_type = comp->num;
  // The width goes into the low bits: width 12 gives 0x2c.
  tx.option_data[0] = (unsigned char)(0x20 | width);
  tx.option_len = 1;
  tx.direction_flags = COMP_TRANSMIT;
  struct comp_options rx = tx;
  rx.direction_flags = 0;
  l->tx = comp->alloc(&tx);
  l->rx = comp->alloc(&rx);
  if (l->tx == nullptr || l->rx == nullptr || comp->init(l->tx, &tx, 0) != 1 ||
      comp->init(l->rx, &rx, 1) != 1) {
    *err = "the compressor refused width " + std::to_string(width);
    lzwpkt_link_close(l);
    return -1;
  }
  return 0;
}

int lzwpkt_link_packet(lzwpkt_link *l, const lzwpkt_packet &p, std::string *err)
{
  size_t n = p.data.size();
  struct sk_buff *in = kh_skb_from(p.data.data(), n);
  struct sk_buff *out = kh_skb_alloc(n);  // the least room the layer gives
  int r = l->comp->compress(l->tx, in, out, p.proto);
  l->packets++;
  l->bytes_in += n + 1;
  int status = 0;
  if (r > 0) {
    l->compressed++;
    l->bytes_sent += (unsigned)r;
    struct sk_buff *dec = kh_skb_alloc(n + 2);
    int d = l->comp->decompress(l->rx, out, dec, nullptr);
    // The receiver puts a two-byte protocol field before the data, so 1500 bytes must come back as
    // 1502, with 0 and the protocol number in front. A protocol above 0xff would not match.
    if (d != (int)n + 2 || dec->data[0] != 0 || dec->data[1] != p.proto ||
        memcmp(dec->data + 2, p.data.data(), n) != 0) {
      *err = "packet " + std::to_string(l->packets) +
             (d < 0 ? " not restored (result " + std::to_string(d) + ")"
                    : " restored wrong");
      status = -1;
    } else {
      l->identical++;
      if (l->restored != nullptr) fwrite(dec->data + 2, 1, n, l->restored);
    }
    kh_skb_free(dec);
  } else {
    l->uncompressed++;
    l->bytes_sent += n + 1;
    // The receiver must take in this packet too, or its dictionary would fall behind the
    // transmitter's.
    l->comp->incomp(l->rx, in, p.proto);
    l->identical++;  // sent as it was
    if (l->restored != nullptr) fwrite(p.data.data(), 1, n, l->restored);
  }
  kh_skb_free(in);
  kh_skb_free(out);
  return status;
}

void lzwpkt_link_stats(lzwpkt_link *l, struct comp_stats *tx,
                       struct comp_stats *rx)
{
  l->comp->stat(l->tx, tx);
  l->comp->stat(l->rx, rx);
}

void lzwpkt_link_close(lzwpkt_link *l)
{
  if (l->comp == nullptr) return;
  l->comp->free(l->tx);
  l->comp->free(l->rx);
  l->tx = l->rx = nullptr;
}
