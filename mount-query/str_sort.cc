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

template <typename K>
K median3(K a, K b, K c)
{
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  return a > b ? a : b;
}

// Where a three-way partition left the keys: [0, lt) less than pivot,
// [lt, gt) equal, [gt, n) greater.
template <typename K>
struct split {
  K pivot;
  size_t lt, gt;
};

// Partitions a[0..n) (n >= 3) by key(element) around the median of the
// first, middle and last keys.  Both sorts partition so, on a byte or on
// eight.
template <typename T, typename KeyOf>
auto partition3(T *a, size_t n, KeyOf key) -> split<decltype(key(a[0]))>
{
  auto pivot = median3(key(a[0]), key(a[n / 2]), key(a[n - 1]));
  size_t lt = 0, i = 0, gt = n;
  while (i < gt) {
    auto k = key(a[i]);
    if (k < pivot)
      std::swap(a[lt++], a[i++]);
    else if (k > pivot)
      std::swap(a[i], a[--gt]);
    else
      i++;
  }
  return {pivot, lt, gt};
}

// The largest of three parts: the sorts recurse into the two others (each
// at most half of n) and go on with this one in place, which bounds the
// depth of the recursion.
int largest(size_t n0, size_t n1, size_t n2)
{
  return n1 > n0 ? (n2 > n1 ? 2 : 1) : (n2 > n0 ? 2 : 0);
}

// All of v[0..n) agree on their first depth bytes.
void sort_from(char **v, size_t n, size_t depth)
{
  while (n > 1) {
    if (n < 16) {
      small_sort(v, n, depth);
      return;
    }
    auto [pivot, lt, gt] =
        partition3(v, n, [depth](const char *s) { return byte_at(s, depth); });
    // The equal texts go on at the next byte unless they have all ended.
    struct part {
      char **v;
      size_t n, depth;
    } parts[3] = {{v, lt, depth},
                  {v + lt, pivot != 0 ? gt - lt : 0, depth + 1},
                  {v + gt, n - gt, depth}};
    int big = largest(parts[0].n, parts[1].n, parts[2].n);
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
    auto [pivot, lt, gt] =
        partition3(a, n, [](const item &it) { return it.key; });
    // Less and greater keep their keys at this depth; the equal ones go on
    // eight bytes further unless their texts have ended.
    struct part {
      item *a;
      size_t n, depth;
      bool fresh;
    } parts[3] = {{a, lt, depth, true},
                  {a + lt, ends(pivot) ? 0 : gt - lt, depth + 8, false},
                  {a + gt, n - gt, depth, true}};
    int big = largest(parts[0].n, parts[1].n, parts[2].n);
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
