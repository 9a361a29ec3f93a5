/*
 * Allocation requests pass one countdown check before reaching malloc or realloc, so an injected
 * failure looks to callers like a real one. Page hints are first trimmed to whole pages. The
 * counters are plain statics with no locking.
 */
#include "mem.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mem_populate.h"

static long fail_countdown = -1;
static long calls;

static bool mem_should_fail()
{
  calls++;
  if (fail_countdown < 0) return false;
  // After mem_fail_at(1), the first call compares 1 and leaves 0; the second compares 0, fails and
  // leaves -1, which turns the seam off.
  return fail_countdown-- == 0;
}

void *mem_alloc(size_t size)
{
  return mem_should_fail() ? nullptr : malloc(size);
}

void *mem_realloc(void *p, size_t size)
{
  // On failure the old block is untouched and still the caller's to free.
  return mem_should_fail() ? nullptr : realloc(p, size);
}

char *mem_strndup(const char *s, size_t n)
{
  char *copy = static_cast<char *>(mem_alloc(n + 1));
  if (copy == nullptr) return nullptr;
  // Copies exactly n bytes without stopping at a NUL, so s must have n readable.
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

// The whole pages inside the size bytes from p on: the pages at its ends
// are shared with memory that is in use already.  Returns their length
// (0: none) and sets *start to the first.
static size_t mem_whole_pages(void *p, size_t size, void **start)
{
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Start rounds up, end down: with 4096-byte pages, p = 4097 and size = 8192 give 8192 to 12288,
  // one page.
  uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
  *start = reinterpret_cast<void *>(first);
  // Inside a single page, end can fall below first; the test keeps the unsigned difference from
  // wrapping.
  return end > first ? end - first : 0;
}

void mem_prefault(void *p, size_t size)
{
  void *start;
  if (size_t len = mem_whole_pages(p, size, &start)) mem_populate(start, len);
}

void mem_hugepages(void *p, size_t size)
{
  void *start;
  if (size_t len = mem_whole_pages(p, size, &start))
    madvise(start, len, MADV_HUGEPAGE);
}

void mem_die(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  exit(1);
}

void mem_nomem()
{
  mem_die("Out of Memory.\n");
}

void mem_fail_at(long n)
{
  fail_countdown = n;
}

long mem_calls()
{
  return calls;
}
