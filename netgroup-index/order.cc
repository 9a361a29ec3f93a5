/*
 * Turns the count of each bucket into its bounds, in place.
 */
#include "order.h"

void order_begin(size_t *start, size_t *end, size_t buckets)
{
  start[0] = 0;
  for (size_t b = 0; b < buckets; b++) {
    start[b + 1] += start[b];
    end[b] = start[b + 1];
  }
}
