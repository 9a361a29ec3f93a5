/*
 * Backs both allocator pairs with malloc and free, through one shared path that counts each call,
 * can fail a chosen one and records the size of each block handed out. Releases look the block up
 * in that record, and the live figures are read from it.
 */
#include "kh_alloc.h"

#include <stdio.h>
#include <stdlib.h>

#include <unordered_map>

#include "kh/printk.h"
#include "kh/slab.h"
#include "kh/vmalloc.h"

namespace {

long fail_countdown = 0;
long calls = 0;
// Block -> size, so a release of something never handed out is caught
// the way the kernel would oops on it.
std::unordered_map<const void *, size_t> *live_blocks;

std::unordered_map<const void *, size_t> &live()
{
  if (live_blocks == nullptr)
    live_blocks = new std::unordered_map<const void *, size_t>;
  return *live_blocks;
}

void *host_alloc(size_t size)
{
  calls++;
  // A failed call has already been counted above. With a countdown of 2, the next call leaves 1
  // and succeeds, the one after reaches 0 and fails, and 0 then means disarmed.
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  // A zero-size request still gets a block of its own, recorded as 0 bytes.
  void *block = malloc(size == 0 ? 1 : size);
  if (block != nullptr) live()[block] = size;
  return block;
}

void host_release(const void *block, const char *who)
{
  if (block == nullptr) return;
  auto it = live().find(block);
  if (it == live().end()) {
    fprintf(stderr, "kernel-host: %s of a block never allocated (%p)\n", who,
            block);
    abort();
  }
  live().erase(it);
  free(const_cast<void *>(block));
}

}  // namespace

extern "C" void *kmalloc(size_t size, int flags)
{
  (void)flags;
  return host_alloc(size);
}

extern "C" void kfree(const void *block)
{
  host_release(block, "kfree");
}

extern "C" void *vmalloc(unsigned long size)
{
  return host_alloc(size);
}

extern "C" void vfree(void *block)
{
  host_release(block, "vfree");
}

void kh_alloc_fail_at(long n)
{
  fail_countdown = n < 0 ? 0 : n;
}

long kh_alloc_calls()
{
  return calls;
}

long kh_alloc_live_blocks()
{
  return (long)live().size();
}

size_t kh_alloc_live_bytes()
{
  size_t total = 0;
  for (const auto &block : live()) total += block.second;
  return total;
}
