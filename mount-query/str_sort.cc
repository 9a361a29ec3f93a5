#include "str_sort.h"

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

}  // namespace

void str_sort(char **v, size_t n)
{
  sort_from(v, n, 0);
}
