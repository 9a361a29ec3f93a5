// tripleidx: a netgroup file in, its reverse index out.  For every user
// (or, with -h, every host) that some group's triples name, together with
// the triple's domain, one line "KEY\tGROUP,GROUP,...\n".  Keys whose item
// begins with '*' (an absent item counts as "*") go to a second, wildcard
// table that is printed after the main one and lists each group once.
#ifndef NETGROUP_INDEX_TRIPLEIDX_H
#define NETGROUP_INDEX_TRIPLEIDX_H

#include <stdint.h>
#include <stdio.h>

#include "getnetgrent.h"
#include "hash.h"
#include "input.h"

enum tripleidx_field { TRIPLEIDX_USERS, TRIPLEIDX_HOSTS };

// A text built again for every triple, in a buffer that only grows.
struct tripleidx_text {
  char *text = nullptr;
  size_t size = 0;
};

// Texts carved from a chain of chunks.  For a group of buckets of the main
// table: their touches, oldest first, each the item's text with its length,
// the bucket, the number of the domain and where the group's name is; the
// table is made from them when it is printed.
struct tripleidx_chunk;
struct tripleidx_arena;
struct tripleidx_chain {
  tripleidx_chunk *first = nullptr;
  tripleidx_chunk *last = nullptr;
  char *pos = nullptr;  // the end of the records in last
  char *end = nullptr;  // the end of last
};

// Buckets whose touches share a chain: few chains are written to at once,
// so that their ends stay in the cache while the touches are spread.
enum {
  TRIPLEIDX_GROUP = 16,
  TRIPLEIDX_GROUPS = (HASH_BUCKETS + TRIPLEIDX_GROUP - 1) / TRIPLEIDX_GROUP
};

// What printing a group of buckets needs, kept from group to group.
struct tripleidx_scratch {
  struct record {
    const char *key;
    const char *name;
    uint32_t len;
    uint32_t name_len;
    uint32_t hash;  // hash_index_of the key
  };
  record *records = nullptr;  // a group's touches by bucket, oldest first
  uint32_t *next = nullptr;   // the key's next record, or UINT32_MAX
  uint32_t *head = nullptr;   // the key's first record
  uint32_t *slots = nullptr;  // key -> its newest record + 1; 0: free
  size_t size = 0;            // records that the arrays hold
  size_t slot_count = 0;
  tripleidx_text text;  // the group's key texts
};

// The domains of the main table's keys, each text once, by number.
struct tripleidx_domain_text {
  const char *text;  // a copy of its own
  size_t len;
  uint32_t hash;    // hash_index_of the text
  unsigned bucket;  // hash_calc_key_n of the text
  unsigned shift;   // hash_calc_shift of its length
};

struct tripleidx_domains {
  tripleidx_domain_text *list = nullptr;
  size_t count = 0, size = 0;
  uint32_t *slots = nullptr;  // text -> its number + 1; 0: free
  size_t mask = 0;            // slot count - 1, or 0 before the first
};

// A group listed under a wildcard key: the key's node and the newest
// record of the group's name.
struct tripleidx_listing {
  const hash_node *node;
  const netgroup_entry *group;  // nullptr: the slot is free
};

// A set of listings, open addressing with linear probing.
struct tripleidx_listings {
  tripleidx_listing *slots = nullptr;
  size_t mask = 0;  // slot count - 1
  size_t count = 0;
};

// What a run builds.  The program keeps it until it exits; tests and fuzz
// targets release theirs with tripleidx_release.
struct tripleidx_state {
  input_source input;  // the text that the store's records point into
  netgroup_store store;
  hash_table *wildcard = nullptr;
  // The names of the groups as they are processed, side by side; the
  // touches point into it.
  tripleidx_text names;
  size_t names_len = 0;
  tripleidx_domains domains;
  // The main table, as touches by group of buckets.  Every touch of a key
  // moves it to the head of its bucket and appends to its value, so a
  // bucket's order and values follow from its touches alone, and each
  // bucket is made on its own, in memory that stays in the cache.
  tripleidx_chain groups[TRIPLEIDX_GROUPS];
  tripleidx_scratch scratch;
  // Which group names are listed under which wildcard key: the repeat
  // check, without re-reading the value.
  tripleidx_listings listed;
  tripleidx_arena *arenas = nullptr;  // where every chunk is carved from
  tripleidx_text key;                 // a wildcard key
};

// Parses the command line (getopt_long; its diagnostics, the usage text and
// the banner go to stderr).  Returns true with *field set, and *file the
// one FILE operand or nullptr for standard input ("-" is standard input
// too), when the program goes on to index; false with *status the exit
// status (0 after --version or --help, 1 after a usage error, a second
// operand or no argument at all).
bool tripleidx_args(int argc, char **argv, tripleidx_field *field,
                    const char **file, int *status);

// Takes all of in into s->input and its lines into s->store (input_load,
// input_read).  Returns 0, or -1 with errno when reading fails.
int tripleidx_read(tripleidx_state *s, FILE *in);

// Creates both tables and fills them from every stored group, newest first.
// "Out of Memory.\n" and exit status 1 when a key text cannot be built.
void tripleidx_build(tripleidx_state *s, tripleidx_field field);

// Writes one "%s\t%s\n" line per key in walk order.  Returns 0, or -1 with
// errno when writing fails.
int tripleidx_print(FILE *out, hash_table *table);

// The same for the main table that tripleidx_build made; "Out of Memory.\n"
// and exit status 1 when a bucket cannot be made.
int tripleidx_print_main(FILE *out, tripleidx_state *s);

// Reads in (a file mapped, guarded by input_guard), builds and prints the
// index of it on out: the main table, then the wildcard table.  Nothing is
// printed unless the input was read whole and unchanged.  Returns the exit
// status: 0, or 1 after "PROG: read error: REASON", "PROG: input file
// changed while being read" or "PROG: write error: REASON" on stderr.
int tripleidx_index(tripleidx_state *s, tripleidx_field field, FILE *in,
                    FILE *out, const char *prog);

// tripleidx_index of the input that s->input holds already (input_load).
int tripleidx_index_loaded(tripleidx_state *s, tripleidx_field field,
                           FILE *out, const char *prog);

// The whole program: arguments, the FILE operand or in, tripleidx_index.
// Returns the exit status; a FILE that cannot be opened is "PROG: FILE:
// REASON" and 1.
int tripleidx_run(tripleidx_state *s, int argc, char **argv, FILE *in,
                  FILE *out);

void tripleidx_release(tripleidx_state *s);

#endif
