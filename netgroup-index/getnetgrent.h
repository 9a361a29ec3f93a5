// The group store and the expansion of a group into its triples.
//
// The store holds one record per input line, newest first; a name defined
// on several lines is looked up as its last definition.  A group's member
// text lists triples "(host,user,domain)" and names of other groups,
// separated by white space; expansion follows the names depth first, in
// place, and yields the flat list of triples.  A group that is already
// being expanded (a cycle in the nesting) is skipped where it recurs.
//
// The triples of one group at a time are handed out by netgr_start,
// netgr_next and netgr_end, whose state is one for the whole program.
//
// Out of memory ends the program with "ERROR: could not allocate enough
// memory! [getnetgrent.cc|LINE]" and exit status 1, LINE being that of the
// allocation.  Growing a triple list is the exception: see parse_triple.
#ifndef NETGROUP_INDEX_GETNETGRENT_H
#define NETGROUP_INDEX_GETNETGRENT_H

#include <stddef.h>
#include <stdint.h>

#include "growbuf.h"
#include "probe.h"

struct netgroup_entry {
  char *name;  // owned (in the record's allocation), may be empty
  size_t name_len;
  // members_len bytes, owned: in the record's allocation with a NUL after
  // them, or in the store's input (entry_add_in_place) without one.
  const char *members;
  size_t members_len;
  netgroup_entry *next;
  netgroup_entry *newer;  // the next record of the same name, or nullptr
  const void *mark;       // the caller's own, nullptr when a record is added
  uint64_t memo;          // its expansion, once kept (see netgr_walk_entry)
  uint64_t name_hash;     // probe_hash of the name
  uint32_t depth;         // its place on the path while it is expanded
  bool expanding;         // on the path of the expansion under way
  bool memo_done;         // memo holds its expansion
  bool shared;            // its name is defined on an earlier line too
};

struct netgr_texts;

struct netgroup_store {
  netgroup_entry *head = nullptr;
  probe_table names;  // the newest record of each name, by its name
  netgr_texts *records = nullptr;  // the blocks the records are carved from
  // The kept expansions' lists, and what a walk uses on its way.
  growbuf lists;
  size_t lists_used = 0;  // in 8-byte nodes
  growbuf pending;        // nodes gathered by the groups on the path
  size_t pending_used = 0;
  growbuf frames;  // the path
  growbuf replay;  // the lists being replayed
  bool walked = false;
};

// An absent field is null, never an empty text.
struct triple {
  char *host;
  char *user;
  char *domain;
};

struct triple_list {
  size_t capacity = 0;
  size_t count = 0;
  triple *items = nullptr;
  netgr_texts *texts = nullptr;  // where the field texts are kept
};

// Puts a record with copies of name and members at the head of the store.
void entry_add(netgroup_store *store, const char *name, const char *members);

// Puts a record at the head of the store with a copy of the name (nlen
// bytes) and the members_len bytes of member text at members, which are not
// copied: the caller keeps them until the store is released.
void entry_add_in_place(netgroup_store *store, const char *name, size_t nlen,
                        const char *members, size_t members_len);

// A hint that a record named by the len bytes at name is added or looked
// up next: the index slot it needs is fetched meanwhile.
void entry_prefetch(const netgroup_store *store, const char *name, size_t len);

// The newest record of e's name.  Fastest when called for the records
// from the head on, as the index is built.
netgroup_entry *entry_newest(netgroup_entry *e);

// Returns the newest record named by the len bytes at name; returns null
// when there is none.
netgroup_entry *entry_find_n(const netgroup_store *store, const char *name,
                             size_t len);

// Returns the member text of the newest record named name (its
// members_len bytes, NUL-terminated when entry_add made the record);
// returns null when there is none.
const char *entry_lookup(const netgroup_store *store, const char *name);

// Releases every record.  tripleidx keeps its store until it exits; tests
// and fuzz targets release theirs.
void entry_free_all(netgroup_store *store);

// Prepares the triples of group and rewinds: the next netgr_next delivers
// the first triple.  The group is expanded only when it is not the one
// already prepared.
void netgr_start(netgroup_store *store, const char *group);

// Returns 1 with the next triple's fields (absent ones null); returns 0
// when none is left, and on every later call.  The texts stay valid until
// netgr_end or a netgr_start with another group.
int netgr_next(const char **host, const char **user, const char **domain);

// Drops the prepared group and its triples, and rewinds.
void netgr_end();

// One field of a triple as it stands in a member text; len 0: absent.
struct netgr_field {
  const char *text;
  size_t len;
};

// Called with host, user and domain of each triple that a walk meets.
using netgr_emit = void (*)(void *ctx, const netgr_field *fields);

// Hands every triple of group, nested groups included, to emit, in the
// order of rev_expand_netgroupentry, without copying anything: the fields
// point into the stored member texts.
//
// A group's expansion is kept once it is complete, when it depends on
// nothing but itself: when no group it reaches reaches back to it or to a
// group above it (its cycle cuts are all its own).  It is then replayed
// wherever the group is met again, for no group on any path can occur in
// it.  So a walk costs its triples plus the text it reads, and a group is
// read at most twice: once as a record on its own, once where it is first
// nested.  Groups on a cycle with others are read wherever they are met.
// A record added after a walk drops every kept expansion.
void netgr_walk(netgroup_store *store, const char *group, netgr_emit emit,
                void *ctx);

// netgr_walk of the group that e, its newest record, defines; e may be
// null, and nothing is walked then.
void netgr_walk_entry(netgroup_store *store, netgroup_entry *e, netgr_emit emit,
                      void *ctx);

// Appends the triples of group, nested groups included, to list.  Unknown
// and empty names add nothing and raise no message; a '(' without a later
// ')' ends that group's text.
void rev_expand_netgroupentry(netgroup_store *store, const char *group,
                              triple_list *list);

// Given the text after a '(' and the position of its ')', appends one triple
// when there are two commas before the ')'.  When the items array cannot
// grow, the list is emptied and the triple dropped.
void parse_triple(char *start, char *close, triple_list *list);

// Releases every field text and the items array; the list is empty after.
void triple_list_free(triple_list *list);

#endif
