// A hash table of text keys and text values whose walk (hash_first, then
// hash_next with the key just visited) has a fixed order: buckets 0 to 996
// in ascending order, within a bucket from the most recently inserted key
// to the oldest.  tripleidx prints its index in that order, so the bucket
// count, hash_calc_key and the newest-first discipline are part of its
// output, not tuning knobs.
//
// The buckets are not kept as chains.  Keys are found through an open
// addressing index; every insertion or join appends the node to a touch
// log, and the walk order is made from that log when a walk begins, by
// the rule of order.h.  So a key's
// place costs nothing while the table is built, and a walk costs one pass.
// Key and value texts live in large blocks of the table's own.
//
// Out of memory ends the program: "Out of memory.\n" when the table itself
// cannot be made, "Out of Memory.\n" for anything a key adds or a walk
// needs; exit status 1.  A missing table, key or value is a programming
// error caught by assert().
#ifndef NETGROUP_INDEX_HASH_H
#define NETGROUP_INDEX_HASH_H

#include <stddef.h>
#include <stdint.h>

#include "growbuf.h"
#include "probe.h"

enum { HASH_BUCKETS = 997 };

struct hash_node {
  char *key;         // the table's copy; nullptr: the node is free
  char *value;       // the table's copy
  size_t key_len;    // strlen(key)
  size_t value_len;  // strlen(value)
  size_t value_cap;  // bytes that value may use, its NUL included
  size_t touched;    // the node's entry in the touch log
  uint32_t pos;      // its place in the walk; the next free node when free
  uint16_t bucket;   // hash_calc_key(key)
  bool value_own;    // value is an allocation of its own, not in a block
};

struct hash_block;
struct hash_touch;

struct hash_table {
  probe_table index;    // key -> node
  size_t keys;          // live nodes
  hash_node **nodes;    // node storage, in groups of HASH_NODE_GROUP
  size_t node_groups;   // pointers in nodes
  uint32_t node_count;  // nodes handed out so far, free ones included
  uint32_t free_node;   // the first free node + 1, or 0
  hash_block *block;    // the text block in use, its predecessors chained
  growbuf log;          // hash_touch: every insertion and join, oldest first
  size_t log_len;
  growbuf order;                   // the walk: node numbers; valid when !dirty
  size_t start[HASH_BUCKETS + 1];  // where each bucket begins in order
  bool dirty;
};

// A new table with every bucket empty.
hash_table *hash_create();

// Inserts key with a copy of value at the head of its bucket and returns
// 0; returns -1, and changes nothing, when key is present.
int hash_insert(hash_table *table, const char *key, const char *value);

// Returns the value stored for key; returns null when key is absent.  The
// table owns the value, which stays valid until key is deleted or joined
// to.
const char *hash_search(hash_table *table, const char *key);

// Removes key and its value when present.  Returns 0 in every case.
int hash_delkey(hash_table *table, const char *key);

// When key is present: appends sep and then text to its value and moves it
// to the head of its bucket, the same table as hash_delkey followed by
// hash_insert of the joined value, without copying the value that is
// already there.  Otherwise: hash_insert of key with text as its value.
void hash_join(hash_table *table, const char *key, char sep, const char *text);

// hash_join with the lengths known: key_len bytes of key, text_len of text.
// Returns the key's node.
hash_node *hash_join_n(hash_table *table, const char *key, size_t key_len,
                       char sep, const char *text, size_t text_len);

// hash_join_n of a key that is present, given its node.
hash_node *hash_join_at(hash_table *table, hash_node *node, char sep,
                        const char *text, size_t text_len);

// Returns the node of the key_len bytes at key; returns null when there is
// none.  A node stays where it is until its key is deleted.
hash_node *hash_find_n(hash_table *table, const char *key, size_t key_len);

// Returns the first node in walk order; returns null for an empty table.
// Nodes that a walk returns stay valid until the table changes.
hash_node *hash_first(hash_table *table);

// Returns the node after the node of key in walk order; returns null at
// the end.  For a key that is not in the table, returns the head of the
// first non-empty bucket after the key's bucket, or null.
hash_node *hash_next(hash_table *table, const char *key);

// Returns the node after node in walk order, or null at the end: hash_next
// without looking the key up again.
hash_node *hash_after(hash_table *table, const hash_node *node);

// The bucket of key, 0 to 996: h = (h * 256 + byte) mod 997 over its bytes
// (taken as unsigned), starting from 0.
unsigned hash_calc_key(const char *key);

// hash_calc_key of the len bytes at key.
unsigned hash_calc_key_n(const char *key, size_t len);

// 256^len mod 997: the factor of a key's bucket when len more bytes follow.
unsigned hash_calc_shift(size_t len);

// The bucket of a key made of a head whose bucket is head and a tail whose
// bucket is tail; shift is hash_calc_shift of the tail's length.
inline unsigned hash_calc_key_join(unsigned head, unsigned shift, unsigned tail)
{
  return (head * shift + tail) % HASH_BUCKETS;
}

// The bucket of a key that begins with bytes whose bucket is bucket and
// goes on with the len bytes at key: a key's bucket taken piece by piece.
unsigned hash_calc_key_more(unsigned bucket, const char *key, size_t len);

// Releases the table and everything in it.  tripleidx never calls it (its
// tables live until it exits); tests and fuzz targets do.
void hash_destroy(hash_table *table);

#endif
