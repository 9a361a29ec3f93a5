// The caller's address space behind kh_uaccess.h: a user program (a test,
// a tool) maps the buffers it hands to a module; every other address is
// outside its space, and copies touching it fail.
#ifndef KH_USER_H
#define KH_USER_H

#include <stddef.h>

// Makes [addr, addr + size) the caller's memory, readable, and writable
// when writable is true.  Later mappings of an overlapping range win.
void kh_user_map(const void *addr, size_t size, bool writable);
void kh_user_unmap(const void *addr);
void kh_user_reset();

struct kh_user_stats {
  unsigned long copies;  // copy calls, either way
  unsigned long faults;  // copies and write checks that failed
};
const kh_user_stats &kh_user_stats_get();

#endif
