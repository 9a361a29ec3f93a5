#include "hash.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mem.h"

// The argument checks are part of the table's contract: they stay in every
// build, release builds included.
#undef NDEBUG
#include <assert.h>

[[noreturn]] static void hash_die(const char *message)
{
  fputs(message, stderr);
  exit(1);
}

unsigned hash_calc_key(const char *key)
{
  // h = (h * 256 + c) mod 997, byte by byte; reducing only every sixth
  // byte gives the same value (58 bits at most) without a division a byte.
  uint64_t h = 0;
  int pending = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
       *p != '\0'; p++) {
    h = h * 256 + *p;
    if (++pending == 6) {
      h %= HASH_BUCKETS;
      pending = 0;
    }
  }
  unsigned hkey = static_cast<unsigned>(h % HASH_BUCKETS);
  assert(hkey < 997);
  return hkey;
}

hash_table *hash_create()
{
  hash_table *table = static_cast<hash_table *>(mem_alloc(sizeof *table));
  if (table == nullptr) hash_die("Out of memory.\n");
  for (hash_node *&head : table->bucket) head = nullptr;
  table->index = str_index{};
  return table;
}

static void hash_link_head(hash_table *table, hash_node *node)
{
  hash_node **head = &table->bucket[node->bucket];
  node->next = *head;
  node->link = head;
  if (*head != nullptr) (*head)->link = &node->next;
  *head = node;
}

static void hash_unlink(hash_node *node)
{
  *node->link = node->next;
  if (node->next != nullptr) node->next->link = node->link;
}

static hash_node *hash_find(hash_table *table, const char *key)
{
  return static_cast<hash_node *>(str_index_find(&table->index, key));
}

// Makes the node of key in the free index slot that belongs to it.
static void hash_add(hash_table *table, str_slot *slot, const char *key,
                     const char *value)
{
  // The key and the first value live in the node's own allocation; a value
  // that outgrows it moves to one of its own.
  size_t key_len = strlen(key);
  size_t value_len = strlen(value);
  hash_node *node = static_cast<hash_node *>(
      mem_alloc(sizeof *node + key_len + 1 + value_len + 1));
  if (node == nullptr) hash_die("Out of Memory.\n");
  node->key = reinterpret_cast<char *>(node + 1);
  memcpy(node->key, key, key_len + 1);
  node->key_len = key_len;
  node->bucket = hash_calc_key(key);
  node->value = node->key + key_len + 1;
  memcpy(node->value, value, value_len + 1);
  node->value_len = value_len;
  node->value_size = 0;
  str_index_fill(&table->index, slot, node->key, node);
  hash_link_head(table, node);
}

static str_slot *hash_place(hash_table *table, const char *key)
{
  str_slot *slot = str_index_place(&table->index, key);
  if (slot == nullptr) hash_die("Out of Memory.\n");
  return slot;
}

int hash_insert(hash_table *table, const char *key, const char *value)
{
  assert(table != nullptr);
  assert(key != nullptr);
  assert(value != nullptr);
  str_slot *slot = hash_place(table, key);
  if (slot->key != nullptr) return -1;
  hash_add(table, slot, key, value);
  return 0;
}

const char *hash_search(hash_table *table, const char *key)
{
  assert(table != nullptr);
  assert(key != nullptr);
  hash_node *node = hash_find(table, key);
  return node != nullptr ? node->value : nullptr;
}

int hash_delkey(hash_table *table, const char *key)
{
  assert(table != nullptr);
  assert(key != nullptr);
  hash_node *node = hash_find(table, key);
  if (node == nullptr) return 0;
  hash_unlink(node);
  str_index_remove(&table->index, node->key);
  if (node->value_size != 0) mem_free(node->value);
  mem_free(node);
  return 0;
}

void hash_join(hash_table *table, const char *key, char sep, const char *text)
{
  assert(table != nullptr);
  assert(key != nullptr);
  assert(text != nullptr);
  str_slot *slot = hash_place(table, key);
  if (slot->key == nullptr) {
    hash_add(table, slot, key, text);
    return;
  }
  hash_node *node = static_cast<hash_node *>(slot->item);

  size_t len = strlen(text);
  size_t need = node->value_len + 1 + len + 1;
  if (need > node->value_size) {
    // Doubling keeps a value shared by n groups at O(n) bytes copied.
    size_t size = node->value_size * 2 > need ? node->value_size * 2 : need;
    bool inline_value = node->value_size == 0;
    char *value = static_cast<char *>(
        mem_realloc(inline_value ? nullptr : node->value, size));
    if (value == nullptr) hash_die("Out of Memory.\n");
    if (inline_value) memcpy(value, node->value, node->value_len + 1);
    node->value = value;
    node->value_size = size;
  }
  node->value[node->value_len++] = sep;
  memcpy(node->value + node->value_len, text, len + 1);
  node->value_len += len;

  hash_unlink(node);
  hash_link_head(table, node);
}

static hash_node *hash_head_after(hash_table *table, unsigned bucket)
{
  for (unsigned b = bucket + 1; b < HASH_BUCKETS; b++)
    if (table->bucket[b] != nullptr) return table->bucket[b];
  return nullptr;
}

hash_node *hash_first(hash_table *table)
{
  if (table->bucket[0] != nullptr) return table->bucket[0];
  return hash_head_after(table, 0);
}

hash_node *hash_next(hash_table *table, const char *key)
{
  assert(table != nullptr);
  assert(key != nullptr);
  hash_node *node = hash_find(table, key);
  if (node != nullptr) return hash_after(table, node);
  return hash_head_after(table, hash_calc_key(key));
}

hash_node *hash_after(hash_table *table, const hash_node *node)
{
  if (node->next != nullptr) return node->next;
  return hash_head_after(table, node->bucket);
}

void hash_destroy(hash_table *table)
{
  for (hash_node *head : table->bucket) {
    while (head != nullptr) {
      hash_node *next = head->next;
      if (head->value_size != 0) mem_free(head->value);
      mem_free(head);
      head = next;
    }
  }
  str_index_release(&table->index);
  mem_free(table);
}
