// A chained hash table of text keys and text values with a fixed number of
// buckets.  The order of a walk (hash_first, then hash_next with the key
// just visited) is: buckets 0 to 996 in ascending order, within a bucket
// from the most recently inserted key to the oldest.  tripleidx prints its
// index in that order, so the bucket count, hash_calc_key and the chain
// discipline are part of its output, not tuning knobs.
//
// Beside the chains the table keeps an index of its keys, so that every
// operation but the scan for the next non-empty bucket takes constant time;
// the index never changes the walk order.
//
// Out of memory ends the program: "Out of memory.\n" when the table itself
// cannot be made, "Out of Memory.\n" for anything a key adds; exit status 1.
// A missing table, key or value is a programming error caught by assert().
#ifndef NETGROUP_INDEX_HASH_H
#define NETGROUP_INDEX_HASH_H

#include <stddef.h>

#include "strindex.h"

enum { HASH_BUCKETS = 997 };

struct hash_node {
  char *key;          // the table's copy, in the node's own allocation
  char *value;        // the table's copy
  hash_node *next;    // the next node of the same bucket, or nullptr
  hash_node **link;   // the pointer that points at this node
  size_t key_len;     // strlen(key)
  size_t value_len;   // strlen(value)
  size_t value_size;  // bytes allocated for value; 0: in the node's own
  unsigned bucket;    // hash_calc_key(key)
};

struct hash_table {
  hash_node *bucket[HASH_BUCKETS];
  str_index index;  // key text -> its node
};

// A new table with every bucket empty.
hash_table *hash_create();

// 0 when key was inserted with a copy of value at the head of its chain;
// -1 when key is present (the table is unchanged, the old value stays).
int hash_insert(hash_table *table, const char *key, const char *value);

// The value stored for key, or nullptr.  It belongs to the table and stays
// valid until key is deleted or joined to.
const char *hash_search(hash_table *table, const char *key);

// Removes key and its value when present.  Returns 0 in every case.
int hash_delkey(hash_table *table, const char *key);

// When key is present: appends sep and then text to its value and moves it
// to the head of its chain, the same table as hash_delkey followed by
// hash_insert of the joined value, without copying the value that is
// already there.  Otherwise: hash_insert of key with text as its value.
void hash_join(hash_table *table, const char *key, char sep, const char *text);

// The first node in walk order, or nullptr for an empty table.
hash_node *hash_first(hash_table *table);

// The node after the node of key in walk order, or nullptr at the end.  For
// a key that is not in the table: the head of the first non-empty bucket
// after the key's bucket, or nullptr.
hash_node *hash_next(hash_table *table, const char *key);

// The node after node in walk order, or nullptr at the end: hash_next
// without looking the key up again.
hash_node *hash_after(hash_table *table, const hash_node *node);

// The bucket of key, 0 to 996: h = (h * 256 + byte) mod 997 over its bytes
// (taken as unsigned), starting from 0.
unsigned hash_calc_key(const char *key);

// Releases the table and everything in it.  tripleidx never calls it (its
// tables live until it exits); tests and fuzz targets do.
void hash_destroy(hash_table *table);

#endif
