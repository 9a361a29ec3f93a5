// Small blocks.  kmalloc returns null when memory is short; the caller
// owns the block and releases it with kfree.
#ifndef KH_SLAB_H
#define KH_SLAB_H

#include "kh/types.h"

#define GFP_ATOMIC 0x01
#define GFP_KERNEL 0x03  // may sleep

extern "C" void *kmalloc(size_t size, int flags);
extern "C" void kfree(const void *block);

#endif
