/*
 * Builds packet buffers from two heap blocks, one for the sk_buff and one for its bytes. head and
 * end mark the storage, while data, tail and len describe the filled part, which starts out empty.
 */
#include "kh_skb.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kh/printk.h"

extern "C" void skb_over_panic(struct sk_buff *skb, int len, void *here)
{
  printk("<0>skput:over: %p:%d put:%d\n", here, (int)skb->len, len);
  fprintf(stderr, "kernel-host: skb_over_panic: put %d past the end at %p\n",
          len, here);
  abort();
}

struct sk_buff *kh_skb_alloc(size_t capacity)
{
  struct sk_buff *skb = (struct sk_buff *)malloc(sizeof *skb);
  // malloc(0) may return null, which the check below would take for lack of memory.
  unsigned char *storage = (unsigned char *)malloc(capacity ? capacity : 1);
  if (skb == nullptr || storage == nullptr) {
    fprintf(stderr, "kernel-host: out of memory\n");
    exit(1);
  }
  skb->head = skb->data = skb->tail = storage;
  skb->end = storage + capacity;
  skb->len = 0;
  return skb;
}

struct sk_buff *kh_skb_from(const void *bytes, size_t len, size_t extra)
{
  struct sk_buff *skb = kh_skb_alloc(len + extra);
  // skb_put supplies the address to fill. The length test keeps a null bytes pointer away from
  // memcpy.
  if (len > 0) memcpy(skb_put(skb, (unsigned int)len), bytes, len);
  return skb;
}

void kh_skb_reset(struct sk_buff *skb)
{
  skb->data = skb->tail = skb->head;
  skb->len = 0;
}

void kh_skb_free(struct sk_buff *skb)
{
  if (skb == nullptr) return;
  // head still holds the address malloc gave, so the storage is freed through it, and before the
  // record that contains it.
  free(skb->head);
  free(skb);
}
