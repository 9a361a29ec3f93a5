// The order in which tripleidx prints a table: buckets 0 to 996 in
// ascending order, within a bucket from the key touched most recently to
// the oldest.  A touch is an insertion or a join, each of which puts the
// key at the head of its bucket, so a key's place is that of its newest
// touch.  Both tables keep their touches oldest first and make the order
// from them when they are printed, with these: a counting sort by bucket,
// each bucket filled from its end, so that its newest touch comes first.
#ifndef NETGROUP_INDEX_ORDER_H
#define NETGROUP_INDEX_ORDER_H

#include <stddef.h>

// Begins a sort of touches by bucket.  On entry start[b + 1] is how many
// touches bucket b has, for b below buckets (start[0] is not read).  On
// return start[b] is where bucket b begins and start[buckets] the count of
// all touches; end[b] (buckets entries) is where bucket b ends, the state
// that order_place moves.
void order_begin(size_t *start, size_t *end, size_t buckets);

// The place of the next touch of bucket b, when the touches come oldest
// first: the newest of a bucket ends at its start.  Each bucket must be
// given exactly the count of touches that order_begin was told.
inline size_t order_place(size_t *end, size_t b)
{
  return --end[b];
}

#endif
