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

static void tripleidx_usage()
{
  fputs("usage: tripleidx -u|-h\n", stderr);
  fputs("       tripleidx --version\n", stderr);
}

bool tripleidx_args(int argc, char **argv, tripleidx_field *field, int *status)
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
  return true;
}

// Removes the newline that ends the text from start on, if any, and
// returns the length of buf.  fgets stops after a newline, so when the text
// has one it is its last character; a NUL read before it hides it anyway.
static size_t tripleidx_chop_newline(char *buf, size_t start)
{
  size_t len = start + strlen(buf + start);
  if (len > start && buf[len - 1] == '\n') buf[--len] = '\0';
  return len;
}

int tripleidx_getline(FILE *in, char *buf)
{
  do {
    if (fgets_unlocked(buf, TRIPLEIDX_LINE, in) == nullptr) return 0;
  } while (buf[0] == '#');
  size_t len = tripleidx_chop_newline(buf, 0);

  while (len > 0 && buf[len - 1] == '\\') {
    // The next physical line goes where the backslash is; a read of one
    // byte would only store the terminating NUL, so a full line ends here.
    int room = TRIPLEIDX_LINE - static_cast<int>(len);
    if (room < 2 || fgets_unlocked(buf + len - 1, room, in) == nullptr) {
      buf[len - 1] = '\0';
      break;
    }
    len = tripleidx_chop_newline(buf, len - 1);
  }
  return 1;
}

void tripleidx_read(FILE *in, netgroup_store *store)
{
  char buf[TRIPLEIDX_LINE];
  while (tripleidx_getline(in, buf)) {
    char *sep = strpbrk(buf, " \t");
    if (sep == nullptr) continue;
    *sep = '\0';
    entry_add(store, buf, sep + 1);
  }
}

// Sets the text of t from offset at on to a, then sep, then the first blen
// bytes of b, and a NUL.  Returns the length of what it wrote.
static size_t tripleidx_join(tripleidx_text *t, size_t at, const char *a,
                             const char *sep, const char *b, size_t blen)
{
  size_t alen = strlen(a);
  size_t seplen = strlen(sep);
  size_t need = at + alen + seplen + blen + 1;
  if (need > t->size) {
    char *text = static_cast<char *>(mem_realloc(t->text, need * 2));
    if (text == nullptr) tripleidx_nomem();
    t->text = text;
    t->size = need * 2;
  }
  char *p = t->text + at;
  memcpy(p, a, alen);
  memcpy(p + alen, sep, seplen);
  memcpy(p + alen + seplen, b, blen);
  p[alen + seplen + blen] = '\0';
  return alen + seplen + blen;
}

// Records "KEY\nPART" as listed; false when it already was.
static bool tripleidx_note(tripleidx_state *s, const char *pair)
{
  str_slot *slot = str_index_place(&s->listed, pair);
  if (slot == nullptr) tripleidx_nomem();
  if (slot->key != nullptr) return false;
  char *copy = mem_strdup(pair);
  if (copy == nullptr) tripleidx_nomem();
  str_index_fill(&s->listed, slot, copy, copy);
  return true;
}

// Whether group is already listed under the wildcard key: equal to one of
// the comma-separated parts of the groups listed there.  When it is not,
// records its parts, since it is about to be listed.
static bool tripleidx_listed(tripleidx_state *s, const char *key,
                             const char *group)
{
  if (strchr(group, ',') == nullptr) {
    tripleidx_join(&s->pair, 0, key, "\n", group, strlen(group));
    return !tripleidx_note(s, s->pair.text);
  }
  // A name with a comma never equals a part, but its parts are now listed.
  for (const char *part = group;; part++) {
    size_t len = strcspn(part, ",");
    tripleidx_join(&s->pair, 0, key, "\n", part, len);
    tripleidx_note(s, s->pair.text);
    part += len;
    if (*part == '\0') return false;
  }
}

// A triple's key, built but not yet entered: the keys of a few triples are
// built first and their index slots asked for, so that the slots' cache
// misses overlap; then they are entered in order.
struct tripleidx_pending {
  size_t at;  // where the key begins in s->key
  size_t len;
  uint32_t hash;  // its index hash
  hash_table *table;
};

enum { TRIPLEIDX_WINDOW = 16 };

static void tripleidx_enter(tripleidx_state *s, const tripleidx_pending *p,
                            size_t count, const char *group, size_t group_len)
{
  for (size_t i = 0; i < count; i++) {
    const char *key = s->key.text + p[i].at;
    if (p[i].table == s->wildcard && tripleidx_listed(s, key, group)) continue;
    hash_join_hashed(p[i].table, key, p[i].len, p[i].hash, ',', group,
                     group_len);
  }
}

void tripleidx_build(tripleidx_state *s, tripleidx_field field)
{
  s->wildcard = hash_create();
  s->main = hash_create();
  tripleidx_pending window[TRIPLEIDX_WINDOW];
  for (netgroup_entry *e = s->store.head; e != nullptr; e = e->next) {
    netgr_start(&s->store, e->name);
    size_t name_len = strlen(e->name);
    size_t count = 0, at = 0;
    const char *host, *user, *domain;
    while (netgr_next(&host, &user, &domain)) {
      const char *item = field == TRIPLEIDX_HOSTS ? host : user;
      if (item == nullptr) item = "*";
      if (item[0] == '-') continue;  // "no one": indexes nothing
      tripleidx_pending *p = &window[count++];
      p->at = at;
      if (domain != nullptr)
        p->len = tripleidx_join(&s->key, at, item, ".", domain, strlen(domain));
      else
        p->len = tripleidx_join(&s->key, at, item, ".*", "", 0);
      p->table = item[0] == '*' ? s->wildcard : s->main;
      p->hash = hash_prefetch(p->table, s->key.text + at, p->len);
      at += p->len + 1;
      if (count == TRIPLEIDX_WINDOW) {
        tripleidx_enter(s, window, count, e->name, name_len);
        count = at = 0;
      }
    }
    tripleidx_enter(s, window, count, e->name, name_len);
    netgr_end();
  }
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

int tripleidx_run(tripleidx_state *s, int argc, char **argv, FILE *in,
                  FILE *out)
{
  tripleidx_field field;
  int status;
  if (!tripleidx_args(argc, argv, &field, &status)) return status;

  tripleidx_read(in, &s->store);
  tripleidx_build(s, field);
  // A truncated index must not pass for a whole one: the map builder would
  // publish it.
  if (tripleidx_print(out, s->main) != 0 ||
      tripleidx_print(out, s->wildcard) != 0 || fflush(out) != 0) {
    fprintf(stderr, "%s: write error: %s\n", argv[0], strerror(errno));
    return 1;
  }
  return 0;
}

void tripleidx_release(tripleidx_state *s)
{
  entry_free_all(&s->store);
  if (s->wildcard != nullptr) hash_destroy(s->wildcard);
  if (s->main != nullptr) hash_destroy(s->main);
  for (size_t i = 0; s->listed.slots != nullptr && i <= s->listed.mask; i++)
    mem_free(const_cast<char *>(s->listed.slots[i].key));
  str_index_release(&s->listed);
  mem_free(s->key.text);
  mem_free(s->pair.text);
  *s = tripleidx_state{};
}
