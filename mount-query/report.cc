#include "report.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "str_sort.h"
#include "text.h"

namespace {

size_t put_text(FILE *out, const char *s, bool visible)
{
  return text_put(out, s, strlen(s), visible);
}

// The report's lines: pointers into the chain, or (all mode) pair strings
// of our own.
struct report_lines {
  char **line = nullptr;
  size_t n = 0;
  bool owned = false;
};

void release(report_lines *r)
{
  if (r->owned)
    for (size_t i = 0; i < r->n; i++) free(r->line[i]);
  free(r->line);
  *r = report_lines();
}

// What the program keeps to its end instead of giving back a million lines
// one by one just before it exits.  Held here, it stays reachable, so a
// leak checker is content.
report_lines kept;

char *make_pair(const mount_entry *e, const exportq_host *host)
{
  size_t hl = strlen(e->host_name), dl = strlen(e->directory);
  char *p = static_cast<char *>(host->alloc(1, hl + 1 + dl + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, e->host_name, hl);
  p[hl] = ':';
  memcpy(p + hl + 1, e->directory, dl + 1);
  return p;
}

}  // namespace

int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host)
{
  report_lines r;
  size_t n = 0;
  for (const mount_entry *e = list; e != nullptr; e = e->next) n++;
  r.line = static_cast<char **>(host->alloc(n, sizeof(char *)));
  if (n != 0 && r.line == nullptr) {
    fprintf(err, "%s: out of memory\n", program_name);
    return 1;
  }
  const mount_entry *e = list;
  const exportq_mode_row *row = exportq_mode_of(opts->mode);
  if (opts->show_headers) fprintf(out, row->header, server);
  switch (row->line) {
    case EXPORTQ_LINE_PAIR:
      r.owned = true;
      for (; e != nullptr; e = e->next) {
        char *pair = make_pair(e, host);
        if (pair == nullptr) {
          fprintf(out, "%s: out of memory\n", program_name);
          release(&r);
          return 1;
        }
        r.line[r.n++] = pair;
      }
      break;
    case EXPORTQ_LINE_DIR:
      for (; e != nullptr; e = e->next) r.line[r.n++] = e->directory;
      break;
    default:
      for (; e != nullptr; e = e->next) r.line[r.n++] = e->host_name;
      break;
  }
  str_sort(r.line, r.n);
  for (size_t i = 0; i < r.n; i++) {
    if (i > 0 && strcmp(r.line[i], r.line[i - 1]) == 0) continue;
    put_text(out, r.line[i], opts->visible_controls);
    putc('\n', out);
  }
  if (opts->keep_to_exit) {
    release(&kept);
    kept = r;
  } else {
    release(&r);
  }
  return 0;
}

void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list)
{
  if (opts->show_headers)
    fprintf(out, exportq_mode_of(EXPORTQ_EXPORTS)->header, server);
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

void exportq_report_release()
{
  release(&kept);
}
