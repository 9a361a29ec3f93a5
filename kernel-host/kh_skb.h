// Socket buffers for the host side: tests and drivers make the buffers they
// hand to a module.  A module itself only uses kh/skbuff.h.
#ifndef KH_SKB_H
#define KH_SKB_H

#include <stddef.h>

#include "kh/skbuff.h"

// Returns a buffer with capacity bytes of storage and no valid bytes;
// never null (the process ends when memory is exhausted).  The caller owns
// it and releases it with kh_skb_free.
struct sk_buff *kh_skb_alloc(size_t capacity);

// Returns a buffer holding a copy of len bytes, with extra bytes of room
// after them; owned as kh_skb_alloc's.
struct sk_buff *kh_skb_from(const void *bytes, size_t len, size_t extra = 0);

// Empties the buffer: no valid bytes, all of the storage as room.
void kh_skb_reset(struct sk_buff *skb);

void kh_skb_free(struct sk_buff *skb);

#endif
