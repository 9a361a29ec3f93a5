// Mapping pages before their first write: the part of mem that depends on
// what the system offers.  The build compiles mem_populate.cc where
// <sys/mman.h> has MADV_POPULATE_WRITE, and mem_populate_none.cc, which
// does nothing, where it has not.
#ifndef NETGROUP_INDEX_MEM_POPULATE_H
#define NETGROUP_INDEX_MEM_POPULATE_H

#include <stddef.h>

// Maps the len bytes of whole pages from the page start on in one go, as
// large pages where the system allows them.  Returns 0 when they were
// mapped, -1 when the system could not or has no way to (nothing has
// changed then).  The bytes are not changed.
int mem_populate(void *start, size_t len);

#endif
