// The host's side of kmalloc and vmalloc, with the controls tests use to
// drive every out-of-memory path of a module.
#ifndef KH_ALLOC_H
#define KH_ALLOC_H

#include <stddef.h>

// Makes the n-th allocation from now (kmalloc and vmalloc counted
// together, 1 = the next one) return null; 0 turns the failure off.  Only
// that one call fails.
void kh_alloc_fail_at(long n);

// Returns the allocation calls made since start-up, failed ones included.
long kh_alloc_calls();

// Return the blocks handed out and not yet released, and their bytes.
long kh_alloc_live_blocks();
size_t kh_alloc_live_bytes();

#endif
