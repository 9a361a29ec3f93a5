/*
 * Gathers text in a fixed buffer in front of a stdio stream, so that fwrite gets large blocks.
 * printer_line reserves room for a whole line and printer_put cuts longer text into pieces; both
 * go through printer_flush. printer_bucket chains a bucket's touches by key in the scratch, then
 * prints each key once, while printer_table walks a hash_table. A write error stays in the
 * printer_out until printer_close, which reports it and frees the buffer.
 */
#include "printer.h"

#include <errno.h>

#include "mem.h"

printer_out *printer_open(FILE *out)
{
  printer_out *o = static_cast<printer_out *>(mem_alloc(sizeof *o));
  if (o == nullptr) return nullptr;
  o->out = out;
  o->used = 0;
  o->failed = false;
  o->error = 0;
  return o;
}

static void printer_flush(printer_out *o)
{
  if (!o->failed && fwrite(o->buf, 1, o->used, o->out) != o->used) {
    o->failed = true;
    o->error = errno;
  }
  // Emptied even after a failure: printer_put would otherwise loop forever on a full buffer.
  o->used = 0;
}

int printer_close(printer_out *o)
{
  printer_flush(o);
  // Copied out before the buffer goes; errno is set after the free, so that nothing there
  // overwrites it.
  bool failed = o->failed;
  int error = o->error;
  mem_free(o);
  if (!failed) return 0;
  errno = error;
  return -1;
}

void printer_put(printer_out *o, const char *p, size_t len)
{
  while (len > 0) {
    if (o->used == PRINTER_BUF) printer_flush(o);
    size_t n = PRINTER_BUF - o->used;
    if (n > len) n = len;
    memcpy(o->buf + o->used, p, n);
    o->used += n;
    p += n;
    len -= n;
  }
}

char *printer_line(printer_out *o, size_t len)
{
  if (len > PRINTER_BUF) return nullptr;
  if (len > PRINTER_BUF - o->used) printer_flush(o);
  char *p = o->buf + o->used;
  // The room counts as used at once, so the caller must fill all len bytes before the next flush.
  o->used += len;
  return p;
}

void printer_bucket(printer_out *o, printer_scratch *x, printer_touch *t,
                    size_t n)
{
  if (n == 0) return;
  if (growbuf_reserve_items(&x->next, n, sizeof(uint32_t)) != 0 ||
      growbuf_reserve_items(&x->head, n, sizeof(uint32_t)) != 0 ||
      probe_reset(&x->keys, 8) != 0)
    mem_nomem();
  // Both arrays are indexed by touch. With touches a.d g2, ab.d g3, a.d g1 (newest first), next[2]
  // becomes 0 and head[0] becomes 2, so a.d prints g1,g2 at index 0 and index 2 is skipped.
  uint32_t *next = reinterpret_cast<uint32_t *>(x->next.data);
  uint32_t *head = reinterpret_cast<uint32_t *>(x->head.data);
  // A slot: the key's hash beside its newest touch so far + 1.  Read
  // oldest first, so that each key's touches are chained in their order.
  for (uint32_t i = static_cast<uint32_t>(n); i-- > 0;) {
    next[i] = UINT32_MAX;
    // The names lie far apart; they are needed when the bucket is written.
    __builtin_prefetch(t[i].name);
    uint64_t h = probe_hash(t[i].key, t[i].len);
    t[i].hash = static_cast<uint32_t>(h);
    uint64_t *slot = probe_find(&x->keys, h, [t, i](uint64_t v) {
      const printer_touch &old = t[static_cast<uint32_t>(v) - 1];
      return old.hash == t[i].hash && old.len == t[i].len &&
             memcmp(old.key, t[i].key, t[i].len) == 0;
    });
    // The + 1 keeps the value nonzero, since 0 marks a free slot. The low half of the hash sits on
    // top, where growth reads it back as the home.
    uint64_t value = (h << 32) | (i + 1);
    if (*slot == 0) {
      // A bucket's keys are few or many whatever its touches: the table
      // grows with its keys, not with its touches.
      if ((x->keys.count + 1) * 2 > x->keys.mask + 1) {
        if (probe_reserve(&x->keys, [](uint64_t v) { return v >> 32; }) != 0)
          mem_nomem();
        // Growth moved the slots. The key is known to be absent, so a match that refuses all
        // values finds its free slot.
        slot = probe_find(&x->keys, h, [](uint64_t) { return false; });
      }
      head[i] = i;
      probe_fill(&x->keys, slot, value);
      continue;
    }
    uint32_t newest = static_cast<uint32_t>(*slot) - 1;
    next[newest] = i;
    // The oldest touch is handed on to the newest, where the printing loop starts the chain.
    head[i] = head[newest];
    *slot = value;
  }
  // A key's newest touch places it.
  for (size_t i = 0; i < n; i++) {
    if (next[i] != UINT32_MAX) continue;
    // The 1 is the newline; each name adds one for the tab or comma before it. Key a.d with g1 and
    // g2 gives 4 + 3 + 3 = 10.
    size_t len = t[i].len + 1;
    for (uint32_t k = head[i]; k != UINT32_MAX; k = next[k])
      len += t[k].name_len + 1;
    char *p = printer_line(o, len);
    if (p == nullptr) {
      // Longer than the buffer: written in pieces.
      printer_put(o, t[i].key, t[i].len);
      char sep = '\t';
      for (uint32_t k = head[i]; k != UINT32_MAX; k = next[k]) {
        printer_put(o, &sep, 1);
        sep = ',';
        printer_put(o, t[k].name, t[k].name_len);
      }
      printer_put(o, "\n", 1);
      continue;
    }
    // A short copy still writes 16 bytes. The excess is overwritten by what follows or falls in
    // the slack behind the buffer.
    printer_copy(p, t[i].key, t[i].len);
    p += t[i].len;
    char sep = '\t';
    for (uint32_t k = head[i]; k != UINT32_MAX; k = next[k]) {
      *p++ = sep;
      sep = ',';
      printer_copy(p, t[k].name, t[k].name_len);
      p += t[k].name_len;
    }
    *p = '\n';
  }
}

void printer_scratch_release(printer_scratch *x)
{
  growbuf_release(&x->next);
  growbuf_release(&x->head);
  probe_release(&x->keys);
}

int printer_table(FILE *out, hash_table *table)
{
  printer_out *o = printer_open(out);
  if (o == nullptr) mem_nomem();
  for (hash_node *n = hash_first(table); n != nullptr;
       n = hash_after(table, n)) {
    // The 2 covers the tab and the newline.
    size_t len = n->key_len + n->value_len + 2;
    char *p = printer_line(o, len);
    if (p == nullptr) {
      printer_put(o, n->key, n->key_len);
      printer_put(o, "\t", 1);
      printer_put(o, n->value, n->value_len);
      printer_put(o, "\n", 1);
      continue;
    }
    memcpy(p, n->key, n->key_len);
    p[n->key_len] = '\t';
    memcpy(p + n->key_len + 1, n->value, n->value_len);
    p[len - 1] = '\n';
  }
  return printer_close(o);
}
