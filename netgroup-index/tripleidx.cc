#include "tripleidx.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "mem.h"

static const char tripleidx_version[] = "1.3.7";

// The key texts are table input: their failure reads like the table's own.
[[noreturn]] static void tripleidx_nomem()
{
  fputs("Out of Memory.\n", stderr);
  exit(1);
}

// The buffers that print copies between keep this many bytes of room
// after any text in them, so that a short text is copied in two moves of
// eight bytes rather than by a call.
enum : size_t { TRIPLEIDX_SLACK = 16, TRIPLEIDX_OUT = 1 << 16 };

// Copies len bytes; src and dst have TRIPLEIDX_SLACK bytes of room from
// their start on, and the bytes of dst after len are free.
static inline void tripleidx_copy(char *dst, const char *src, size_t len)
{
  if (len <= TRIPLEIDX_SLACK) {
    char t[TRIPLEIDX_SLACK];
    memcpy(t, src, sizeof t);
    memcpy(dst, t, sizeof t);
    return;
  }
  memcpy(dst, src, len);
}

static void tripleidx_usage()
{
  fputs("usage: tripleidx -u|-h\n", stderr);
  fputs("       tripleidx --version\n", stderr);
}

bool tripleidx_args(int argc, char **argv, tripleidx_field *field,
                    const char **file, int *status)
{
  enum { OPT_VERSION = 256, OPT_HELP };
  static const option longopts[] = {
      {"users", no_argument, nullptr, 'u'},
      {"hosts", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, OPT_VERSION},
      {"help", no_argument, nullptr, OPT_HELP},
      {"usage", no_argument, nullptr, OPT_HELP},
      {nullptr, 0, nullptr, 0},
  };

  if (argc < 2) {
    tripleidx_usage();
    *status = 1;
    return false;
  }
  *field = TRIPLEIDX_USERS;
  optind = 0;  // a fresh scan, also when called again in one process
  int c;
  while ((c = getopt_long(argc, argv, "uh", longopts, nullptr)) != -1) {
    switch (c) {
      case 'u':
        *field = TRIPLEIDX_USERS;
        break;
      case 'h':
        *field = TRIPLEIDX_HOSTS;
        break;
      case OPT_VERSION:
        fprintf(stderr, "tripleidx - Quellar YP Server version %s\n",
                tripleidx_version);
        *status = 0;
        return false;
      case OPT_HELP:
        tripleidx_usage();
        *status = 0;
        return false;
      default:
        tripleidx_usage();
        *status = 1;
        return false;
    }
  }
  *file = nullptr;
  if (optind < argc) {
    if (optind + 1 < argc) {
      fprintf(stderr, "%s: extra operand: %s\n", argv[0], argv[optind + 1]);
      tripleidx_usage();
      *status = 1;
      return false;
    }
    if (strcmp(argv[optind], "-") != 0) *file = argv[optind];
  }
  return true;
}

int tripleidx_read(tripleidx_state *s, FILE *in)
{
  if (input_load(&s->input, in) != 0) return -1;
  input_read(s->input.text, &s->store);
  return 0;
}

// Sets the text of t to the alen bytes of a, then sep, then the blen bytes
// of b, and a NUL.  Returns the length of what it wrote.
static size_t tripleidx_join(tripleidx_text *t, const char *a, size_t alen,
                             const char *sep, const char *b, size_t blen)
{
  size_t seplen = strlen(sep);
  size_t need = alen + seplen + blen + 1;
  if (need > t->size) {
    char *text = static_cast<char *>(mem_realloc(t->text, need * 2));
    if (text == nullptr) tripleidx_nomem();
    t->text = text;
    t->size = need * 2;
  }
  char *p = t->text;
  memcpy(p, a, alen);
  memcpy(p + alen, sep, seplen);
  memcpy(p + alen + seplen, b, blen);
  p[alen + seplen + blen] = '\0';
  return alen + seplen + blen;
}

// What the build's walk of one group needs for each triple.
struct tripleidx_walk {
  tripleidx_state *s;
  tripleidx_field field;
  const char *name;
  size_t name_len;
  netgroup_entry *group;  // the newest record of the name
  bool comma;                   // the name holds a ','
  // The domain met last and its number: most triples of a file share
  // their domain, which is then looked up once.
  const char *domain;
  size_t domain_len;
  uint32_t domain_id;
  uint32_t name_at;  // where the name is in the state's names
  hash_node *wild;   // the wildcard key met last, or nullptr
};

static size_t tripleidx_listing_home(const hash_node *node,
                                     const netgroup_entry *group)
{
  // Records lie at multiples of their size: their low bits say nothing
  // until mixed into the high ones and back.
  uint64_t h = reinterpret_cast<uintptr_t>(node) ^
               reinterpret_cast<uintptr_t>(group) * 0x9e3779b97f4a7c15ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

// The slot of the pair: its own, or the free one where it belongs.
static tripleidx_listing *tripleidx_listing_slot(const tripleidx_listings *l,
                                                 const hash_node *node,
                                                 const netgroup_entry *group)
{
  for (size_t i = tripleidx_listing_home(node, group) & l->mask;;
       i = (i + 1) & l->mask) {
    tripleidx_listing *x = &l->slots[i];
    if (x->group == nullptr || (x->node == node && x->group == group)) return x;
  }
}

// Records that group is listed under the wildcard key of node.  The first
// such key is its record's mark: most names are listed under one.  The
// others go to the set.
static void tripleidx_note(tripleidx_listings *l, const hash_node *node,
                           netgroup_entry *group)
{
  if (group->mark == nullptr) group->mark = node;
  if (group->mark == node) return;
  // At most half full, so that probe runs stay short.
  if (l->slots == nullptr || (l->count + 1) * 2 > l->mask + 1) {
    size_t size = l->slots == nullptr ? 64 : (l->mask + 1) * 2;
    tripleidx_listing *slots =
        static_cast<tripleidx_listing *>(mem_alloc(size * sizeof *slots));
    if (slots == nullptr) tripleidx_nomem();
    if (size * sizeof *slots >= (1 << 20))
      mem_prefault(slots, size * sizeof *slots);
    for (size_t i = 0; i < size; i++) slots[i] = {nullptr, nullptr};
    tripleidx_listings old = *l;
    l->slots = slots;
    l->mask = size - 1;
    for (size_t i = 0; old.slots != nullptr && i <= old.mask; i++)
      if (old.slots[i].group != nullptr)
        *tripleidx_listing_slot(l, old.slots[i].node, old.slots[i].group) =
            old.slots[i];
    mem_free(old.slots);
  }
  tripleidx_listing *x = tripleidx_listing_slot(l, node, group);
  if (x->group != nullptr) return;
  *x = {node, group};
  l->count++;
}

// Whether the group is already listed under the wildcard key of node:
// equal to one of the comma-separated parts of the names listed there.  A
// name with a comma never equals a part.  Only the parts that are some
// group's name are recorded, each as the newest record of that name: no
// other part can equal a group that is asked for.
static bool tripleidx_listed(const tripleidx_walk *w, const hash_node *node)
{
  const tripleidx_listings *l = &w->s->listed;
  if (w->comma || w->group->mark == nullptr) return false;
  if (w->group->mark == node) return true;
  return l->slots != nullptr &&
         tripleidx_listing_slot(l, node, w->group)->group != nullptr;
}

// Records the parts of the walk's group name as listed under node.
static void tripleidx_list(const tripleidx_walk *w, const hash_node *node)
{
  tripleidx_state *s = w->s;
  if (!w->comma) {
    tripleidx_note(&s->listed, node, w->group);
    return;
  }
  for (const char *part = w->name;; part++) {
    size_t len = strcspn(part, ",");
    if (netgroup_entry *e = entry_find_n(&s->store, part, len))
      tripleidx_note(&s->listed, node, e);
    part += len;
    if (*part == '\0') return;
  }
}

// A chunk of a bucket's records.  Records do not straddle chunks.
struct tripleidx_chunk {
  tripleidx_chunk *next;
  size_t size;
  size_t used;
  char data[];
};

// Small chunks: the touches spread evenly over the groups, and what the
// last chunk of each of them leaves unused is lost.
enum : size_t { TRIPLEIDX_CHUNK_MIN = 512, TRIPLEIDX_CHUNK_MAX = 4096 };
// A touch's record: this head, then the item's text.
struct [[gnu::packed]] tripleidx_record_head {
  uint16_t item_len;
  uint16_t name_len;
  uint16_t bucket;
  uint32_t domain;   // its number
  uint32_t name_at;  // where the group's name is in the names
};
enum { TRIPLEIDX_RECORD_HEAD = sizeof(tripleidx_record_head) };

// Memory that chunks are carved from.  Few large blocks, whose pages are
// mapped in one go: a million touches fill tens of megabytes, and a fault
// for each page on the way would cost more than the writing.
struct tripleidx_arena {
  tripleidx_arena *prev;
  size_t size;
  size_t used;
  size_t mapped;  // bytes from data on whose pages are mapped
  alignas(tripleidx_chunk) char data[];
};

enum : size_t {
  TRIPLEIDX_ARENA_MIN = 1 << 16,
  TRIPLEIDX_ARENA_MAX = 1 << 23,
  TRIPLEIDX_ARENA_STEP = 1 << 20
};

static tripleidx_chunk *tripleidx_new_chunk(tripleidx_state *s, size_t size)
{
  size_t len = (sizeof(tripleidx_chunk) + size + alignof(tripleidx_chunk) - 1) &
               ~(alignof(tripleidx_chunk) - 1);
  tripleidx_arena *a = s->arenas;
  if (a == nullptr || a->size - a->used < len) {
    // Doubling: a small file touches little memory.
    size_t asize = a == nullptr ? TRIPLEIDX_ARENA_MIN : a->size * 2;
    if (asize > TRIPLEIDX_ARENA_MAX) asize = TRIPLEIDX_ARENA_MAX;
    if (asize < len) asize = len;
    tripleidx_arena *na = static_cast<tripleidx_arena *>(
        mem_alloc(sizeof *na + asize + TRIPLEIDX_SLACK));
    if (na == nullptr) tripleidx_nomem();
    na->prev = a;
    na->size = asize;
    na->used = 0;
    na->mapped = 0;
    s->arenas = a = na;
  }
  tripleidx_chunk *c = reinterpret_cast<tripleidx_chunk *>(a->data + a->used);
  a->used += len;
  // Mapped ahead of use a megabyte at a time, not all at once: the last
  // arena is rarely filled.
  while (a->mapped < a->used) {
    size_t step = a->size - a->mapped < TRIPLEIDX_ARENA_STEP
                      ? a->size - a->mapped
                      : TRIPLEIDX_ARENA_STEP;
    if (a->size >= TRIPLEIDX_ARENA_STEP)
      mem_prefault(a->data + a->mapped, step);
    a->mapped += step;
  }
  c->next = nullptr;
  c->size = size;
  c->used = 0;
  return c;
}

// Room for len bytes at the end of the chain's records.  The chain keeps
// where its records end: a touch then reads no chunk's head.
static char *tripleidx_room(tripleidx_state *s, tripleidx_chain *b, size_t len)
{
  if (static_cast<size_t>(b->end - b->pos) < len) {
    tripleidx_chunk *c = b->last;
    // Doubling from a small chunk: a small file touches little memory.
    size_t size = c == nullptr ? TRIPLEIDX_CHUNK_MIN : c->size * 2;
    if (size > TRIPLEIDX_CHUNK_MAX) size = TRIPLEIDX_CHUNK_MAX;
    if (size < len) size = len;
    tripleidx_chunk *nc = tripleidx_new_chunk(s, size);
    if (c == nullptr) {
      b->first = nc;
    } else {
      c->used = static_cast<size_t>(b->pos - c->data);
      c->next = nc;
    }
    b->last = nc;
    b->pos = nc->data;
    b->end = nc->data + size;
  }
  char *p = b->pos;
  b->pos += len;
  return p;
}

// Grows an array of count items of size bytes to hold at least need.
static void *tripleidx_grow(void *items, size_t *count, size_t need,
                            size_t size)
{
  if (need <= *count) return items;
  size_t n = *count == 0 ? 64 : *count;
  while (n < need) n *= 2;
  void *p = mem_realloc(items, n * size);
  if (p == nullptr) tripleidx_nomem();
  *count = n;
  return p;
}

// The number of the domain text: the same for the same text.  Most
// triples of a file share their domain, so the last one is tried first.
static uint32_t tripleidx_domain(tripleidx_walk *w, const netgr_field &d)
{
  tripleidx_domains *ds = &w->s->domains;
  // The same text is most often the very same bytes: a triple replayed.
  if (d.len == w->domain_len &&
      (d.text == w->domain || memcmp(d.text, w->domain, d.len) == 0))
    return w->domain_id;
  uint32_t h = hash_index_of(d.text, d.len);
  if ((ds->count + 1) * 2 > ds->mask + 1) {
    // Grown at half full; the slots are made again from the list.
    size_t size = ds->mask == 0 ? 64 : (ds->mask + 1) * 2;
    uint32_t *slots = static_cast<uint32_t *>(mem_alloc(size * sizeof *slots));
    if (slots == nullptr) tripleidx_nomem();
    memset(slots, 0, size * sizeof *slots);
    for (uint32_t id = 0; id < ds->count; id++) {
      size_t j = ds->list[id].hash & (size - 1);
      while (slots[j] != 0) j = (j + 1) & (size - 1);
      slots[j] = id + 1;
    }
    mem_free(ds->slots);
    ds->slots = slots;
    ds->mask = size - 1;
  }
  size_t j = h & ds->mask;
  for (; ds->slots[j] != 0; j = (j + 1) & ds->mask) {
    const tripleidx_domain_text &t = ds->list[ds->slots[j] - 1];
    if (t.hash == h && t.len == d.len && memcmp(t.text, d.text, d.len) == 0)
      break;
  }
  if (ds->slots[j] == 0) {
    if (ds->count == ds->size) {
      size_t size = ds->size;
      ds->list = static_cast<tripleidx_domain_text *>(
          tripleidx_grow(ds->list, &size, ds->count + 1, sizeof *ds->list));
      ds->size = size;
    }
    // A copy of its own, with the slack that tripleidx_copy reads.
    char *text = static_cast<char *>(mem_alloc(d.len + TRIPLEIDX_SLACK));
    if (text == nullptr) tripleidx_nomem();
    memcpy(text, d.text, d.len);
    ds->list[ds->count] = {text, d.len, h, hash_calc_key_n(d.text, d.len),
                           hash_calc_shift(d.len)};
    ds->slots[j] = ++ds->count;
  }
  w->domain = d.text;
  w->domain_len = d.len;
  w->domain_id = ds->slots[j] - 1;
  return w->domain_id;
}

// Appends the touch of the key item "." domain by the walk's group to the
// key's bucket: the item's text, the domain's number and where the group's
// name is.  Printing then reads a bucket's chunks, the domains and the
// names, which are few and small next to the touches.
static void tripleidx_touch(tripleidx_walk *w, const netgr_field &item,
                            const netgr_field &domain)
{
  uint32_t id = tripleidx_domain(w, domain);
  const tripleidx_domain_text &d = w->s->domains.list[id];
  // The '.' as a one-byte tail: its shift is 256.
  unsigned bucket = hash_calc_key_join(
      hash_calc_key_join(hash_calc_key_n(item.text, item.len), 256, '.'),
      d.shift, d.bucket);
  char *p = tripleidx_room(w->s, &w->s->groups[bucket / TRIPLEIDX_GROUP],
                           TRIPLEIDX_RECORD_HEAD + item.len);
  tripleidx_record_head head = {static_cast<uint16_t>(item.len),
                                static_cast<uint16_t>(w->name_len),
                                static_cast<uint16_t>(bucket), id, w->name_at};
  memcpy(p, &head, TRIPLEIDX_RECORD_HEAD);
  memcpy(p + TRIPLEIDX_RECORD_HEAD, item.text, item.len);
}

static void tripleidx_triple(void *ctx, const netgr_field *fields)
{
  tripleidx_walk *w = static_cast<tripleidx_walk *>(ctx);
  netgr_field item = fields[w->field == TRIPLEIDX_HOSTS ? 0 : 1];
  if (item.len == 0) item = {"*", 1};
  if (item.text[0] == '-') return;  // "no one": indexes nothing
  netgr_field domain = fields[2];
  if (domain.len == 0) domain = {"*", 1};
  if (item.text[0] != '*') {
    tripleidx_touch(w, item, domain);
    return;
  }
  // A group's wildcard key is mostly the one of the group before.
  tripleidx_state *s = w->s;
  hash_node *node = w->wild;
  if (node == nullptr || node->key_len != item.len + 1 + domain.len ||
      memcmp(node->key, item.text, item.len) != 0 ||
      node->key[item.len] != '.' ||
      memcmp(node->key + item.len + 1, domain.text, domain.len) != 0) {
    size_t len = tripleidx_join(&s->key, item.text, item.len, ".",
                                domain.text, domain.len);
    node = hash_find_n(s->wildcard, s->key.text, len);
    if (node == nullptr) {
      node =
          hash_join_n(s->wildcard, s->key.text, len, ',', w->name, w->name_len);
      tripleidx_list(w, node);
      w->wild = node;
      return;
    }
  }
  w->wild = node;
  if (tripleidx_listed(w, node)) return;
  tripleidx_list(w, hash_join_at(s->wildcard, node, ',', w->name, w->name_len));
}

// Appends a group's name to the names, and returns where it is.
static uint32_t tripleidx_add_name(tripleidx_state *s, const char *name,
                                   size_t len)
{
  tripleidx_text *t = &s->names;
  size_t at = s->names_len;
  if (at + len > UINT32_MAX) tripleidx_nomem();
  if (at + len + TRIPLEIDX_SLACK > t->size) {
    size_t size = t->size == 0 ? 4096 : t->size;
    while (size < at + len + TRIPLEIDX_SLACK) size *= 2;
    char *text = static_cast<char *>(mem_realloc(t->text, size));
    if (text == nullptr) tripleidx_nomem();
    t->text = text;
    t->size = size;
  }
  memcpy(t->text + at, name, len);
  s->names_len = at + len;
  return static_cast<uint32_t>(at);
}

void tripleidx_build(tripleidx_state *s, tripleidx_field field)
{
  s->wildcard = hash_create();
  tripleidx_walk w = {};
  w.s = s;
  w.field = field;
  w.domain = "";
  w.domain_len = SIZE_MAX;  // no domain met yet
  for (netgroup_entry *e = s->store.head; e != nullptr; e = e->next) {
    if (e->name[0] == '\0') continue;  // an empty name names no group
    w.name = e->name;
    w.name_len = strlen(e->name);
    w.group = entry_newest(e);
    w.comma = memchr(w.name, ',', w.name_len) != nullptr;
    w.name_at = tripleidx_add_name(s, w.name, w.name_len);
    netgr_walk_entry(&s->store, w.group,
                     tripleidx_triple, &w);
  }
}

// An output buffer in front of a stream: an index may have a million
// short lines.
struct tripleidx_out {
  FILE *out;
  size_t used;
  bool failed;
  char buf[TRIPLEIDX_OUT + TRIPLEIDX_SLACK];
};

static void tripleidx_put(tripleidx_out *o, const char *p, size_t len)
{
  if (len <= TRIPLEIDX_OUT - o->used) {
    memcpy(o->buf + o->used, p, len);
    o->used += len;
    return;
  }
  while (len > 0) {
    if (o->used == TRIPLEIDX_OUT) {
      if (!o->failed && fwrite(o->buf, 1, o->used, o->out) != o->used)
        o->failed = true;
      o->used = 0;
    }
    size_t n = TRIPLEIDX_OUT - o->used;
    if (n > len) n = len;
    memcpy(o->buf + o->used, p, n);
    o->used += n;
    p += n;
    len -= n;
  }
}

// Room for a whole line of len bytes in the buffer, which is emptied
// first when it has not enough; nullptr when the line is longer than the
// buffer.
static char *tripleidx_line(tripleidx_out *o, size_t len)
{
  if (len > TRIPLEIDX_OUT) return nullptr;
  if (len > TRIPLEIDX_OUT - o->used) {
    if (!o->failed && fwrite(o->buf, 1, o->used, o->out) != o->used)
      o->failed = true;
    o->used = 0;
  }
  char *p = o->buf + o->used;
  o->used += len;
  return p;
}

// Makes one bucket from its n touches, oldest first, at r (with next and
// head, arrays of the same places) and writes it: its keys newest touch
// first, each with the groups of its touches in order.
static void tripleidx_print_bucket(tripleidx_out *o, tripleidx_scratch *x,
                                   tripleidx_scratch::record *r,
                                   uint32_t *next, uint32_t *head, size_t n)
{
  if (n == 0) return;
  // At most half full, so that probe runs stay short.
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  if (slots > x->slot_count) {
    uint32_t *p = static_cast<uint32_t *>(
        mem_realloc(x->slots, slots * sizeof *x->slots));
    if (p == nullptr) tripleidx_nomem();
    x->slots = p;
    x->slot_count = slots;
  }
  memset(x->slots, 0, slots * sizeof *x->slots);
  size_t mask = slots - 1;
  for (uint32_t i = 0; i < n; i++) {
    next[i] = UINT32_MAX;
    // The names lie far apart in the names; they are needed when the
    // bucket is written.
    __builtin_prefetch(r[i].name);
    r[i].hash = hash_index_of(r[i].key, r[i].len);
    for (size_t j = r[i].hash & mask;; j = (j + 1) & mask) {
      uint32_t newest = x->slots[j];
      if (newest == 0) {
        head[i] = i;
        x->slots[j] = i + 1;
        break;
      }
      const tripleidx_scratch::record &old = r[newest - 1];
      if (old.hash == r[i].hash && old.len == r[i].len &&
          memcmp(old.key, r[i].key, r[i].len) == 0) {
        next[newest - 1] = i;
        head[i] = head[newest - 1];
        x->slots[j] = i + 1;
        break;
      }
    }
  }
  // A key's newest touch places it: walking the touches newest first meets
  // the keys in the bucket's order.
  for (size_t i = n; i-- > 0;) {
    if (next[i] != UINT32_MAX) continue;
    size_t len = r[i].len + 1;
    for (uint32_t k = head[i]; k != UINT32_MAX; k = next[k])
      len += r[k].name_len + 1;
    char *p = tripleidx_line(o, len);
    if (p == nullptr) {
      // Longer than the buffer: written in pieces.
      tripleidx_put(o, r[i].key, r[i].len);
      char sep = '\t';
      for (uint32_t k = head[i]; k != UINT32_MAX; k = next[k]) {
        tripleidx_put(o, &sep, 1);
        sep = ',';
        tripleidx_put(o, r[k].name, r[k].name_len);
      }
      tripleidx_put(o, "\n", 1);
      continue;
    }
    tripleidx_copy(p, r[i].key, r[i].len);
    p += r[i].len;
    char sep = '\t';
    for (uint32_t k = head[i]; k != UINT32_MAX; k = next[k]) {
      *p++ = sep;
      sep = ',';
      tripleidx_copy(p, r[k].name, r[k].name_len);
      p += r[k].name_len;
    }
    *p = '\n';
  }
}

// Makes the buckets of a group from its touches and writes them in order.
static void tripleidx_print_group(tripleidx_out *o, tripleidx_state *s,
                                  const tripleidx_chain *b, size_t group)
{
  // Counted by bucket first, so that each touch then goes straight to its
  // place: by bucket, each bucket oldest first.
  size_t start[TRIPLEIDX_GROUP + 1] = {};
  size_t n = 0;
  for (const tripleidx_chunk *c = b->first; c != nullptr; c = c->next) {
    size_t used =
        c == b->last ? static_cast<size_t>(b->pos - c->data) : c->used;
    for (size_t at = 0; at < used; n++) {
      tripleidx_record_head head;
      memcpy(&head, c->data + at, TRIPLEIDX_RECORD_HEAD);
      start[head.bucket - group * TRIPLEIDX_GROUP + 1]++;
      at += TRIPLEIDX_RECORD_HEAD + head.item_len;
    }
  }
  if (n == 0) return;
  for (size_t i = 0; i < TRIPLEIDX_GROUP; i++) start[i + 1] += start[i];
  tripleidx_scratch *x = &s->scratch;
  if (n > x->size) {
    size_t size = x->size;
    x->records = static_cast<tripleidx_scratch::record *>(
        tripleidx_grow(x->records, &size, n, sizeof *x->records));
    size = x->size;
    x->next = static_cast<uint32_t *>(
        tripleidx_grow(x->next, &size, n, sizeof *x->next));
    size = x->size;
    x->head = static_cast<uint32_t *>(
        tripleidx_grow(x->head, &size, n, sizeof *x->head));
    x->size = size;
  }
  size_t fill[TRIPLEIDX_GROUP];
  memcpy(fill, start, sizeof fill);
  size_t keys = 0;  // bytes of key text made
  for (const tripleidx_chunk *c = b->first; c != nullptr; c = c->next) {
    size_t used =
        c == b->last ? static_cast<size_t>(b->pos - c->data) : c->used;
    for (size_t at = 0; at < used;) {
      // The key is made again, as item "." domain, in the scratch text:
      // the records hold offsets until it has stopped growing.
      const char *p = c->data + at;
      tripleidx_record_head head;
      memcpy(&head, p, TRIPLEIDX_RECORD_HEAD);
      const tripleidx_domain_text &d = s->domains.list[head.domain];
      size_t len = head.item_len + 1 + d.len;
      if (keys + len + TRIPLEIDX_SLACK > x->text.size) {
        size_t size = x->text.size == 0 ? 4096 : x->text.size;
        while (size < keys + len + TRIPLEIDX_SLACK) size *= 2;
        char *text = static_cast<char *>(mem_realloc(x->text.text, size));
        if (text == nullptr) tripleidx_nomem();
        x->text.text = text;
        x->text.size = size;
      }
      char *k = x->text.text + keys;
      tripleidx_copy(k, p + TRIPLEIDX_RECORD_HEAD, head.item_len);
      k[head.item_len] = '.';
      tripleidx_copy(k + head.item_len + 1, d.text, d.len);
      tripleidx_scratch::record *r =
          &x->records[fill[head.bucket - group * TRIPLEIDX_GROUP]++];
      r->key = reinterpret_cast<const char *>(keys);
      r->len = static_cast<uint32_t>(len);
      r->name = s->names.text + head.name_at;
      r->name_len = head.name_len;
      keys += len;
      at += TRIPLEIDX_RECORD_HEAD + head.item_len;
    }
  }
  for (size_t i = 0; i < n; i++)
    x->records[i].key =
        x->text.text + reinterpret_cast<uintptr_t>(x->records[i].key);
  for (size_t i = 0; i < TRIPLEIDX_GROUP; i++)
    tripleidx_print_bucket(o, x, x->records + start[i], x->next + start[i],
                           x->head + start[i], start[i + 1] - start[i]);
}

int tripleidx_print_main(FILE *out, tripleidx_state *s)
{
  tripleidx_out *o = static_cast<tripleidx_out *>(mem_alloc(sizeof *o));
  if (o == nullptr) tripleidx_nomem();
  o->out = out;
  o->used = 0;
  o->failed = false;
  for (size_t g = 0; g < TRIPLEIDX_GROUPS; g++)
    tripleidx_print_group(o, s, &s->groups[g], g);
  bool failed = o->failed || fwrite(o->buf, 1, o->used, out) != o->used;
  mem_free(o);
  return failed ? -1 : 0;
}

int tripleidx_print(FILE *out, hash_table *table)
{
  // The lines are "%s\t%s\n", gathered into large writes: an index may
  // have a million short lines.
  char buf[1 << 16];
  size_t used = 0;
  for (hash_node *n = hash_first(table); n != nullptr;
       n = hash_after(table, n)) {
    size_t len = n->key_len + n->value_len + 2;
    if (used + len > sizeof buf) {
      if (fwrite(buf, 1, used, out) != used) return -1;
      used = 0;
    }
    if (len > sizeof buf) {
      if (fwrite(n->key, 1, n->key_len, out) != n->key_len ||
          putc('\t', out) == EOF ||
          fwrite(n->value, 1, n->value_len, out) != n->value_len ||
          putc('\n', out) == EOF)
        return -1;
      continue;
    }
    memcpy(buf + used, n->key, n->key_len);
    used += n->key_len;
    buf[used++] = '\t';
    memcpy(buf + used, n->value, n->value_len);
    used += n->value_len;
    buf[used++] = '\n';
  }
  if (fwrite(buf, 1, used, out) != used) return -1;
  return 0;
}

struct tripleidx_phase {
  tripleidx_state *s;
  tripleidx_field field;
};

static void tripleidx_read_and_build(void *ctx)
{
  tripleidx_phase *ph = static_cast<tripleidx_phase *>(ctx);
  input_read(ph->s->input.text, &ph->s->store);
  tripleidx_build(ph->s, ph->field);
}

int tripleidx_index(tripleidx_state *s, tripleidx_field field, FILE *in,
                    FILE *out, const char *prog)
{
  // An empty or partial index must not pass for a whole one: the map
  // builder would publish it.
  if (input_load(&s->input, in) != 0) {
    fprintf(stderr, "%s: read error: %s\n", prog, strerror(errno));
    return 1;
  }
  return tripleidx_index_loaded(s, field, out, prog);
}

int tripleidx_index_loaded(tripleidx_state *s, tripleidx_field field,
                           FILE *out, const char *prog)
{
  // A mapped file is read until the index is built; printing reads only
  // copies.
  tripleidx_phase ph = {s, field};
  if (input_guard(&s->input, tripleidx_read_and_build, &ph) != 0) {
    fprintf(stderr, "%s: input file changed while being read\n", prog);
    return 1;
  }
  if (tripleidx_print_main(out, s) != 0 ||
      tripleidx_print(out, s->wildcard) != 0 || fflush(out) != 0) {
    fprintf(stderr, "%s: write error: %s\n", prog, strerror(errno));
    return 1;
  }
  return 0;
}

int tripleidx_run(tripleidx_state *s, int argc, char **argv, FILE *in,
                  FILE *out)
{
  tripleidx_field field;
  const char *file;
  int status;
  if (!tripleidx_args(argc, argv, &field, &file, &status)) return status;
  if (file == nullptr) return tripleidx_index(s, field, in, out, argv[0]);
  FILE *f = fopen(file, "r");
  if (f == nullptr) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], file, strerror(errno));
    return 1;
  }
  status = tripleidx_index(s, field, f, out, argv[0]);
  fclose(f);
  return status;
}

void tripleidx_release(tripleidx_state *s)
{
  entry_free_all(&s->store);
  input_release(&s->input);
  if (s->wildcard != nullptr) hash_destroy(s->wildcard);
  while (tripleidx_arena *a = s->arenas) {
    s->arenas = a->prev;
    mem_free(a);
  }
  mem_free(s->scratch.records);
  mem_free(s->scratch.next);
  mem_free(s->scratch.head);
  mem_free(s->scratch.slots);
  mem_free(s->scratch.text.text);
  mem_free(s->names.text);
  for (size_t i = 0; i < s->domains.count; i++)
    mem_free(const_cast<char *>(s->domains.list[i].text));
  mem_free(s->domains.list);
  mem_free(s->domains.slots);
  mem_free(s->listed.slots);
  mem_free(s->key.text);
  *s = tripleidx_state{};
}
