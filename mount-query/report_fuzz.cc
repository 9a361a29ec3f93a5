// exportq's printing and sorting of names that a server sent: the first
// byte picks the mode and the form (terminal or pipe, JSON, headers), the
// second the allocation that fails (0: none); the rest is a mount list or
// export list reply.  On a pipe each mount list report must be the
// distinct lines in byte order; on a terminal no control byte but the
// line ends may appear; JSON must hold only valid UTF-8 and no raw
// control byte.  An allocation failure must end with status 1.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "json.h"
#include "mount_proto.h"
#include "report.h"

namespace {

int alloc_calls, alloc_fail_at;
void *counted_alloc(size_t n, size_t size)
{
  return ++alloc_calls == alloc_fail_at ? nullptr : calloc(n, size);
}

std::string expected(const exportq_options *o, const mount_entry *list)
{
  std::set<std::string> lines;
  for (const mount_entry *e = list; e != nullptr; e = e->next)
    lines.insert(o->mode == EXPORTQ_HOSTS ? std::string(e->host_name)
                 : o->mode == EXPORTQ_DIRS
                     ? std::string(e->directory)
                     : std::string(e->host_name) + ":" + e->directory);
  std::string s;
  for (const std::string &l : lines) s += l + "\n";
  return s;
}

void check_json(const std::string &s)
{
  const auto *b = reinterpret_cast<const unsigned char *>(s.data());
  for (size_t i = 0; i < s.size();) {
    size_t len = json_utf8_length(b + i, s.size() - i);
    if (len == 0 || (b[i] < 0x20 && i + 1 != s.size())) abort();
    i += len;
  }
  if (s.empty() || s.back() != '\n') abort();
}

void check_visible(const std::string &s)
{
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n') || c == 0x7f) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2 || size > 65536) return 0;
  exportq_options o;
  o.mode = static_cast<exportq_mode>(data[0] & 3);
  o.visible_controls = (data[0] >> 2) & 1;
  o.json = (data[0] >> 3) & 1;
  o.show_headers = (data[0] >> 4) & 1;
  exportq_host host = exportq_system_host;
  host.alloc = counted_alloc;
  alloc_calls = 0;
  alloc_fail_at = data[1];
  XDR x;
  xdrmem_create(&x,
                const_cast<char *>(reinterpret_cast<const char *>(data)) + 2,
                size - 2, XDR_DECODE);
  char *text = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&text, &len);
  FILE *err = fopen("/dev/null", "w");
  if (out == nullptr || err == nullptr) abort();
  if (o.mode == EXPORTQ_EXPORTS) {
    export_entry *list = nullptr;
    if (export_list_bounded(&x, &list, 1 << 16, 1 << 12)) {
      exportq_print_exports(out, "srv", &o, list);
      fclose(out);
      std::string s(text, len);
      if (o.json) check_json(s);
      if (o.visible_controls && !o.json) check_visible(s);
    } else {
      fclose(out);
    }
    x.x_op = XDR_FREE;
    xdr_export_list(&x, &list);
  } else {
    mount_entry *list = nullptr;
    if (mount_list_bounded(&x, &list, 1 << 16, 1 << 12)) {
      int st =
          exportq_print_mounts(out, err, "exportq", "srv", &o, list, &host);
      fclose(out);
      std::string s(text, len);
      bool failed =
          list != nullptr && alloc_fail_at != 0 && alloc_fail_at <= alloc_calls;
      if (st != (failed ? 1 : 0)) abort();
      if (!failed && o.json) check_json(s);
      if (!failed && o.visible_controls && !o.json) check_visible(s);
      if (!failed && !o.json && !o.visible_controls && !o.show_headers &&
          s != expected(&o, list))
        abort();
    } else {
      fclose(out);
    }
    x.x_op = XDR_FREE;
    xdr_mount_list(&x, &list);
  }
  fclose(err);
  free(text);
  return 0;
}
