#include "getnetgrent.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>

#include "mem.h"

// The expansion's internal check stays in every build, release included.
#undef NDEBUG
#include <assert.h>

[[noreturn]] static void netgr_nomem(int line)
{
  fprintf(stderr, "ERROR: could not allocate enough memory! [%s|%d]\n",
          "getnetgrent.cc", line);
  exit(1);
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
// 1 MB.
static char *netgr_carve(netgr_texts **head, size_t len, size_t first)
{
  len = (len + alignof(netgroup_entry) - 1) & ~(alignof(netgroup_entry) - 1);
  netgr_texts *b = *head;
  if (b == nullptr || b->size - b->used < len) {
    size_t size = b == nullptr ? first : b->size * 2;
    if (size > (1 << 20)) size = 1 << 20;
    if (size < len) size = len;
    netgr_texts *nb = static_cast<netgr_texts *>(mem_alloc(sizeof *nb + size));
    if (nb == nullptr) netgr_nomem(__LINE__);
    if (size >= (1 << 16)) mem_prefault(nb, sizeof *nb + size);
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
static void entry_link(netgroup_store *store, netgroup_entry *e)
{
  e->expanding = false;
  e->newer = nullptr;
  e->mark = nullptr;
  e->next = store->head;
  store->head = e;
  str_slot *slot = str_index_place(&store->names, e->name);
  if (slot == nullptr) netgr_nomem(__LINE__);
  if (slot->key == nullptr) {
    str_index_fill(&store->names, slot, e->name, e);
    return;
  }
  static_cast<netgroup_entry *>(slot->item)->newer = e;
  slot->key = e->name;
  slot->item = e;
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
  entry_link(store, e);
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
  entry_link(store, e);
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

static netgroup_entry *entry_find(const netgroup_store *store, const char *name)
{
  return static_cast<netgroup_entry *>(str_index_find(&store->names, name));
}

netgroup_entry *entry_find_n(const netgroup_store *store, const char *name,
                             size_t len)
{
  return static_cast<netgroup_entry *>(
      str_index_find_n(&store->names, name, len));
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
  str_index_release(&store->names);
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

// One group under expansion: how far its member text has been read.
struct netgr_frame {
  netgroup_entry *entry;
  const char *start;    // the next item
  const char *realend;  // the text's terminating NUL
};

struct netgr_stack {
  netgr_frame *frames;
  size_t depth = 0;
  size_t size;
  netgr_frame first[16];  // most nestings fit here, without an allocation
};

static const char *netgr_skip_space(const char *p, const char *end)
{
  while (p < end && netgr_space(*p)) p++;
  return p;
}

// Begins the expansion of the record e, unless there is none, it has
// nothing but white space, or it is already being expanded further up.
static void netgr_push(netgr_stack *stack, netgroup_entry *e)
{
  if (e == nullptr || e->expanding) return;
  const char *realend = e->members + e->members_len;
  const char *start = netgr_skip_space(e->members, realend);
  if (start == realend) return;
  if (stack->depth == stack->size) {
    size_t size = stack->size * 2;
    bool first = stack->frames == stack->first;
    netgr_frame *frames = static_cast<netgr_frame *>(
        mem_realloc(first ? nullptr : stack->frames, size * sizeof *frames));
    if (frames == nullptr) netgr_nomem(__LINE__);
    if (first) memcpy(frames, stack->first, sizeof stack->first);
    stack->frames = frames;
    stack->size = size;
  }
  e->expanding = true;
  stack->frames[stack->depth++] = {e, start, realend};
}

// Takes the item at the frame's start and moves past it: a triple goes to
// emit; a word is returned (its length in *len) to be expanded next.
// Returns nullptr after a triple or at the end of the group.  The stored
// text is only read: a word ends at white space, and a triple's fields
// are found between its '(' and the first ')' after it.
static const char *netgr_item(netgr_frame *f, size_t *len, netgr_emit emit,
                              void *ctx)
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
    if (fields[0].text != nullptr) emit(ctx, fields);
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
  // Nested groups are followed with a stack of our own rather than by
  // recursion, so that a deep nesting cannot overflow the process stack.
  netgr_stack stack;
  stack.frames = stack.first;
  stack.size = std::size(stack.first);
  netgr_push(&stack, e);
  while (stack.depth > 0) {
    netgr_frame *f = &stack.frames[stack.depth - 1];
    if (f->start == f->realend) {
      f->entry->expanding = false;
      stack.depth--;
      continue;
    }
    size_t len;
    const char *word = netgr_item(f, &len, emit, ctx);
    if (word != nullptr && len != 0)
      netgr_push(&stack, entry_find_n(store, word, len));
  }
  if (stack.frames != stack.first) mem_free(stack.frames);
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
    if (netgr.group == nullptr) netgr_nomem(__LINE__);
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
