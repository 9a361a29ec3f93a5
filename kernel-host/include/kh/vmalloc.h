// Large blocks, spanning many pages.  vmalloc returns null when memory is
// short; the caller owns the block and releases it with vfree.
#ifndef KH_VMALLOC_H
#define KH_VMALLOC_H

#include "kh/types.h"

extern "C" void *vmalloc(unsigned long size);
extern "C" void vfree(void *block);

#endif
