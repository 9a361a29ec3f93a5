// Large blocks, spanning many pages.  vmalloc returns none when memory is
// short.
#ifndef KH_VMALLOC_H
#define KH_VMALLOC_H

#include "kh/types.h"

extern "C" void *vmalloc(unsigned long size);
extern "C" void vfree(void *block);

#endif
