#include "hash.h"

#include <string.h>

#include "mem.h"
#include "order.h"
#include "probe.h"

// The argument checks are part of the table's contract: they stay in every
// build, release builds included.
#undef NDEBUG
#include <assert.h>

// Key and value texts, carved from the end of the newest block.
struct hash_block {
  hash_block *prev;
  size_t size;
  size_t used;
  char text[];
};

// One insertion or join: the node and its bucket, so that the walk order
// is made without visiting the nodes.  node is HASH_STALE once the node has
// been touched again or deleted.
struct hash_touch {
  uint32_t node;
  uint32_t bucket;
};

enum : uint32_t { HASH_STALE = UINT32_MAX };
enum { HASH_NODE_SHIFT = 12, HASH_NODE_GROUP = 1 << HASH_NODE_SHIFT };
enum : size_t { HASH_BLOCK_MAX = 1 << 20, HASH_VALUE_OWN = 4096 };

// 256^k mod 997 for k = 0 to 8.
static constexpr uint64_t hash_pow(int k)
{
  uint64_t p = 1;
  for (int i = 0; i < k; i++) p = p * 256 % HASH_BUCKETS;
  return p;
}

unsigned hash_calc_key_more(unsigned bucket, const char *key, size_t len)
{
  // h = (h * 256 + c) mod 997, byte by byte, is the same as
  // h = (h * 256^k + w) mod 997 for the next k bytes read as one
  // big-endian number w, and w's halves can be reduced apart:
  // w = hi * 2^32 + lo.  So eight bytes cost one reduction.
  static constexpr uint64_t pow[9] = {hash_pow(0), hash_pow(1), hash_pow(2),
                                      hash_pow(3), hash_pow(4), hash_pow(5),
                                      hash_pow(6), hash_pow(7), hash_pow(8)};
  const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
  uint64_t h = bucket;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    w = __builtin_bswap64(w);
    h = (h * pow[8] + (w >> 32) * pow[4] + (w & 0xffffffffu)) % HASH_BUCKETS;
  }
  size_t k = len - i;
  if (k != 0) {
    uint64_t w = 0;
    if (len >= 8) {
      // The last eight bytes, of which the first 8 - k are done already.
      memcpy(&w, p + len - 8, 8);
      w = __builtin_bswap64(w) & ((uint64_t{1} << (8 * k)) - 1);
    } else {
      for (; i < len; i++) w = w << 8 | p[i];
    }
    h = (h * pow[k] + (w >> 32) * pow[4] + (w & 0xffffffffu)) % HASH_BUCKETS;
  }
  unsigned hkey = static_cast<unsigned>(h);
  assert(hkey < 997);
  return hkey;
}

unsigned hash_calc_shift(size_t len)
{
  // By squaring: a key may be thousands of bytes long.
  uint64_t pow = 1, base = 256;
  for (size_t n = len; n != 0; n >>= 1) {
    if (n & 1) pow = pow * base % HASH_BUCKETS;
    base = base * base % HASH_BUCKETS;
  }
  return static_cast<unsigned>(pow);
}

unsigned hash_calc_key_n(const char *key, size_t len)
{
  return hash_calc_key_more(0, key, len);
}

unsigned hash_calc_key(const char *key)
{
  return hash_calc_key_n(key, strlen(key));
}

static hash_touch *hash_log(const hash_table *t)
{
  return reinterpret_cast<hash_touch *>(t->log.data);
}

static uint32_t *hash_walk(const hash_table *t)
{
  return reinterpret_cast<uint32_t *>(t->order.data);
}

static hash_node *hash_node_at(const hash_table *t, uint32_t n)
{
  return &t->nodes[n >> HASH_NODE_SHIFT][n & (HASH_NODE_GROUP - 1)];
}

hash_table *hash_create()
{
  hash_table *table = static_cast<hash_table *>(mem_alloc(sizeof *table));
  if (table == nullptr) mem_die("Out of memory.\n");
  memset(static_cast<void *>(table), 0, sizeof *table);
  return table;
}

// An index slot: 32 bits of the key's hash (a filter before the key is
// compared, and the slot's home when the index grows) above the node's
// number + 1.

// The slot of the key: its own when present, else the free one where it
// belongs.  The index must have slots.
static uint64_t *hash_probe(const hash_table *t, const char *key, size_t len,
                            uint32_t h)
{
  return probe_find(&t->index, h, [t, key, len, h](uint64_t v) {
    if ((v >> 32) != h) return false;
    const hash_node *n = hash_node_at(t, static_cast<uint32_t>(v) - 1);
    return n->key_len == len && memcmp(n->key, key, len) == 0;
  });
}

static uint32_t hash_of(const char *key, size_t len)
{
  return static_cast<uint32_t>(probe_hash(key, len));
}

static hash_node *hash_find(const hash_table *t, const char *key, size_t len)
{
  if (t->keys == 0) return nullptr;
  uint64_t v = *hash_probe(t, key, len, hash_of(key, len));
  return v != 0 ? hash_node_at(t, static_cast<uint32_t>(v) - 1) : nullptr;
}

// len bytes of text in the newest block, a new one when it has no room.
static char *hash_carve(hash_table *t, size_t len)
{
  hash_block *b = t->block;
  if (b == nullptr || b->size - b->used < len) {
    size_t size = b == nullptr ? 4096 : b->size * 2;
    if (size > HASH_BLOCK_MAX) size = HASH_BLOCK_MAX;
    if (size < len) size = len;
    hash_block *nb = static_cast<hash_block *>(mem_alloc(sizeof *nb + size));
    if (nb == nullptr) mem_nomem();
    mem_prefault(nb, sizeof *nb + size);
    nb->prev = b;
    nb->size = size;
    nb->used = 0;
    t->block = b = nb;
  }
  char *p = b->text + b->used;
  b->used += len;
  return p;
}

// Appends the node's touch to the log; an earlier touch of it goes stale.
static void hash_touch_node(hash_table *t, hash_node *n, uint32_t number,
                            bool again)
{
  if (growbuf_reserve_items(&t->log, t->log_len + 1, sizeof(hash_touch)) != 0)
    mem_nomem();
  if (again) hash_log(t)[n->touched].node = HASH_STALE;
  n->touched = t->log_len;
  hash_log(t)[t->log_len++] = {number, n->bucket};
  t->dirty = true;
}

// A node number for a new key: a freed one, or the next of the storage.
static uint32_t hash_new_node(hash_table *t)
{
  if (t->free_node != 0) {
    uint32_t n = t->free_node - 1;
    t->free_node = hash_node_at(t, n)->pos;
    return n;
  }
  uint32_t n = t->node_count;
  size_t group = n >> HASH_NODE_SHIFT;
  if (group == t->node_groups) {
    size_t count = t->node_groups == 0 ? 16 : t->node_groups * 2;
    hash_node **nodes =
        static_cast<hash_node **>(mem_realloc(t->nodes, count * sizeof *nodes));
    if (nodes == nullptr) mem_nomem();
    for (size_t i = t->node_groups; i < count; i++) nodes[i] = nullptr;
    t->nodes = nodes;
    t->node_groups = count;
  }
  if (t->nodes[group] == nullptr) {
    hash_node *g =
        static_cast<hash_node *>(mem_alloc(HASH_NODE_GROUP * sizeof *g));
    if (g == nullptr) mem_nomem();
    mem_prefault(g, HASH_NODE_GROUP * sizeof *g);
    t->nodes[group] = g;
  }
  t->node_count++;
  return n;
}

// Makes the node of key with value in the free slot s that belongs to it.
static void hash_add(hash_table *t, uint64_t *s, uint32_t h, const char *key,
                     size_t key_len, const char *value, size_t value_len)
{
  // The key and its first value side by side: printing reads them at once.
  char *text = hash_carve(t, key_len + 1 + value_len + 1);
  uint32_t number = hash_new_node(t);
  hash_node *n = hash_node_at(t, number);
  n->key = static_cast<char *>(memcpy(text, key, key_len));
  n->key[key_len] = '\0';
  n->key_len = key_len;
  n->value = static_cast<char *>(memcpy(text + key_len + 1, value, value_len));
  n->value[value_len] = '\0';
  n->value_len = value_len;
  n->value_cap = value_len + 1;
  n->value_own = false;
  n->bucket = static_cast<uint16_t>(hash_calc_key_n(key, key_len));
  hash_touch_node(t, n, number, false);
  probe_fill(&t->index, s, uint64_t{h} << 32 | (number + 1));
  t->keys++;
}

// The slot of key, with room in the index for one more key.
static uint64_t *hash_place(hash_table *t, const char *key, size_t len,
                            uint32_t h)
{
  if (probe_reserve(&t->index, [](uint64_t v) { return v >> 32; }) != 0)
    mem_nomem();
  return hash_probe(t, key, len, h);
}

int hash_insert(hash_table *table, const char *key, const char *value)
{
  assert(table != nullptr);
  assert(key != nullptr);
  assert(value != nullptr);
  size_t len = strlen(key);
  uint32_t h = hash_of(key, len);
  uint64_t *s = hash_place(table, key, len, h);
  if (*s != 0) return -1;
  hash_add(table, s, h, key, len, value, strlen(value));
  return 0;
}

const char *hash_search(hash_table *table, const char *key)
{
  assert(table != nullptr);
  assert(key != nullptr);
  hash_node *node = hash_find(table, key, strlen(key));
  return node != nullptr ? node->value : nullptr;
}

int hash_delkey(hash_table *table, const char *key)
{
  assert(table != nullptr);
  assert(key != nullptr);
  if (table->keys == 0) return 0;
  size_t len = strlen(key);
  uint64_t *s = hash_probe(table, key, len, hash_of(key, len));
  if (*s == 0) return 0;
  uint32_t number = static_cast<uint32_t>(*s) - 1;
  hash_node *n = hash_node_at(table, number);
  hash_log(table)[n->touched].node = HASH_STALE;
  table->dirty = true;
  if (n->value_own) mem_free(n->value);
  n->key = nullptr;  // its texts stay in their block until the table goes
  n->pos = table->free_node;
  table->free_node = number + 1;
  table->keys--;
  probe_erase(&table->index, s, [](uint64_t v) { return v >> 32; });
  return 0;
}

// Makes room for need bytes in the node's value, keeping its text.
static void hash_value_room(hash_table *t, hash_node *n, size_t need)
{
  if (need <= n->value_cap) return;
  hash_block *b = t->block;
  if (!n->value_own && n->value + n->value_cap == b->text + b->used &&
      b->size - b->used >= need - n->value_cap) {
    // The last text carved: it grows in place.
    b->used += need - n->value_cap;
    n->value_cap = need;
    return;
  }
  // Doubling keeps a value shared by n groups at O(n) bytes copied.
  size_t cap = n->value_cap * 2 > need ? n->value_cap * 2 : need;
  char *value;
  if (n->value_own) {
    value = static_cast<char *>(mem_realloc(n->value, cap));
    if (value == nullptr) mem_nomem();
  } else {
    if (cap < HASH_VALUE_OWN) {
      value = hash_carve(t, cap);
    } else {
      value = static_cast<char *>(mem_alloc(cap));
      if (value == nullptr) mem_nomem();
      n->value_own = true;
    }
    memcpy(value, n->value, n->value_len + 1);
  }
  n->value = value;
  n->value_cap = cap;
}

hash_node *hash_join_n(hash_table *table, const char *key, size_t key_len,
                       char sep, const char *text, size_t text_len)
{
  assert(table != nullptr);
  assert(key != nullptr);
  assert(text != nullptr);
  uint32_t h = hash_of(key, key_len);
  uint64_t *s = hash_place(table, key, key_len, h);
  if (*s == 0) {
    hash_add(table, s, h, key, key_len, text, text_len);
    return hash_node_at(table, static_cast<uint32_t>(*s) - 1);
  }
  return hash_join_at(table, hash_node_at(table, static_cast<uint32_t>(*s) - 1),
                      sep, text, text_len);
}

hash_node *hash_join_at(hash_table *table, hash_node *n, char sep,
                        const char *text, size_t text_len)
{
  assert(table != nullptr);
  assert(text != nullptr);
  // A live node's last touch names it.
  uint32_t number = hash_log(table)[n->touched].node;
  hash_value_room(table, n, n->value_len + 1 + text_len + 1);
  n->value[n->value_len++] = sep;
  memcpy(n->value + n->value_len, text, text_len);
  n->value_len += text_len;
  n->value[n->value_len] = '\0';
  hash_touch_node(table, n, number, true);
  return n;
}

hash_node *hash_find_n(hash_table *table, const char *key, size_t key_len)
{
  assert(table != nullptr);
  assert(key != nullptr);
  return hash_find(table, key, key_len);
}

void hash_join(hash_table *table, const char *key, char sep, const char *text)
{
  assert(key != nullptr);
  assert(text != nullptr);
  hash_join_n(table, key, strlen(key), sep, text, strlen(text));
}

// Makes the walk order from the log: each key's newest touch is the only
// one that is not stale, and order sorts those.
static void hash_order(hash_table *t)
{
  if (!t->dirty) return;
  if (growbuf_reserve_items(&t->order, t->keys, sizeof(uint32_t)) != 0)
    mem_nomem();
  size_t *start = t->start;
  memset(start, 0, sizeof t->start);
  for (size_t i = 0; i < t->log_len; i++)
    if (hash_log(t)[i].node != HASH_STALE) start[hash_log(t)[i].bucket + 1]++;
  size_t end[HASH_BUCKETS];
  order_begin(start, end, HASH_BUCKETS);
  for (size_t i = 0; i < t->log_len; i++) {
    hash_touch e = hash_log(t)[i];
    if (e.node == HASH_STALE) continue;
    uint32_t pos = static_cast<uint32_t>(order_place(end, e.bucket));
    hash_walk(t)[pos] = e.node;
    hash_node_at(t, e.node)->pos = pos;
  }
  t->dirty = false;
}

static hash_node *hash_walk_at(hash_table *t, size_t pos)
{
  return pos < t->keys ? hash_node_at(t, hash_walk(t)[pos]) : nullptr;
}

hash_node *hash_first(hash_table *table)
{
  hash_order(table);
  return hash_walk_at(table, 0);
}

hash_node *hash_next(hash_table *table, const char *key)
{
  assert(table != nullptr);
  assert(key != nullptr);
  hash_order(table);
  size_t len = strlen(key);
  if (hash_node *node = hash_find(table, key, len))
    return hash_walk_at(table, node->pos + size_t{1});
  return hash_walk_at(table, table->start[hash_calc_key_n(key, len) + 1]);
}

hash_node *hash_after(hash_table *table, const hash_node *node)
{
  hash_order(table);
  // The walk jumps around in memory: ask for the nodes and texts a few
  // steps ahead, so that their loads overlap instead of waiting in turn.
  size_t pos = node->pos + size_t{1};
  if (pos + 32 < table->keys)
    __builtin_prefetch(hash_node_at(table, hash_walk(table)[pos + 32]));
  if (pos + 16 < table->keys)
    __builtin_prefetch(hash_node_at(table, hash_walk(table)[pos + 16])->key);
  return hash_walk_at(table, pos);
}

void hash_destroy(hash_table *table)
{
  for (uint32_t i = 0; i < table->node_count; i++) {
    hash_node *n = hash_node_at(table, i);
    if (n->key != nullptr && n->value_own) mem_free(n->value);
  }
  for (size_t g = 0; g < table->node_groups; g++) mem_free(table->nodes[g]);
  mem_free(table->nodes);
  while (hash_block *b = table->block) {
    table->block = b->prev;
    mem_free(b);
  }
  probe_release(&table->index);
  growbuf_release(&table->log);
  growbuf_release(&table->order);
  mem_free(table);
}
