#include "str_sort.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

// Multikey quicksort (Bentley and Sedgewick): partition on one byte at a
// time into less, equal and greater, so that a shared prefix is looked at
// once per text and not once per comparison.
namespace {

inline int byte_at(const char *s, size_t depth)
{
  return static_cast<unsigned char>(s[depth]);
}

void small_sort(char **v, size_t n, size_t depth)
{
  for (size_t i = 1; i < n; i++)
    for (size_t j = i; j > 0 && strcmp(v[j - 1] + depth, v[j] + depth) > 0; j--)
      std::swap(v[j - 1], v[j]);
}

int median3(int a, int b, int c)
{
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  return a > b ? a : b;
}

// All of v[0..n) agree on their first depth bytes.
void sort_from(char **v, size_t n, size_t depth)
{
  while (n > 1) {
    if (n < 16) {
      small_sort(v, n, depth);
      return;
    }
    int pivot = median3(byte_at(v[0], depth), byte_at(v[n / 2], depth),
                        byte_at(v[n - 1], depth));
    size_t lt = 0, i = 0, gt = n;
    while (i < gt) {
      int c = byte_at(v[i], depth);
      if (c < pivot)
        std::swap(v[lt++], v[i++]);
      else if (c > pivot)
        std::swap(v[i], v[--gt]);
      else
        i++;
    }
    // Three parts: [0, lt) less, [lt, gt) equal, [gt, n) greater.  The
    // equal texts go on at the next byte unless they have all ended.
    struct part {
      char **v;
      size_t n, depth;
    } parts[3] = {{v, lt, depth},
                  {v + lt, pivot != 0 ? gt - lt : 0, depth + 1},
                  {v + gt, n - gt, depth}};
    // Recurse into the two smaller parts (each at most half of n) and go on
    // with the largest here, which bounds the depth of the recursion.
    int big = 0;
    for (int k = 1; k < 3; k++)
      if (parts[k].n > parts[big].n) big = k;
    for (int k = 0; k < 3; k++)
      if (k != big) sort_from(parts[k].v, parts[k].n, parts[k].depth);
    v = parts[big].v;
    n = parts[big].n;
    depth = parts[big].depth;
  }
}

// The same partitioning on eight bytes at a time, kept beside each text:
// one pass over the texts reads the eight bytes at a depth, and parts that
// are split further at that depth need no more reads.  On host names that
// share long prefixes this takes a few passes where the bytewise sort
// takes dozens, each one a cache miss per text.
struct item {
  uint64_t key;  // the bytes at depth, big-endian, zero after the text's end
  char *s;
};

uint64_t key_at(const char *s, size_t depth)
{
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s) + depth;
  uint64_t k = 0;
  int i = 0;
  for (; i < 8 && p[i] != 0; i++) k = k << 8 | p[i];
  return i == 0 ? 0 : k << (8 * (8 - i));
}

// A key whose last byte is zero holds the end of its text.
bool ends(uint64_t key)
{
  return (key & 0xff) == 0;
}

bool item_less(const item &a, const item &b, size_t depth)
{
  if (a.key != b.key) return a.key < b.key;
  if (ends(a.key)) return false;
  return strcmp(a.s + depth + 8, b.s + depth + 8) < 0;
}

uint64_t median3_key(uint64_t a, uint64_t b, uint64_t c)
{
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  return a > b ? a : b;
}

// All of a[0..n) agree on their first depth bytes; fresh says their keys
// are those at depth.
void sort_items(item *a, size_t n, size_t depth, bool fresh)
{
  while (n > 1) {
    if (!fresh)
      for (size_t i = 0; i < n; i++) a[i].key = key_at(a[i].s, depth);
    if (n < 16) {
      for (size_t i = 1; i < n; i++)
        for (size_t j = i; j > 0 && item_less(a[j], a[j - 1], depth); j--)
          std::swap(a[j - 1], a[j]);
      return;
    }
    uint64_t pivot = median3_key(a[0].key, a[n / 2].key, a[n - 1].key);
    size_t lt = 0, i = 0, gt = n;
    while (i < gt) {
      uint64_t k = a[i].key;
      if (k < pivot)
        std::swap(a[lt++], a[i++]);
      else if (k > pivot)
        std::swap(a[i], a[--gt]);
      else
        i++;
    }
    // Less and greater keep their keys at this depth; the equal ones go on
    // eight bytes further unless their texts have ended.
    struct part {
      item *a;
      size_t n, depth;
      bool fresh;
    } parts[3] = {{a, lt, depth, true},
                  {a + lt, ends(pivot) ? 0 : gt - lt, depth + 8, false},
                  {a + gt, n - gt, depth, true}};
    int big = 0;
    for (int k = 1; k < 3; k++)
      if (parts[k].n > parts[big].n) big = k;
    for (int k = 0; k < 3; k++)
      if (k != big)
        sort_items(parts[k].a, parts[k].n, parts[k].depth, parts[k].fresh);
    a = parts[big].a;
    n = parts[big].n;
    depth = parts[big].depth;
    fresh = parts[big].fresh;
  }
}

}  // namespace

void str_sort_plain(char **v, size_t n)
{
  sort_from(v, n, 0);
}

void str_sort(char **v, size_t n)
{
  if (n < 2) return;
  item *a = n <= SIZE_MAX / sizeof(item)
                ? static_cast<item *>(malloc(n * sizeof(item)))
                : nullptr;
  if (a == nullptr) {
    str_sort_plain(v, n);
    return;
  }
  for (size_t i = 0; i < n; i++) a[i].s = v[i];
  sort_items(a, n, 0, false);
  for (size_t i = 0; i < n; i++) v[i] = a[i].s;
  free(a);
}
