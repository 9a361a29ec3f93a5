#include <errno.h>
#include <string.h>

#include <new>

#include "mem.h"
#include "order.h"
#include "tripleidx_internal.h"

tripleidx_state *tripleidx_create()
{
  void *p = mem_alloc(sizeof(tripleidx_state));
  if (p == nullptr) mem_nomem();
  return new (p) tripleidx_state();  // zeroed, then its defaults
}

int tripleidx_read(tripleidx_state *s, FILE *in)
{
  if (input_load(&s->input, in) != 0) return -1;
  input_read(s->input.text, &s->store);
  return 0;
}

// What the build's walk of one group needs for each triple.
struct tripleidx_walk {
  tripleidx_state *s;
  tripleidx_field field;
  const char *name;
  size_t name_len;
  netgroup_entry *group;  // the newest record of the name
  bool comma;             // the name holds a ','
  // The domains met last and their numbers: most triples of a file share
  // one of a few domains, which are then looked up once.
  struct recent_domain {
    const char *text;
    size_t len;
    uint32_t id;
  } recent[4];
  unsigned next_recent;  // the one to replace
  uint32_t name_at;      // where the name is in the state's names
  hash_node *wild;       // the wildcard key met last, or nullptr
};

// The hash of a listing's pair.  Records lie at multiples of their size:
// their low bits say nothing until mixed into the high ones and back.
static uint64_t tripleidx_listing_hash(const hash_node *node,
                                       const netgroup_entry *group)
{
  uint64_t h = reinterpret_cast<uintptr_t>(node) ^
               reinterpret_cast<uintptr_t>(group) * 0x9e3779b97f4a7c15ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

static const tripleidx_listing *tripleidx_listing_at(
    const tripleidx_listings *l, uint64_t value)
{
  return reinterpret_cast<const tripleidx_listing *>(l->list.data) +
         (static_cast<uint32_t>(value) - 1);
}

// The slot of the pair in the set: its own, or the free one where it
// belongs.  A slot holds the listing's number + 1 below 32 bits of its
// hash.
static uint64_t *tripleidx_listing_slot(const tripleidx_listings *l,
                                        const hash_node *node,
                                        const netgroup_entry *group, uint64_t h)
{
  return probe_find(&l->index, h, [l, node, group, h](uint64_t v) {
    if ((v >> 32) != (h >> 32)) return false;
    const tripleidx_listing *x = tripleidx_listing_at(l, v);
    return x->node == node && x->group == group;
  });
}

// Records that group is listed under the wildcard key of node.  The first
// such key is its record's mark: most names are listed under one.  The
// others go to the set.
static void tripleidx_note(tripleidx_listings *l, const hash_node *node,
                           netgroup_entry *group)
{
  if (group->mark == nullptr) group->mark = node;
  if (group->mark == node) return;
  if (probe_reserve(&l->index, [l](uint64_t v) {
        const tripleidx_listing *x = tripleidx_listing_at(l, v);
        return tripleidx_listing_hash(x->node, x->group);
      }) != 0)
    mem_nomem();
  uint64_t h = tripleidx_listing_hash(node, group);
  uint64_t *slot = tripleidx_listing_slot(l, node, group, h);
  if (*slot != 0) return;
  if (l->count >= UINT32_MAX - 1 ||
      growbuf_reserve_items(&l->list, l->count + 1,
                            sizeof(tripleidx_listing)) != 0)
    mem_nomem();
  reinterpret_cast<tripleidx_listing *>(l->list.data)[l->count++] = {node,
                                                                     group};
  probe_fill(&l->index, slot, (h >> 32 << 32) | l->count);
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
  return l->count != 0 &&
         *tripleidx_listing_slot(l, node, w->group,
                                 tripleidx_listing_hash(node, w->group)) != 0;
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

// A touch's record in its chain: this head, then the item's text.  Lengths
// of 0xffff and more are written as 0xffff, the whole length following
// the head as four bytes.
struct [[gnu::packed]] tripleidx_record_head {
  uint16_t item_len;
  uint16_t name_len;
  uint16_t bucket;
  uint32_t domain;   // its number
  uint32_t name_at;  // where the group's name is in the names
};
enum : size_t { TRIPLEIDX_HEAD = sizeof(tripleidx_record_head) };
static constexpr uint16_t TRIPLEIDX_LONG = 0xffff;

// The number of the domain text: the same for the same text.  Most
// triples of a file share their domain, so the last one is tried first.
static uint32_t tripleidx_domain(tripleidx_walk *w, const netgr_field &d)
{
  for (const auto &r : w->recent)
    if (r.len == d.len &&
        (r.text == d.text || memcmp(r.text, d.text, d.len) == 0))
      return r.id;
  tripleidx_domains *ds = &w->s->domains;
  auto list = [ds] {
    return reinterpret_cast<tripleidx_domain_text *>(ds->list.data);
  };
  if (probe_reserve(&ds->index, [](uint64_t v) { return v >> 32; }) != 0)
    mem_nomem();
  uint64_t h = probe_hash(d.text, d.len) & 0xffffffffu;
  uint64_t *slot = probe_find(&ds->index, h, [&](uint64_t v) {
    const tripleidx_domain_text &t = list()[static_cast<uint32_t>(v) - 1];
    return (v >> 32) == h && t.len == d.len &&
           memcmp(t.text, d.text, d.len) == 0;
  });
  if (*slot == 0) {
    if (ds->count >= UINT32_MAX - 1 ||
        growbuf_reserve_items(&ds->list, ds->count + 1,
                              sizeof(tripleidx_domain_text)) != 0)
      mem_nomem();
    // A copy of its own, with the slack that printer_copy reads.
    char *text = static_cast<char *>(mem_alloc(d.len + PRINTER_SLACK));
    if (text == nullptr) mem_nomem();
    memcpy(text, d.text, d.len);
    list()[ds->count] = {text, d.len, hash_calc_key_n(d.text, d.len),
                         hash_calc_shift(d.len)};
    probe_fill(&ds->index, slot, h << 32 | ++ds->count);
  }
  uint32_t id = static_cast<uint32_t>(*slot) - 1;
  w->recent[w->next_recent] = {d.text, d.len, id};
  w->next_recent = (w->next_recent + 1) % 4;
  return id;
}

// Appends the touch of the key item "." domain by the walk's group to the
// key's bucket: the item's text, the domain's number and where the group's
// name is.  Printing then reads a bucket's chunks, the domains and the
// names, which are few and small next to the touches.
static void tripleidx_touch(tripleidx_walk *w, const netgr_field &item,
                            const netgr_field &domain)
{
  tripleidx_state *s = w->s;
  uint32_t id = tripleidx_domain(w, domain);
  const tripleidx_domain_text &d =
      reinterpret_cast<const tripleidx_domain_text *>(s->domains.list.data)[id];
  // The '.' as a one-byte tail: its shift is 256.
  unsigned bucket = hash_calc_key_join(
      hash_calc_key_join(hash_calc_key_n(item.text, item.len), 256, '.'),
      d.shift, d.bucket);
  bool long_item = item.len >= TRIPLEIDX_LONG;
  bool long_name = w->name_len >= TRIPLEIDX_LONG;
  if ((long_item || long_name) &&
      (item.len > UINT32_MAX || w->name_len > UINT32_MAX))
    mem_nomem();
  size_t extra = (long_item ? 4 : 0) + (long_name ? 4 : 0);
  char *p = arena_append(&s->touches, &s->groups[bucket / TRIPLEIDX_GROUP],
                         TRIPLEIDX_HEAD + extra + item.len);
  if (p == nullptr) mem_nomem();
  s->bucket_touches[bucket]++;
  tripleidx_record_head head = {
      long_item ? TRIPLEIDX_LONG : static_cast<uint16_t>(item.len),
      long_name ? TRIPLEIDX_LONG : static_cast<uint16_t>(w->name_len),
      static_cast<uint16_t>(bucket), id, w->name_at};
  memcpy(p, &head, TRIPLEIDX_HEAD);
  p += TRIPLEIDX_HEAD;
  if (long_item) {
    uint32_t len = static_cast<uint32_t>(item.len);
    memcpy(p, &len, 4);
    p += 4;
  }
  if (long_name) {
    uint32_t len = static_cast<uint32_t>(w->name_len);
    memcpy(p, &len, 4);
    p += 4;
  }
  memcpy(p, item.text, item.len);
}

// Sets the key text to the alen bytes of a, a '.', and the blen bytes of
// b, and a NUL.  Returns its length.
static size_t tripleidx_join(growbuf *t, const char *a, size_t alen,
                             const char *b, size_t blen)
{
  if (growbuf_reserve(t, alen + blen + 2) != 0) mem_nomem();
  memcpy(t->data, a, alen);
  t->data[alen] = '.';
  memcpy(t->data + alen + 1, b, blen);
  t->data[alen + 1 + blen] = '\0';
  return alen + 1 + blen;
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
    size_t len =
        tripleidx_join(&s->key, item.text, item.len, domain.text, domain.len);
    node = hash_find_n(s->wildcard, s->key.data, len);
    if (node == nullptr) {
      node =
          hash_join_n(s->wildcard, s->key.data, len, ',', w->name, w->name_len);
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
  size_t at = s->names_len;
  if (at + len > UINT32_MAX ||
      growbuf_reserve(&s->names, at + len + PRINTER_SLACK, 4096) != 0)
    mem_nomem();
  memcpy(s->names.data + at, name, len);
  s->names_len = at + len;
  return static_cast<uint32_t>(at);
}

void tripleidx_build(tripleidx_state *s, tripleidx_field field)
{
  s->wildcard = hash_create();
  tripleidx_walk w = {};
  w.s = s;
  w.field = field;
  for (auto &r : w.recent) r = {"", SIZE_MAX, 0};  // no domain met yet
  for (netgroup_entry *e = s->store.head; e != nullptr; e = e->next) {
    // A group that begins with another's name looks that name up first:
    // its index slot is fetched a group ahead.
    if (const netgroup_entry *n = e->next) {
      const char *p = n->members, *end = p + n->members_len;
      while (p < end && (*p == ' ' || *p == '\t')) p++;
      const char *q = p;
      while (q < end && q - p < 256 && *q != ' ' && *q != '\t' && *q != '(')
        q++;
      if (q > p && *p != '(')
        entry_prefetch(&s->store, p, static_cast<size_t>(q - p));
    }
    if (e->name[0] == '\0') continue;  // an empty name names no group
    w.name = e->name;
    w.name_len = e->name_len;
    w.group = entry_newest(e);
    w.comma = memchr(w.name, ',', w.name_len) != nullptr;
    w.name_at = tripleidx_add_name(s, w.name, w.name_len);
    netgr_walk_entry(&s->store, w.group, tripleidx_triple, &w);
  }
}

// A touch's record read back: its head, its lengths, and its item.
struct tripleidx_record {
  tripleidx_record_head head;
  size_t item_len, name_len;
  const char *item;
  size_t size;  // of the whole record
};

static tripleidx_record tripleidx_record_at(const char *p)
{
  tripleidx_record r;
  memcpy(&r.head, p, TRIPLEIDX_HEAD);
  const char *q = p + TRIPLEIDX_HEAD;
  r.item_len = r.head.item_len;
  r.name_len = r.head.name_len;
  if (r.head.item_len == TRIPLEIDX_LONG) {
    uint32_t len;
    memcpy(&len, q, 4);
    r.item_len = len;
    q += 4;
  }
  if (r.head.name_len == TRIPLEIDX_LONG) {
    uint32_t len;
    memcpy(&len, q, 4);
    r.name_len = len;
    q += 4;
  }
  r.item = q;
  r.size = static_cast<size_t>(q - p) + r.item_len;
  return r;
}

// Makes the buckets of a group from its touches and writes them in order.
static void tripleidx_print_group(printer_out *o, tripleidx_state *s,
                                  const arena_chain *b, size_t group)
{
  // Counted by bucket as they were made, so that each touch goes straight
  // to its place in the walk order.
  size_t start[TRIPLEIDX_GROUP + 1], end[TRIPLEIDX_GROUP];
  for (size_t i = 0; i < TRIPLEIDX_GROUP; i++)
    start[i + 1] = s->bucket_touches[group * TRIPLEIDX_GROUP + i];
  order_begin(start, end, TRIPLEIDX_GROUP);
  size_t n = start[TRIPLEIDX_GROUP];
  if (n == 0) return;
  if (growbuf_reserve_items(&s->records, n, sizeof(printer_touch)) != 0)
    mem_nomem();
  printer_touch *records = reinterpret_cast<printer_touch *>(s->records.data);
  const tripleidx_domain_text *domains =
      reinterpret_cast<const tripleidx_domain_text *>(s->domains.list.data);
  size_t keys = 0;  // bytes of key text made
  for (const arena_chunk *c = b->first; c != nullptr; c = c->next) {
    size_t used = arena_used(b, c);
    for (size_t at = 0; at < used;) {
      // The key is made again, as item "." domain, in the key texts: the
      // records hold offsets until they have stopped growing.
      tripleidx_record r = tripleidx_record_at(c->data + at);
      const tripleidx_domain_text &d = domains[r.head.domain];
      size_t len = r.item_len + 1 + d.len;
      if (len > UINT32_MAX ||
          growbuf_reserve(&s->keys, keys + len + PRINTER_SLACK, 4096) != 0)
        mem_nomem();
      char *k = s->keys.data + keys;
      printer_copy(k, r.item, r.item_len);
      k[r.item_len] = '.';
      printer_copy(k + r.item_len + 1, d.text, d.len);
      printer_touch *t =
          &records[order_place(end, r.head.bucket - group * TRIPLEIDX_GROUP)];
      t->key = reinterpret_cast<const char *>(keys);
      t->len = static_cast<uint32_t>(len);
      t->name = s->names.data + r.head.name_at;
      t->name_len = static_cast<uint32_t>(r.name_len);
      keys += len;
      at += r.size;
    }
  }
  for (size_t i = 0; i < n; i++)
    records[i].key = s->keys.data + reinterpret_cast<uintptr_t>(records[i].key);
  for (size_t i = 0; i < TRIPLEIDX_GROUP; i++)
    printer_bucket(o, &s->scratch, records + start[i], start[i + 1] - start[i]);
}

int tripleidx_print_main(FILE *out, tripleidx_state *s)
{
  printer_out *o = printer_open(out);
  if (o == nullptr) mem_nomem();
  for (size_t g = 0; g < TRIPLEIDX_GROUPS; g++)
    tripleidx_print_group(o, s, &s->groups[g], g);
  return printer_close(o);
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

int tripleidx_index_loaded(tripleidx_state *s, tripleidx_field field, FILE *out,
                           const char *prog)
{
  // A mapped file is read until the index is built; printing reads only
  // copies.
  tripleidx_phase ph = {s, field};
  if (input_guard(&s->input, tripleidx_read_and_build, &ph) != 0) {
    fprintf(stderr, "%s: input file changed while being read\n", prog);
    return 1;
  }
  if (tripleidx_print_main(out, s) != 0 ||
      printer_table(out, s->wildcard) != 0 || fflush(out) != 0) {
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
  arena_release(&s->touches);
  growbuf_release(&s->records);
  growbuf_release(&s->keys);
  printer_scratch_release(&s->scratch);
  growbuf_release(&s->names);
  const tripleidx_domain_text *domains =
      reinterpret_cast<const tripleidx_domain_text *>(s->domains.list.data);
  for (size_t i = 0; i < s->domains.count; i++)
    mem_free(const_cast<char *>(domains[i].text));
  growbuf_release(&s->domains.list);
  probe_release(&s->domains.index);
  growbuf_release(&s->listed.list);
  probe_release(&s->listed.index);
  growbuf_release(&s->key);
  s->~tripleidx_state();
  mem_free(s);
}
