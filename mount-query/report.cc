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
  fputs("{\"server\":", out);
  put_json(out, server);
  fprintf(out, ",\"mode\":\"%s\",\"source\":\"%s\",\"entries\":[",
          row->json_mode, source);
}

void json_end(FILE *out)
{
  fputs("]}\n", out);
}

// A pair line of all mode is its own allocation: the entry it was made of
// (for JSON, which shows host and directory apart), then the text
// "host:directory" that the line points to.
const size_t pair_prefix = sizeof(const mount_entry *);

char *make_pair(const mount_entry *e, const exportq_host *host)
{
  size_t hl = strlen(e->host_name), dl = strlen(e->directory);
  char *p = static_cast<char *>(host->alloc(1, pair_prefix + hl + 1 + dl + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, &e, pair_prefix);
  p += pair_prefix;
  memcpy(p, e->host_name, hl);
  p[hl] = ':';
  memcpy(p + hl + 1, e->directory, dl + 1);
  return p;
}

const mount_entry *pair_entry(const char *line)
{
  const mount_entry *e;
  memcpy(&e, line - pair_prefix, pair_prefix);
  return e;
}

void release(exportq_report_kept *r)
{
  if (r->owned)
    for (size_t i = 0; i < r->n; i++) free(r->line[i] - pair_prefix);
  free(r->line);
  *r = exportq_report_kept();
}

// The entries of a mount list that differ in what a mode's line shows, so
// that only those are sorted: a long list repeats hosts and directories
// many times over.  An open-addressing table of entries, grown as it fills.
struct distinct {
  exportq_line line;
  const mount_entry **slot = nullptr;
  size_t size = 0, used = 0;
};

uint64_t hash_bytes(uint64_t h, const char *s)
{
  for (; *s != '\0'; s++)
    h = (h ^ static_cast<unsigned char>(*s)) * 0x100000001b3u;
  return h;
}

uint64_t hash_of(const distinct *d, const mount_entry *e)
{
  uint64_t h = 0xcbf29ce484222325u;
  if (d->line != EXPORTQ_LINE_DIR) h = hash_bytes(h, e->host_name);
  if (d->line != EXPORTQ_LINE_HOST) h = hash_bytes(h ^ ':', e->directory);
  return h ^ (h >> 29);
}

bool same(const distinct *d, const mount_entry *a, const mount_entry *b)
{
  if (d->line != EXPORTQ_LINE_DIR && strcmp(a->host_name, b->host_name) != 0)
    return false;
  return d->line == EXPORTQ_LINE_HOST ||
         strcmp(a->directory, b->directory) == 0;
}

// Puts e in its slot.  Returns true when it was not there yet.
bool place(distinct *d, const mount_entry *e)
{
  size_t mask = d->size - 1;
  for (size_t i = hash_of(d, e) & mask;; i = (i + 1) & mask) {
    if (d->slot[i] == nullptr) {
      d->slot[i] = e;
      d->used++;
      return true;
    }
    if (same(d, d->slot[i], e)) return false;
  }
}

// Doubles the table.  Returns false when the memory cannot be had.
bool grow(distinct *d)
{
  distinct bigger = {d->line, nullptr, d->size == 0 ? 1024 : 2 * d->size, 0};
  bigger.slot = static_cast<const mount_entry **>(
      calloc(bigger.size, sizeof *bigger.slot));
  if (bigger.slot == nullptr) return false;
  for (size_t i = 0; i < d->size; i++)
    if (d->slot[i] != nullptr) place(&bigger, d->slot[i]);
  free(d->slot);
  *d = bigger;
  return true;
}

// Whether e shows a line that no entry before it showed.  Without the
// memory for the table every entry counts as new; the sorted lines are then
// freed of repeats as they are printed.
bool is_new(distinct *d, const mount_entry *e, bool *no_table)
{
  if (*no_table) return true;
  if (2 * (d->used + 1) > d->size && !grow(d)) {
    *no_table = true;
    return true;
  }
  return place(d, e);
}

const char *line_text(exportq_line line, const mount_entry *e)
{
  return line == EXPORTQ_LINE_DIR ? e->directory : e->host_name;
}

void put_mount_json(FILE *out, exportq_line line, const char *text)
{
  if (line != EXPORTQ_LINE_PAIR) {
    put_json(out, text);
    return;
  }
  const mount_entry *e = pair_entry(text);
  fputs("{\"host\":", out);
  put_json(out, e->host_name);
  fputs(",\"directory\":", out);
  put_json(out, e->directory);
  putc('}', out);
}

}  // namespace

int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host,
                         exportq_report_kept *keep)
{
  exportq_report_kept r;
  size_t n = 0;
  for (const mount_entry *e = list; e != nullptr; e = e->next) n++;
  r.line = static_cast<char **>(host->alloc(n, sizeof(char *)));
  if (n != 0 && r.line == nullptr) {
    fprintf(err, "%s: out of memory\n", program_name);
    return 1;
  }
  const exportq_mode_row *row = exportq_mode_of(opts->mode);
  const exportq_line line = row->line;
  const bool json = opts->json;
  if (opts->show_headers && !json) fprintf(out, row->header, server);
  distinct d;
  d.line = line;
  bool no_table = false;
  r.owned = line == EXPORTQ_LINE_PAIR;
  int status = 0;
  for (const mount_entry *e = list; e != nullptr; e = e->next) {
    if (!is_new(&d, e, &no_table)) continue;
    if (line != EXPORTQ_LINE_PAIR) {
      r.line[r.n++] = const_cast<char *>(line_text(line, e));
      continue;
    }
    char *pair = make_pair(e, host);
    if (pair == nullptr) {
      fprintf(json ? err : out, "%s: out of memory\n", program_name);
      status = 1;
      break;
    }
    r.line[r.n++] = pair;
  }
  free(d.slot);
  if (status != 0) {
    release(&r);
    return status;
  }
  str_sort(r.line, r.n);
  if (json) json_begin(out, server, row, "mount");
  bool first = true;
  for (size_t i = 0; i < r.n; i++) {
    if (i > 0 && strcmp(r.line[i], r.line[i - 1]) == 0) continue;
    if (json) {
      if (!first) putc(',', out);
      put_mount_json(out, line, r.line[i]);
    } else {
      put_text(out, r.line[i], opts->visible_controls);
      putc('\n', out);
    }
    first = false;
  }
  if (json) json_end(out);
  if (keep != nullptr) {
    release(keep);
    *keep = r;
  } else {
    release(&r);
  }
  return 0;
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

void exportq_report_release(exportq_report_kept *keep)
{
  release(keep);
}
