#include "getnetgrent.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>

#include "mem.h"

// The expansion's internal check stays in every build, release included.
#undef NDEBUG
#include <assert.h>

// The out-of-memory report for a member text's working copy names this
// fixed line rather than __LINE__, so that it reads the same in every
// build and every version of this file.
enum { NETGR_COPY_LINE = 171 };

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

void parse_triple(char *start, char *close, triple_list *list)
{
  char *comma1 = strchr(start, ',');
  if (comma1 == nullptr || comma1 >= close) return;
  *comma1 = '\0';
  char *comma2 = strchr(comma1 + 1, ',');
  if (comma2 == nullptr || comma2 >= close) return;
  *comma2 = '\0';
  *close = '\0';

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
  // Between start and close lies no NUL but the two just written: the
  // fields' lengths are their distances.
  list->items[list->count++] = netgr_triple(
      list, start, static_cast<size_t>(comma1 - start), comma1 + 1,
      static_cast<size_t>(comma2 - comma1 - 1), comma2 + 1,
      static_cast<size_t>(close - comma2 - 1));
}

// One group under expansion: its working copy and how far it has been read.
struct netgr_frame {
  netgroup_entry *entry;
  char *copy;
  char *start;    // the next item
  char *realend;  // the copy's terminating NUL
};

struct netgr_stack {
  netgr_frame *frames;
  size_t depth = 0;
  size_t size;
  netgr_frame first[16];  // most nestings fit here, without an allocation
};

static char *netgr_skip_space(char *p, char *end)
{
  while (p < end && netgr_space(*p)) p++;
  return p;
}

// Begins the expansion of the group name, unless it is empty, unknown, has
// nothing but white space, or is already being expanded further up.
static void netgr_enter(netgroup_store *store, netgr_stack *stack,
                        const char *name)
{
  if (*name == '\0') return;
  netgroup_entry *e = entry_find(store, name);
  if (e == nullptr || e->expanding) return;

  size_t len = e->members_len;
  char *copy = static_cast<char *>(mem_alloc(len + 1));
  if (copy == nullptr) netgr_nomem(NETGR_COPY_LINE);
  memcpy(copy, e->members, len + 1);
  char *realend = copy + len;
  char *start = netgr_skip_space(copy, realend);
  if (start == realend) {
    mem_free(copy);
    return;
  }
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
  stack->frames[stack->depth++] = {e, copy, start, realend};
}

// Takes the item at the frame's start and moves past it.  Returns the word
// to expand next, or nullptr after a triple or at the end of the group.
static const char *netgr_item(netgr_frame *f, triple_list *list)
{
  char *start = f->start;
  char *realend = f->realend;
  const char *word = nullptr;
  char *last;  // the item's last character

  if (*start == '(') {
    char *close = strchr(start, ')');
    if (close == nullptr) {
      f->start = realend;  // the rest of the group is not read
      return nullptr;
    }
    parse_triple(start + 1, close, list);
    last = close;
  } else {
    char *p = start;
    while (p < realend && !netgr_space(*p)) p++;
    word = start;
    if (p == realend) {
      f->start = realend;
      return word;
    }
    *p = '\0';
    last = p;
  }
  start = last + 1;
  if (start != realend) start = netgr_skip_space(start, realend);
  assert(start <= realend);
  f->start = start;
  return word;
}

void rev_expand_netgroupentry(netgroup_store *store, const char *group,
                              triple_list *list)
{
  // Nested groups are followed with a stack of our own rather than by
  // recursion, so that a deep nesting cannot overflow the process stack.
  netgr_stack stack;
  stack.frames = stack.first;
  stack.size = std::size(stack.first);
  netgr_enter(store, &stack, group);
  while (stack.depth > 0) {
    netgr_frame *f = &stack.frames[stack.depth - 1];
    if (f->start == f->realend) {
      f->entry->expanding = false;
      mem_free(f->copy);
      stack.depth--;
      continue;
    }
    // The word lies in the frame's copy, which outlives its expansion.
    if (const char *word = netgr_item(f, list))
      netgr_enter(store, &stack, word);
  }
  if (stack.frames != stack.first) mem_free(stack.frames);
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
