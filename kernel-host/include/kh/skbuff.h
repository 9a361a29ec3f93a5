// The socket buffer: valid bytes from data to tail, storage up to end.
// Appending past end is fatal (skb_over_panic), so callers test the room
// with skb_tailroom first.
#ifndef KH_SKBUFF_H
#define KH_SKBUFF_H

#include "kh/types.h"

struct sk_buff {
  unsigned char *head;  // start of the storage
  unsigned char *data;  // first valid byte
  unsigned char *tail;  // one past the last valid byte
  unsigned char *end;   // one past the storage
  unsigned int len;     // tail - data
};

extern "C" [[noreturn]] void skb_over_panic(struct sk_buff *skb, int len,
                                            void *here);

static inline int skb_tailroom(const struct sk_buff *skb)
{
  return (int)(skb->end - skb->tail);
}

// Extends the valid bytes by len at the tail and returns the first new
// byte.
static inline unsigned char *skb_put(struct sk_buff *skb, unsigned int len)
{
  unsigned char *at = skb->tail;
  if (len > (unsigned int)(skb->end - skb->tail))
    skb_over_panic(skb, (int)len, __builtin_return_address(0));
  skb->tail += len;
  skb->len += len;
  return at;
}

// Drops len bytes from the front and returns the new data; returns null,
// and changes nothing, when len is larger than the valid bytes.
static inline unsigned char *skb_pull(struct sk_buff *skb, unsigned int len)
{
  if (len > skb->len) return NULL;
  skb->len -= len;
  skb->data += len;
  return skb->data;
}

#endif
