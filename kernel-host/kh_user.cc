/*
 * Stands in for user-space access by checking addresses against a list of mapped ranges before an
 * ordinary memcpy. Tests add and remove ranges, and the write check and both copy calls consult
 * the same list through inside(). The list and the counters are shared by the whole process and
 * last until kh_user_reset.
 */
#include "kh_user.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kh/uaccess.h"

namespace {

struct mapping {
  uintptr_t start;
  size_t size;
  bool writable;
};

std::vector<mapping> maps;
kh_user_stats stats;

// The newest mapping holding the whole range, or none.  An empty range is
// always the caller's.
bool inside(const void *addr, unsigned long n, bool write)
{
  if (n == 0) return true;
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  // The offset is subtracted rather than adding n to the address, so a huge n cannot wrap round.
  // With start 1000 and size 16, address 1010 leaves 6 bytes: n = 6 fits, n = 7 does not. One
  // mapping must hold the whole range; two adjacent ones are not joined.
  for (auto m = maps.rbegin(); m != maps.rend(); ++m)
    if (a >= m->start && a - m->start <= m->size &&
        n <= m->size - (a - m->start))
      return !write || m->writable;
  return false;
}

}  // namespace

extern "C" {

int __verify_write(const void *addr, unsigned long size)
{
  if (inside(addr, size, true)) return 0;
  stats.faults++;
  return -14;
}

unsigned long __generic_copy_to_user(void *to, const void *from,
                                     unsigned long n)
{
  stats.copies++;
  if (!inside(to, n, true)) {
    stats.faults++;
    // The return value is the number of bytes not copied; a copy is all or nothing here.
    return n;
  }
  if (n) memcpy(to, from, n);
  return 0;
}

unsigned long __generic_copy_from_user(void *to, const void *from,
                                       unsigned long n)
{
  stats.copies++;
  if (!inside(from, n, false)) {
    stats.faults++;
    // The destination is zeroed in full on a failed read, so the module does not go on with stale
    // bytes.
    if (n) memset(to, 0, n);
    return n;
  }
  if (n) memcpy(to, from, n);
  return 0;
}

}  // extern "C"

void kh_user_map(const void *addr, size_t size, bool writable)
{
  maps.push_back({reinterpret_cast<uintptr_t>(addr), size, writable});
}

void kh_user_unmap(const void *addr)
{
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  // Matches on the start address alone, so several mappings that begin there go together.
  maps.erase(std::remove_if(maps.begin(), maps.end(),
                            [a](const mapping &m) { return m.start == a; }),
             maps.end());
}

void kh_user_reset()
{
  maps.clear();
  stats = {};
}

const kh_user_stats &kh_user_stats_get()
{
  return stats;
}
