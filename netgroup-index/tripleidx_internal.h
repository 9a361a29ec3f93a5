// The layout of a run's state, and the steps of tripleidx_index, for the
// tests and for the units that make up the program.
#ifndef NETGROUP_INDEX_TRIPLEIDX_INTERNAL_H
#define NETGROUP_INDEX_TRIPLEIDX_INTERNAL_H

#include <stdint.h>

#include "arena.h"
#include "getnetgrent.h"
#include "growbuf.h"
#include "hash.h"
#include "input.h"
#include "printer.h"
#include "probe.h"
#include "tripleidx.h"

// Buckets whose touches share a chain: few chains are written to at once,
// so that their ends stay in the cache while the touches are spread.
enum {
  TRIPLEIDX_GROUP = 16,
  TRIPLEIDX_GROUPS = (HASH_BUCKETS + TRIPLEIDX_GROUP - 1) / TRIPLEIDX_GROUP
};

// The domains of the main table's keys, each text once, by number.
struct tripleidx_domain_text {
  const char *text;  // a copy of its own, with PRINTER_SLACK bytes after it
  size_t len;
  unsigned bucket;  // hash_calc_key_n of the text
  unsigned shift;   // hash_calc_shift of its length
};

struct tripleidx_domains {
  growbuf list;  // tripleidx_domain_text, by number
  size_t count = 0;
  probe_table index;  // the text's hash beside its number + 1
};

// A group listed under a wildcard key: the key's node and the newest
// record of the group's name.
struct tripleidx_listing {
  const hash_node *node;
  const netgroup_entry *group;
};

// The set of listings beyond the first of each group (see tripleidx_note).
struct tripleidx_listings {
  growbuf list;  // tripleidx_listing, in the order they were noted
  size_t count = 0;
  probe_table index;  // a listing's number + 1, and bits of its hash
};

struct tripleidx_state {
  input_source input;  // the text that the store's records point into
  netgroup_store store;
  hash_table *wildcard = nullptr;
  // The names of the groups as they are processed, side by side; the
  // touches point into it.
  growbuf names;
  size_t names_len = 0;
  tripleidx_domains domains;
  // The main table, as touches by group of buckets.  Every touch of a key
  // moves it to the head of its bucket and appends to its value, so a
  // bucket's order and values follow from its touches alone, and each
  // bucket is made on its own, in memory that stays in the cache.
  arena touches;
  arena_chain groups[TRIPLEIDX_GROUPS];
  size_t bucket_touches[TRIPLEIDX_GROUPS * TRIPLEIDX_GROUP] = {};
  // What printing a group of buckets needs, kept from group to group.
  growbuf records;  // printer_touch: a group's touches by bucket
  growbuf keys;     // their key texts
  printer_scratch scratch;
  // Which group names are listed under which wildcard key: the repeat
  // check, without re-reading the value.
  tripleidx_listings listed;
  growbuf key;  // a wildcard key
};

// input_load and input_read of in; 0, or -1 with errno when reading fails.
int tripleidx_read(tripleidx_state *s, FILE *in);

// Creates the wildcard table and fills both tables from every stored
// group, newest first.  "Out of Memory.\n" and exit status 1 when a key
// or a touch cannot be kept.
void tripleidx_build(tripleidx_state *s, tripleidx_field field);

// Writes the main table that tripleidx_build made.  Returns 0, or -1 with
// errno when writing fails; "Out of Memory.\n" and exit status 1 when a
// bucket cannot be made.
int tripleidx_print_main(FILE *out, tripleidx_state *s);

// tripleidx_index of the input that s->input holds already (input_load).
int tripleidx_index_loaded(tripleidx_state *s, tripleidx_field field, FILE *out,
                           const char *prog);

#endif
