#include "mem_populate.h"

// Without a way to map pages ahead, each is mapped by its first write: the
// same memory, only slower.
int mem_populate(void *, size_t)
{
  return -1;
}
