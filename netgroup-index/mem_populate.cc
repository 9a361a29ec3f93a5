#include "mem_populate.h"

#include <sys/mman.h>

int mem_populate(void *start, size_t len)
{
  // Large pages first, so that the mapping below takes one fault for 2 MB.
  madvise(start, len, MADV_HUGEPAGE);
  return madvise(start, len, MADV_POPULATE_WRITE) == 0 ? 0 : -1;
}
