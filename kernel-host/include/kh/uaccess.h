// Copies between a module and the caller's memory.  Only ranges the caller
// has mapped count as its memory; anything else fails, as a bad user
// pointer would.
#ifndef KH_UACCESS_H
#define KH_UACCESS_H

extern "C" {

// Returns 0 when the caller may write all of [addr, addr + size); returns
// -14 otherwise.
int __verify_write(const void *addr, unsigned long size);

// Both return the number of bytes not copied: 0 when all were.  A range
// that is not wholly the caller's copies nothing; the copy from the caller
// then zero-fills the destination, so no stale bytes are taken for input.
unsigned long __generic_copy_to_user(void *to, const void *from,
                                     unsigned long n);
unsigned long __generic_copy_from_user(void *to, const void *from,
                                       unsigned long n);

}  // extern "C"

inline unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
  if (__verify_write(to, n) != 0) return n;
  return __generic_copy_to_user(to, from, n);
}

inline unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
  return __generic_copy_from_user(to, from, n);
}

#endif
