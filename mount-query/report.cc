/*
 * Prints exportq's reports as text or JSON. Mount entries pass through exportq_collect_add, which
 * keeps each distinct line once using a hash table over texts held in blocks;
 * exportq_print_collected then sorts and prints them, and exportq_collect_release frees
 * everything. A failed allocation is remembered in the collection and reported at printing time.
 * Export lists and NFSv4 exports need no collection and are printed straight from the caller's
 * data.
 */
#include "report.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "json.h"
#include "modes.h"
#include "str_sort.h"
#include "text.h"

namespace {

// Returns the width of the text as shown. The export report passes a null out to measure without
// printing.
size_t put_text(FILE *out, const char *s, bool visible)
{
  return text_put(out, s, strlen(s), visible);
}

void put_json(FILE *out, const char *s)
{
  json_put_string(out, s, strlen(s));
}

// {"server":..,"mode":..,"source":..,"entries":[ ... ]}
void json_begin(FILE *out, const char *server, const exportq_mode_row *row,
                const char *source)
{
  // The server's name is escaped as a JSON string, but the mode and source go out as they are, so
  // they must need no escaping.
  fputs("{\"server\":", out);
  put_json(out, server);
  fprintf(out, ",\"mode\":\"%s\",\"source\":\"%s\",\"entries\":[",
          row->json_mode, source);
}

void json_end(FILE *out)
{
  fputs("]}\n", out);
}

// The slot count must stay a power of two, because size - 1 serves as the mask for a hash;
// doubling keeps it so.
const size_t first_lines = 1024, first_slots = 2048;
const size_t block_size = size_t{1} << 20;
const size_t pair_prefix = 2;  // the host's length, before a pair's text

// An FNV-1a hash. The cast keeps bytes from 0x80 up from being sign-extended, and the last step
// folds high bits into the low ones that the mask keeps.
uint64_t hash_of(const char *s, size_t n)
{
  uint64_t h = 0xcbf29ce484222325u;
  for (size_t i = 0; i < n; i++)
    h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3u;
  return h ^ (h >> 29);
}

// Room for n bytes of text.  Returns null when it cannot be had.
char *text_room(exportq_collect *c, size_t n)
{
  // The second test lets a request for 0 bytes still get the first block. When a text does not
  // fit, the rest of the current block is given up.
  if (n > c->left || c->nblocks == 0) {
    if (c->nblocks == c->blocks_cap) {
      size_t cap = c->blocks_cap == 0 ? 64 : 2 * c->blocks_cap;
      char **b = static_cast<char **>(calloc(cap, sizeof *b));
      if (b == nullptr) return nullptr;
      if (c->nblocks != 0) memcpy(b, c->blocks, c->nblocks * sizeof *b);
      free(c->blocks);
      c->blocks = b;
      c->blocks_cap = cap;
    }
    // A text longer than block_size gets a block of exactly its own size.
    size_t size = std::max(n, block_size);
    char *block = static_cast<char *>(c->host->alloc(1, size));
    if (block == nullptr) return nullptr;
    c->blocks[c->nblocks++] = block;
    c->block = block;
    c->left = size;
  }
  char *p = c->block;
  c->block += n;
  c->left -= n;
  return p;
}

// Doubles the table of lines seen (or makes it).  Returns false when the
// memory cannot be had.
bool more_slots(exportq_collect *c)
{
  size_t size = c->slots == 0 ? first_slots : 2 * c->slots;
  char **slot = static_cast<char **>(c->host->alloc(size, sizeof *slot));
  if (slot == nullptr) return false;
  // The lines are already distinct, so they are placed without comparing texts. Slots must start
  // out null, which relies on host->alloc returning zeroed memory as calloc does.
  for (size_t i = 0; i < c->n; i++) {
    const char *t = c->lines[i];
    size_t j = hash_of(t, strlen(t)) & (size - 1);
    while (slot[j] != nullptr) j = (j + 1) & (size - 1);
    slot[j] = c->lines[i];
  }
  free(c->slot);
  c->slot = slot;
  c->slots = size;
  return true;
}

// Doubles the array of lines, from first_lines on. On failure the old array is left in place for
// the release.
bool more_lines(exportq_collect *c)
{
  size_t cap = c->cap == 0 ? first_lines : 2 * c->cap;
  char **lines = static_cast<char **>(c->host->alloc(cap, sizeof *lines));
  if (lines == nullptr) return false;
  if (c->n != 0) memcpy(lines, c->lines, c->n * sizeof *lines);
  free(c->lines);
  c->lines = lines;
  c->cap = cap;
  return true;
}

const char *pair_host(const char *line, size_t *len)
{
  // The length is stored high byte first: 1 and 44 give 300. It is kept because a colon inside a
  // host name would make the text ambiguous.
  const auto *p = reinterpret_cast<const unsigned char *>(line) - pair_prefix;
  *len = size_t{p[0]} << 8 | p[1];
  return line;
}

void put_mount_json(FILE *out, exportq_line line, const char *text)
{
  if (line != EXPORTQ_LINE_PAIR) {
    put_json(out, text);
    return;
  }
  size_t hl;
  const char *host = pair_host(text, &hl);
  fputs("{\"host\":", out);
  json_put_string(out, host, hl);
  fputs(",\"directory\":", out);
  // Skips the host and its colon: for srv:/data hl is 3 and the directory starts at text + 4.
  put_json(out, text + hl + 1);
  putc('}', out);
}

}  // namespace

void exportq_collect_init(exportq_collect *c, exportq_line line,
                          const exportq_host *host)
{
  *c = exportq_collect();
  c->line = line;
  c->host = host;
}

// Memory is asked for in a fixed order, lines, first block, then table, because the failure code
// depends on which one is missing. The texts must be NUL-terminated at their lengths, as the
// terminator is copied along, and within MNTNAMLEN and MNTPATHLEN, which size key.
bool_t exportq_collect_add(void *ctx, const char *host, u_int host_len,
                           const char *dir, u_int dir_len)
{
  auto *c = static_cast<exportq_collect *>(ctx);
  if (c->out_of_memory != 0) return TRUE;
  // A text ends at its first NUL, as the classic C strings do: so "a" and
  // "a\0b" are one line, as they print.
  host_len = static_cast<u_int>(strnlen(host, host_len));
  dir_len = static_cast<u_int>(strnlen(dir, dir_len));
  // The line's text: for a pair, built in key first.
  char key[MNTNAMLEN + 1 + MNTPATHLEN + 1];
  const char *text;
  size_t len;
  if (c->line == EXPORTQ_LINE_PAIR) {
    memcpy(key, host, host_len);
    key[host_len] = ':';
    memcpy(key + host_len + 1, dir, dir_len);
    len = host_len + 1 + size_t{dir_len};
    key[len] = '\0';
    text = key;
  } else {
    text = c->line == EXPORTQ_LINE_DIR ? dir : host;
    len = c->line == EXPORTQ_LINE_DIR ? dir_len : host_len;
  }
  if (c->n == c->cap && !more_lines(c)) {
    c->out_of_memory = 1;
    return TRUE;
  }
  if (c->nblocks == 0 && text_room(c, 0) == nullptr) {
    c->out_of_memory = 2;
    return TRUE;
  }
  // Keeps the table at most half full, so each probe ends at a null slot. With 2048 slots the
  // 1025th line makes 2050 and doubles the table to 4096.
  if (2 * (c->n + 1) > c->slots && !more_slots(c)) {
    c->out_of_memory = 2;
    return TRUE;
  }
  size_t mask = c->slots - 1, i = hash_of(text, len) & mask;
  for (; c->slot[i] != nullptr; i = (i + 1) & mask)
    if (memcmp(c->slot[i], text, len) == 0 && c->slot[i][len] == '\0')
      return TRUE;
  size_t prefix = c->line == EXPORTQ_LINE_PAIR ? pair_prefix : 0;
  // Asked for only once the line is known to be new, so repeats take no text space. This does not
  // touch the table, so i still names the free slot.
  char *t = text_room(c, prefix + len + 1);
  if (t == nullptr) {
    c->out_of_memory = 2;
    return TRUE;
  }
  if (prefix != 0) {
    t[0] = static_cast<char>(host_len >> 8);
    t[1] = static_cast<char>(host_len);
    // From here t is the text itself; the lines and slots point past the prefix, so sorting and
    // comparing do not see it.
    t += prefix;
  }
  memcpy(t, text, len + 1);
  c->slot[i] = t;
  c->lines[c->n++] = t;
  return TRUE;
}

int exportq_print_collected(FILE *out, FILE *err, const char *program_name,
                            const char *server, const exportq_options *opts,
                            exportq_collect *c)
{
  const exportq_mode_row *row = exportq_mode_of(opts->mode);
  const bool json = opts->json;
  if (c->out_of_memory != 0) {
    bool on_out =
        c->out_of_memory == 2 && c->line == EXPORTQ_LINE_PAIR && !json;
    if (on_out && opts->show_headers) fprintf(out, row->header, server);
    fprintf(on_out ? out : err, "%s: out of memory\n", program_name);
    return 1;
  }
  if (opts->show_headers && !json) fprintf(out, row->header, server);
  // Only the distinct lines are sorted.
  str_sort(c->lines, c->n);
  if (json) json_begin(out, server, row, "mount");
  for (size_t i = 0; i < c->n; i++) {
    if (json) {
      if (i != 0) putc(',', out);
      // Sorting moved pointers, not texts, so a pair's length prefix is still in front of it.
      put_mount_json(out, c->line, c->lines[i]);
    } else {
      put_text(out, c->lines[i], opts->visible_controls);
      putc('\n', out);
    }
  }
  if (json) json_end(out);
  return 0;
}

// The lines and slots point into the blocks and own nothing themselves. Everything is given to
// free, so host->alloc must return memory that free accepts. The reset makes a second release
// harmless.
void exportq_collect_release(exportq_collect *c)
{
  for (size_t i = 0; i < c->nblocks; i++) free(c->blocks[i]);
  free(c->blocks);
  free(c->lines);
  free(c->slot);
  *c = exportq_collect();
}

int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host)
{
  exportq_collect c;
  exportq_collect_init(&c, exportq_mode_of(opts->mode)->line, host);
  for (const mount_entry *e = list; e != nullptr; e = e->next)
    exportq_collect_add(&c, e->host_name,
                        static_cast<u_int>(strlen(e->host_name)), e->directory,
                        static_cast<u_int>(strlen(e->directory)));
  // The lines live in the collection's blocks, so they are printed before the release.
  int status =
      exportq_print_collected(out, err, program_name, server, opts, &c);
  exportq_collect_release(&c);
  return status;
}

void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list)
{
  const exportq_mode_row *row = exportq_mode_of(EXPORTQ_EXPORTS);
  if (opts->json) {
    json_begin(out, server, row, "mount");
    for (const export_entry *e = list; e != nullptr; e = e->next) {
      fputs(e == list ? "{\"directory\":" : ",{\"directory\":", out);
      put_json(out, e->directory);
      // An export without groups gives an empty array here, where the text form says (everyone).
      fputs(",\"clients\":[", out);
      for (const group_entry *g = e->groups; g != nullptr; g = g->next) {
        if (g != e->groups) putc(',', out);
        put_json(out, g->name);
      }
      fputs("]}", out);
    }
    json_end(out);
    return;
  }
  if (opts->show_headers) fprintf(out, row->header, server);
  // The width of what is shown: on a terminal, with the escapes.
  bool visible = opts->visible_controls;
  // Two passes: the first finds the widest directory, the second pads to it. With a width of 12,
  // /data gets 7 blanks and then the separating one.
  size_t width = 0;
  for (const export_entry *e = list; e != nullptr; e = e->next)
    width = std::max(width, put_text(nullptr, e->directory, visible));
  for (const export_entry *e = list; e != nullptr; e = e->next) {
    for (size_t n = put_text(out, e->directory, visible); n < width; n++)
      putc(' ', out);
    putc(' ', out);
    if (e->groups == nullptr) fputs("(everyone)", out);
    for (const group_entry *g = e->groups; g != nullptr; g = g->next) {
      put_text(out, g->name, visible);
      if (g->next != nullptr) putc(',', out);
    }
    putc('\n', out);
  }
}

// Sorts the caller's vector in place and keeps duplicates. In JSON clients is null, not the empty
// array that a MOUNT export without groups gets, since no client list is known here.
void exportq_print_nfs4(FILE *out, const char *server,
                        const exportq_options *opts,
                        std::vector<std::string> *exports)
{
  std::sort(exports->begin(), exports->end());
  const exportq_mode_row *row = exportq_mode_of(EXPORTQ_EXPORTS);
  if (opts->json) {
    json_begin(out, server, row, "nfsv4");
    for (size_t i = 0; i < exports->size(); i++) {
      fputs(i == 0 ? "{\"directory\":" : ",{\"directory\":", out);
      const std::string &p = (*exports)[i];
      json_put_string(out, p.data(), p.size());
      fputs(",\"clients\":null}", out);
    }
    json_end(out);
    return;
  }
  if (opts->show_headers) fprintf(out, row->nfs4_header, server);
  for (const std::string &p : *exports) {
    text_put(out, p.data(), p.size(), opts->visible_controls);
    putc('\n', out);
  }
}
