#include "getnetgrent.h"

#include <string.h>

#include "mem.h"
#include "probe.h"

// The expansion's internal check stays in every build, release included.
#undef NDEBUG
#include <assert.h>

// The message names the line of the allocation that failed, so that a
// report tells which of the store's allocations it was (the rest of the
// program shares one message, mem_nomem).
[[noreturn]] static void netgr_nomem(int line)
{
  mem_die("ERROR: could not allocate enough memory! [%s|%d]\n",
          "getnetgrent.cc", line);
}

// White space of the POSIX locale, whatever locale the process is in.
static bool netgr_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Texts carved from blocks, a few allocations for many texts: the field
// texts of a triple list, and the records of the store.
struct netgr_texts {
  netgr_texts *prev;
  size_t size;
  size_t used;
  char text[];
};

// len bytes, aligned for a record, from the newest of the blocks at *head;
// a new block when it has no room, from first bytes on and doubling up to
// 8 MB: blocks that large get huge pages, and a million records then cost
// few misses of the address cache.
static char *netgr_carve(netgr_texts **head, size_t len, size_t first)
{
  len = (len + alignof(netgroup_entry) - 1) & ~(alignof(netgroup_entry) - 1);
  netgr_texts *b = *head;
  if (b == nullptr || b->size - b->used < len) {
    size_t size = b == nullptr ? first : b->size * 2;
    if (size > (1 << 23)) size = 1 << 23;
    if (size < len) size = len;
    netgr_texts *nb = static_cast<netgr_texts *>(mem_alloc(sizeof *nb + size));
    if (nb == nullptr) netgr_nomem(__LINE__);  // a record block
    // Mapped as they are written: the last block is rarely filled.
    if (size >= (1 << 21))
      mem_hugepages(nb, sizeof *nb + size);
    else if (size >= (1 << 16))
      mem_prefault(nb, sizeof *nb + size);
    nb->prev = b;
    nb->size = size;
    nb->used = 0;
    *head = b = nb;
  }
  char *p = b->text + b->used;
  b->used += len;
  return p;
}

static void netgr_free_texts(netgr_texts **head)
{
  while (netgr_texts *b = *head) {
    *head = b->prev;
    mem_free(b);
  }
}

// Puts the record e at the head of the store and makes it its name's
// newest.
// Forgets every kept expansion: a record added after a walk may change
// what a name stands for.
static void entry_forget_walks(netgroup_store *store)
{
  for (netgroup_entry *e = store->head; e != nullptr; e = e->next) {
    e->memo = 0;
    e->memo_done = false;
  }
  store->lists_used = 0;
  store->walked = false;
}

// Room in the index of the names for one more.  A larger index is made
// again from the records, which lie side by side, rather than from the
// old slots, whose records lie anywhere.
static void entry_reserve(netgroup_store *store)
{
  probe_table *t = &store->names;
  if (t->slots != nullptr && (t->count + 1) * 2 <= t->mask + 1) return;
  if (probe_reset(t, t->slots == nullptr ? 8 : t->mask + 1) != 0)
    netgr_nomem(__LINE__);  // the index of the names
  for (netgroup_entry *e = store->head; e != nullptr; e = e->next) {
    if (e->newer != nullptr) continue;
    probe_fill(t, probe_find(t, e->name_hash, [](uint64_t) { return false; }),
               probe_tagged(e, e->name_hash));
  }
}

static void entry_link(netgroup_store *store, netgroup_entry *e, size_t nlen)
{
  if (store->walked) entry_forget_walks(store);
  uint64_t h = probe_hash(e->name, nlen);
  entry_reserve(store);
  e->name_len = nlen;
  e->name_hash = h;
  e->expanding = false;
  e->memo_done = false;
  e->shared = false;
  e->memo = 0;
  e->depth = 0;
  e->newer = nullptr;
  e->mark = nullptr;
  e->next = store->head;
  store->head = e;
  uint64_t *slot = probe_find(&store->names, h, [e, h](uint64_t v) {
    const netgroup_entry *o = probe_untag<netgroup_entry>(v);
    return probe_tag_is(v, h) && o->name_len == e->name_len &&
           memcmp(o->name, e->name, e->name_len) == 0;
  });
  if (*slot == 0) {
    probe_fill(&store->names, slot, probe_tagged(e, h));
    return;
  }
  probe_untag<netgroup_entry>(*slot)->newer = e;
  e->shared = true;  // expanded once for each of its lines
  *slot = probe_tagged(e, h);
}

void entry_prefetch(const netgroup_store *store, const char *name, size_t len)
{
  if (store->names.slots == nullptr) return;
  __builtin_prefetch(
      &store->names.slots[probe_hash(name, len) & store->names.mask]);
}

void entry_add(netgroup_store *store, const char *name, const char *members)
{
  // The record and its two texts side by side in the store's blocks: a
  // file may hold a million groups.
  size_t nlen = strlen(name), mlen = strlen(members);
  netgroup_entry *e = reinterpret_cast<netgroup_entry *>(
      netgr_carve(&store->records, sizeof *e + nlen + mlen + 2, 4096));
  e->name = reinterpret_cast<char *>(e + 1);
  memcpy(e->name, name, nlen + 1);
  char *text = e->name + nlen + 1;
  memcpy(text, members, mlen + 1);
  e->members = text;
  e->members_len = mlen;
  entry_link(store, e, nlen);
}

void entry_add_in_place(netgroup_store *store, const char *name, size_t nlen,
                        const char *members, size_t members_len)
{
  netgroup_entry *e = reinterpret_cast<netgroup_entry *>(
      netgr_carve(&store->records, sizeof *e + nlen + 1, 4096));
  e->name = reinterpret_cast<char *>(e + 1);
  memcpy(e->name, name, nlen);
  e->name[nlen] = '\0';
  e->members = members;
  e->members_len = members_len;
  entry_link(store, e, nlen);
}

netgroup_entry *entry_newest(netgroup_entry *e)
{
  // Each record is then pointed at the newest: asked from the head on, a
  // record's newer one already is, and a name defined many times costs
  // two steps a record.
  netgroup_entry *n = e;
  while (n->newer != nullptr) n = n->newer;
  if (n != e) e->newer = n;
  return n;
}

netgroup_entry *entry_find_n(const netgroup_store *store, const char *name,
                             size_t len)
{
  if (store->names.count == 0) return nullptr;
  uint64_t h = probe_hash(name, len);
  uint64_t v = *probe_find(&store->names, h, [name, len, h](uint64_t v) {
    const netgroup_entry *o = probe_untag<netgroup_entry>(v);
    return probe_tag_is(v, h) && o->name_len == len &&
           memcmp(o->name, name, len) == 0;
  });
  return v != 0 ? probe_untag<netgroup_entry>(v) : nullptr;
}

static netgroup_entry *entry_find(const netgroup_store *store, const char *name)
{
  return entry_find_n(store, name, strlen(name));
}

const char *entry_lookup(const netgroup_store *store, const char *name)
{
  netgroup_entry *e = entry_find(store, name);
  return e != nullptr ? e->members : nullptr;
}

void entry_free_all(netgroup_store *store)
{
  store->head = nullptr;
  netgr_free_texts(&store->records);
  probe_release(&store->names);
  growbuf_release(&store->lists);
  growbuf_release(&store->pending);
  growbuf_release(&store->frames);
  growbuf_release(&store->replay);
  store->lists_used = store->pending_used = 0;
  store->walked = false;
}

void triple_list_free(triple_list *list)
{
  netgr_free_texts(&list->texts);
  mem_free(list->items);
  *list = triple_list{};
}

// Copies the three fields (hlen, ulen and dlen bytes), each ended by a
// NUL, into the list's texts; an empty field is absent.
static triple netgr_triple(triple_list *list, const char *host, size_t hlen,
                           const char *user, size_t ulen, const char *domain,
                           size_t dlen)
{
  triple t = {nullptr, nullptr, nullptr};
  if (hlen + ulen + dlen == 0) return t;
  char *p = netgr_carve(&list->texts, hlen + ulen + dlen + 3, 512);
  if (hlen != 0) {
    t.host = p;
    memcpy(p, host, hlen);
    p[hlen] = '\0';
    p += hlen + 1;
  }
  if (ulen != 0) {
    t.user = p;
    memcpy(p, user, ulen);
    p[ulen] = '\0';
    p += ulen + 1;
  }
  if (dlen != 0) {
    t.domain = p;
    memcpy(p, domain, dlen);
    p[dlen] = '\0';
  }
  return t;
}

// Reads a triple from start (after its '(') up to the first ')' before
// end: returns that ')', or nullptr when there is none.  Sets the fields
// when two commas lie before it, otherwise fields[0].text to nullptr.  A
// third comma belongs to the domain.
static const char *netgr_scan(const char *start, const char *end,
                              netgr_field *fields)
{
  fields[0].text = nullptr;
  const char *close = static_cast<const char *>(
      memchr(start, ')', static_cast<size_t>(end - start)));
  if (close == nullptr) return nullptr;
  const char *c1 = static_cast<const char *>(
      memchr(start, ',', static_cast<size_t>(close - start)));
  if (c1 == nullptr) return close;
  const char *c2 = static_cast<const char *>(
      memchr(c1 + 1, ',', static_cast<size_t>(close - c1 - 1)));
  if (c2 == nullptr) return close;
  fields[0] = {start, static_cast<size_t>(c1 - start)};
  fields[1] = {c1 + 1, static_cast<size_t>(c2 - c1 - 1)};
  fields[2] = {c2 + 1, static_cast<size_t>(close - c2 - 1)};
  return close;
}

// Appends a triple with copies of the fields; when the items array cannot
// grow, the list is emptied and the triple dropped.
static void netgr_list_add(triple_list *list, const netgr_field *f)
{
  if (list->capacity == 0) {
    list->items = static_cast<triple *>(mem_alloc(10 * sizeof(triple)));
    if (list->items != nullptr) list->capacity = 10;
  }
  if (list->count == list->capacity) {
    triple *items = static_cast<triple *>(
        mem_realloc(list->items, (list->count + 10) * sizeof(triple)));
    if (items == nullptr) {
      triple_list_free(list);
      return;
    }
    list->items = items;
    list->capacity += 10;
  }
  list->items[list->count++] = netgr_triple(
      list, f[0].text, f[0].len, f[1].text, f[1].len, f[2].text, f[2].len);
}

void parse_triple(char *start, char *close, triple_list *list)
{
  netgr_field fields[3];
  netgr_scan(start, close + 1, fields);
  if (fields[0].text != nullptr) netgr_list_add(list, fields);
}

// A group's expansion, kept once it is complete (a node): 0 when it has no
// triple; NETGR_LEAF with the text after the '(' of its one triple; or a
// list, 1 + its place in the store's lists, where its count comes first and
// then its nodes.  A list has two nodes at least, so replaying a node visits
// fewer lists than it hands out triples.
enum : uint64_t { NETGR_LEAF = uint64_t{1} << 63 };

// One group under expansion: how far its member text has been read, and
// what its expansion is made of so far.
struct netgr_frame {
  netgroup_entry *entry;
  const char *start;    // the next item
  const char *realend;  // the end of the text
  size_t pending;       // where its nodes begin in the store's pending
  // The shallowest group on the path that its expansion met and cut,
  // itself not counted; UINT32_MAX: none.  Below its own depth the
  // expansion depends on the path it was reached by; otherwise only on
  // itself, and is kept.
  uint32_t low;
  bool records;  // its nodes are gathered, to be kept
};

static const char *netgr_skip_space(const char *p, const char *end)
{
  while (p < end && netgr_space(*p)) p++;
  return p;
}

static void netgr_pend(netgroup_store *s, uint64_t node)
{
  if (s->pending_used == growbuf_items(&s->pending, sizeof node) &&
      growbuf_reserve_items(&s->pending, s->pending_used + 1, sizeof node,
                            256) != 0)
    netgr_nomem(__LINE__);  // the nodes gathered
  reinterpret_cast<uint64_t *>(s->pending.data)[s->pending_used++] = node;
}

// The nodes pending from start on, made one node.
static uint64_t netgr_collapse(netgroup_store *s, size_t start)
{
  const uint64_t *p = reinterpret_cast<const uint64_t *>(s->pending.data);
  size_t n = s->pending_used - start;
  if (n == 0) return 0;
  if (n == 1) return p[start];
  if (growbuf_reserve_items(&s->lists, s->lists_used + n + 1, sizeof *p,
                            1024) != 0)
    netgr_nomem(__LINE__);  // a kept list
  uint64_t *list = reinterpret_cast<uint64_t *>(s->lists.data) + s->lists_used;
  list[0] = n;
  memcpy(list + 1, p + start, n * sizeof *p);
  uint64_t node = s->lists_used + 1;
  s->lists_used += n + 1;
  return node;
}

// The fields of a kept triple, which has its ')' and its two commas.
static void netgr_leaf_fields(const char *start, netgr_field *fields)
{
  const char *close = static_cast<const char *>(rawmemchr(start, ')'));
  netgr_scan(start, close + 1, fields);
}

// Hands out every triple of a kept node, in order.
static void netgr_replay(netgroup_store *s, uint64_t node, netgr_emit emit,
                         void *ctx)
{
  netgr_field fields[3];
  if (node == 0) return;
  if (node & NETGR_LEAF) {
    netgr_leaf_fields(reinterpret_cast<const char *>(node & ~NETGR_LEAF),
                      fields);
    emit(ctx, fields);
    return;
  }
  // Lists nest as deep as the groups did: a stack of our own, of the
  // places in the lists still to be read and where each list ends.
  struct span {
    size_t at, end;
  };
  size_t depth = 0;
  auto push = [s, &depth](uint64_t list) {
    if (growbuf_reserve_items(&s->replay, depth + 1, sizeof(span), 64) != 0)
      netgr_nomem(__LINE__);  // a replay
    size_t at = static_cast<size_t>(list - 1);
    size_t n = reinterpret_cast<const uint64_t *>(s->lists.data)[at];
    reinterpret_cast<span *>(s->replay.data)[depth++] = {at + 1, at + 1 + n};
  };
  push(node);
  while (depth > 0) {
    span *top = reinterpret_cast<span *>(s->replay.data) + depth - 1;
    if (top->at == top->end) {
      depth--;
      continue;
    }
    uint64_t n = reinterpret_cast<const uint64_t *>(s->lists.data)[top->at++];
    if (n & NETGR_LEAF) {
      netgr_leaf_fields(reinterpret_cast<const char *>(n & ~NETGR_LEAF),
                        fields);
      emit(ctx, fields);
    } else {
      push(n);
    }
  }
}

// Begins the expansion of the record e, which is not on the path; one of
// nothing but white space is kept as empty at once.
static void netgr_push(netgroup_store *s, size_t *depth, netgroup_entry *e,
                       bool records)
{
  const char *realend = e->members + e->members_len;
  const char *start = netgr_skip_space(e->members, realend);
  if (start == realend) {
    e->memo = 0;
    e->memo_done = true;
    return;
  }
  if (growbuf_reserve_items(&s->frames, *depth + 1, sizeof(netgr_frame), 16) !=
      0)
    netgr_nomem(__LINE__);  // the path
  e->expanding = true;
  e->depth = static_cast<uint32_t>(*depth);
  reinterpret_cast<netgr_frame *>(s->frames.data)[(*depth)++] = {
      e, start, realend, s->pending_used, UINT32_MAX, records};
}

// Ends the expansion of the top frame: kept when it depends on nothing
// above it, its nodes handed to the frame below when that one gathers.
static void netgr_pop(netgroup_store *s, size_t *depth)
{
  netgr_frame *frames = reinterpret_cast<netgr_frame *>(s->frames.data);
  netgr_frame *f = &frames[--*depth];
  netgroup_entry *e = f->entry;
  e->expanding = false;
  netgr_frame *below = *depth > 0 ? &frames[*depth - 1] : nullptr;
  if (below != nullptr && f->low < below->low) below->low = f->low;
  if (f->records && (f->low == UINT32_MAX || f->low > e->depth)) {
    uint64_t node = netgr_collapse(s, f->pending);
    e->memo = node;
    e->memo_done = true;
    s->pending_used = f->pending;
    if (below != nullptr && below->records && node != 0) netgr_pend(s, node);
    return;
  }
  // Its nodes stay where they are, as part of the frame below.
  if (below == nullptr || !below->records)
    s->pending_used = below != nullptr ? below->pending : 0;
}

// Takes the item at the frame's start and moves past it: a triple goes to
// emit (and is gathered when the frame gathers); a word is returned (its
// length in *len) to be expanded next.  Returns nullptr after a triple or
// at the end of the group.  The stored text is only read: a word ends at
// white space, and a triple's fields are found between its '(' and the
// first ')' after it.
static const char *netgr_item(netgroup_store *s, netgr_frame *f, size_t *len,
                              netgr_emit emit, void *ctx)
{
  const char *start = f->start;
  const char *realend = f->realend;
  const char *word = nullptr;
  const char *last;  // the item's last character

  if (*start == '(') {
    netgr_field fields[3];
    const char *close = netgr_scan(start + 1, realend, fields);
    if (close == nullptr) {
      f->start = realend;  // the rest of the group is not read
      return nullptr;
    }
    if (fields[0].text != nullptr) {
      emit(ctx, fields);
      if (f->records)
        netgr_pend(s, reinterpret_cast<uintptr_t>(start + 1) | NETGR_LEAF);
    }
    last = close;
  } else {
    const char *p = start;
    while (p < realend && !netgr_space(*p)) p++;
    word = start;
    *len = static_cast<size_t>(p - start);
    if (p == realend) {
      f->start = realend;
      return word;
    }
    last = p;
  }
  start = last + 1;
  if (start != realend) start = netgr_skip_space(start, realend);
  assert(start <= realend);
  f->start = start;
  return word;
}

void netgr_walk_entry(netgroup_store *store, netgroup_entry *e, netgr_emit emit,
                      void *ctx)
{
  if (e == nullptr) return;
  store->walked = true;
  if (e->memo_done) {
    netgr_replay(store, e->memo, emit, ctx);
    return;
  }
  // Nested groups are followed with a stack of our own rather than by
  // recursion, so that a deep nesting cannot overflow the process stack.
  // A group is gathered to be kept when it is nested (met again, it is
  // replayed instead of read), or defined on several lines.
  size_t depth = 0;
  netgr_push(store, &depth, e, e->shared);
  while (depth > 0) {
    netgr_frame *f =
        reinterpret_cast<netgr_frame *>(store->frames.data) + depth - 1;
    if (f->start == f->realend) {
      netgr_pop(store, &depth);
      continue;
    }
    size_t len;
    const char *word = netgr_item(store, f, &len, emit, ctx);
    if (word == nullptr || len == 0) continue;
    netgroup_entry *x = entry_find_n(store, word, len);
    if (x == nullptr) continue;
    if (x->expanding) {
      // A cycle: cut here.
      if (x != f->entry && x->depth < f->low) f->low = x->depth;
      continue;
    }
    if (x->memo_done) {
      netgr_replay(store, x->memo, emit, ctx);
      if (f->records && x->memo != 0) netgr_pend(store, x->memo);
      continue;
    }
    netgr_push(store, &depth, x, true);
  }
  store->pending_used = 0;
}

void netgr_walk(netgroup_store *store, const char *group, netgr_emit emit,
                void *ctx)
{
  if (*group == '\0') return;
  netgr_walk_entry(store, entry_find(store, group), emit, ctx);
}

static void netgr_collect(void *list, const netgr_field *fields)
{
  netgr_list_add(static_cast<triple_list *>(list), fields);
}

void rev_expand_netgroupentry(netgroup_store *store, const char *group,
                              triple_list *list)
{
  netgr_walk(store, group, netgr_collect, list);
}

// The iteration over one group's triples.
static struct {
  char *group;  // the prepared group, or nullptr
  triple_list list;
  bool rewound = true;
  size_t position;
} netgr;

void netgr_end()
{
  mem_free(netgr.group);
  netgr.group = nullptr;
  triple_list_free(&netgr.list);
  netgr.rewound = true;
}

void netgr_start(netgroup_store *store, const char *group)
{
  if (netgr.group == nullptr || strcmp(netgr.group, group) != 0) {
    netgr_end();
    netgr.group = mem_strdup(group);
    if (netgr.group == nullptr) netgr_nomem(__LINE__);  // the group's name
    rev_expand_netgroupentry(store, netgr.group, &netgr.list);
  }
  netgr.rewound = true;
}

int netgr_next(const char **host, const char **user, const char **domain)
{
  if (netgr.rewound) {
    netgr.rewound = false;
    netgr.position = 0;
  } else if (netgr.position < netgr.list.count) {
    netgr.position++;
  }
  if (netgr.position >= netgr.list.count) return 0;
  const triple &t = netgr.list.items[netgr.position];
  *host = t.host;
  *user = t.user;
  *domain = t.domain;
  return 1;
}
