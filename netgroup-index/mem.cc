#include "mem.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static long fail_countdown = -1;
static long calls;

static bool mem_should_fail()
{
  calls++;
  if (fail_countdown < 0) return false;
  return fail_countdown-- == 0;
}

void *mem_alloc(size_t size)
{
  return mem_should_fail() ? nullptr : malloc(size);
}

void *mem_realloc(void *p, size_t size)
{
  return mem_should_fail() ? nullptr : realloc(p, size);
}

char *mem_strndup(const char *s, size_t n)
{
  char *copy = static_cast<char *>(mem_alloc(n + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

char *mem_strdup(const char *s)
{
  return mem_strndup(s, strlen(s));
}

void mem_free(void *p)
{
  free(p);
}

void mem_prefault(void *p, size_t size)
{
#ifdef MADV_POPULATE_WRITE
  // Only whole pages inside the allocation: the others are shared with
  // memory that is in use already.
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
  if (end > start) {
    // Large pages where the system allows them: one fault for 2 MB.
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
  }
#else
  (void)p;
  (void)size;
#endif
}

void mem_hugepages(void *p, size_t size)
{
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
  if (end > start)
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

void mem_fail_at(long n)
{
  fail_countdown = n;
}

long mem_calls()
{
  return calls;
}
