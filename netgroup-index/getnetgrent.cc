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

void entry_add(netgroup_store *store, const char *name, const char *members)
{
  // The record and its two texts side by side in the store's blocks: a
  // file may hold a million groups.
  size_t nlen = strlen(name), mlen = strlen(members);
  netgroup_entry *e = reinterpret_cast<netgroup_entry *>(
      netgr_carve(&store->records, sizeof *e + nlen + mlen + 2, 4096));
  e->name = reinterpret_cast<char *>(e + 1);
  memcpy(e->name, name, nlen + 1);
  e->members = e->name + nlen + 1;
  memcpy(e->members, members, mlen + 1);
  e->members_len = mlen;
  e->expanding = false;
  e->next = store->head;
  store->head = e;
  if (str_index_put(&store->names, e->name, e) != 0) netgr_nomem(__LINE__);
}

char *entry_input(netgroup_store *store, size_t size)
{
  char *input = static_cast<char *>(mem_realloc(store->input, size));
  if (input == nullptr) netgr_nomem(__LINE__);
  store->input = input;
  return input;
}

void entry_add_in_place(netgroup_store *store, char *name, char *members,
                        size_t members_len)
{
  netgroup_entry *e = reinterpret_cast<netgroup_entry *>(
      netgr_carve(&store->records, sizeof *e, 4096));
  e->name = name;
  e->members = members;
  e->members_len = members_len;
  e->expanding = false;
  e->next = store->head;
  store->head = e;
  if (str_index_put(&store->names, e->name, e) != 0) netgr_nomem(__LINE__);
}

static netgroup_entry *entry_find(const netgroup_store *store, const char *name)
{
  return static_cast<netgroup_entry *>(str_index_find(&store->names, name));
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
  mem_free(store->input);
  store->input = nullptr;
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

// The fields of the triple from start (after the '(') to close (its ')'):
// false unless two commas lie before close.  A third comma belongs to the
// domain.
static bool netgr_split(const char *start, const char *close,
                        netgr_field *fields)
{
  size_t len = static_cast<size_t>(close - start);
  const char *comma1 = static_cast<const char *>(memchr(start, ',', len));
  if (comma1 == nullptr) return false;
  const char *comma2 = static_cast<const char *>(
      memchr(comma1 + 1, ',', static_cast<size_t>(close - comma1 - 1)));
  if (comma2 == nullptr) return false;
  fields[0] = {start, static_cast<size_t>(comma1 - start)};
  fields[1] = {comma1 + 1, static_cast<size_t>(comma2 - comma1 - 1)};
  fields[2] = {comma2 + 1, static_cast<size_t>(close - comma2 - 1)};
  return true;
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
  list->items[list->count++] = netgr_triple(list, f[0].text, f[0].len,
                                            f[1].text, f[1].len, f[2].text,
                                            f[2].len);
}

void parse_triple(char *start, char *close, triple_list *list)
{
  netgr_field fields[3];
  if (netgr_split(start, close, fields)) netgr_list_add(list, fields);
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

// Begins the expansion of the group named by the len bytes at name, unless
// the name is empty or unknown, the group has nothing but white space, or
// is already being expanded further up.
static void netgr_enter(netgroup_store *store, netgr_stack *stack,
                        const char *name, size_t len)
{
  if (len == 0) return;
  netgroup_entry *e = static_cast<netgroup_entry *>(
      str_index_find_n(&store->names, name, len));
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
    const char *close = static_cast<const char *>(
        memchr(start, ')', static_cast<size_t>(realend - start)));
    if (close == nullptr) {
      f->start = realend;  // the rest of the group is not read
      return nullptr;
    }
    netgr_field fields[3];
    if (netgr_split(start + 1, close, fields)) emit(ctx, fields);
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

void netgr_walk(netgroup_store *store, const char *group, netgr_emit emit,
                void *ctx)
{
  // Nested groups are followed with a stack of our own rather than by
  // recursion, so that a deep nesting cannot overflow the process stack.
  netgr_stack stack;
  stack.frames = stack.first;
  stack.size = std::size(stack.first);
  netgr_enter(store, &stack, group, strlen(group));
  while (stack.depth > 0) {
    netgr_frame *f = &stack.frames[stack.depth - 1];
    if (f->start == f->realend) {
      f->entry->expanding = false;
      stack.depth--;
      continue;
    }
    size_t len;
    if (const char *word = netgr_item(f, &len, emit, ctx))
      netgr_enter(store, &stack, word, len);
  }
  if (stack.frames != stack.first) mem_free(stack.frames);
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
