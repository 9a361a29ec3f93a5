// Every allocation of tripleidx goes through these, so that a test can make
// one of them fail and check the exact message and exit status of the path
// that handles it.  They report nothing themselves: each caller says what
// it was allocating through mem_die or mem_nomem, the program's one way
// out when memory runs out.
#ifndef NETGROUP_INDEX_MEM_H
#define NETGROUP_INDEX_MEM_H

#include <stddef.h>

// malloc, realloc and strdup: each returns null when the call fails or the
// test seam below says so.  The caller owns the block and releases it with
// mem_free.
void *mem_alloc(size_t size);
void *mem_realloc(void *p, size_t size);
char *mem_strdup(const char *s);
char *mem_strndup(const char *s, size_t n);
void mem_free(void *p);

// A hint that the size bytes from p on are about to be written: their
// pages are mapped in one go rather than by a fault each.  Changes nothing
// else, and failing does no harm.
void mem_prefault(void *p, size_t size);

// A hint that the size bytes from p on are best backed by large pages
// (one fault for 2 MB) as they are written; nothing is mapped yet.
void mem_hugepages(void *p, size_t size);

// Writes the message made from format on stderr and ends the program with
// exit status 1.
[[noreturn]] void mem_die(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// mem_die with "Out of Memory.\n", the message of a table that cannot add
// a key.  Every allocation but the wildcard table itself and the group
// store's says it: the lines, keys and output buffers all hold what ends
// up in a table, so their failure reads like the table's own.
[[noreturn]] void mem_nomem();

// Test seam: the allocation that comes n calls from now (0: the next one)
// fails, and every later one succeeds again; -1 (the default) fails none.
void mem_fail_at(long n);

// Returns the allocations asked for since the start; tests use it to count
// the allocations of an operation and then fail each one in turn.
long mem_calls();

#endif
