// The mount decoder's byte and record budgets, at budgets small enough to
// be hit: the first byte picks the mount list or the export list, the next
// two the byte budget, the fourth the record budget; the rest is the
// reply.  A bounded decoding must succeed exactly when the unbounded one
// does and its wire bytes and records fit the budgets, and then give the
// same records; so must the entry-by-entry decoding of a mount list, with
// the same entries.  Every record must be released.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "mount_proto.h"
#include "mount_proto_ref_testutil.h"

namespace {

size_t records(const mount_entry *m)
{
  size_t n = 0;
  for (; m != nullptr; m = m->next) n++;
  return n;
}

size_t records(const export_entry *e)
{
  size_t n = 0;
  for (; e != nullptr; e = e->next) {
    n++;
    for (const group_entry *g = e->groups; g != nullptr; g = g->next) n++;
  }
  return n;
}

bool_t shown(void *ctx, const char *host, u_int hl, const char *dir, u_int dl)
{
  // The chain's texts end at their first NUL; the lengths must still be
  // the texts' whole lengths.
  if (host[hl] != '\0' || dir[dl] != '\0') abort();
  auto *s = static_cast<std::string *>(ctx);
  *s += std::string(host) + " " + std::string(dir) + "\n";
  return TRUE;
}

std::string shown_chain(const mount_entry *m)
{
  std::string s;
  for (; m != nullptr; m = m->next)
    s += std::string(m->host_name) + " " + m->directory + "\n";
  return s;
}

template <typename T>
void check(const std::string &bytes, size_t max_bytes, size_t max_records,
           bool_t (*whole)(XDR *, T **),
           bool_t (*bounded)(XDR *, T **, size_t, size_t))
{
  XDR x;
  T *a = nullptr, *b = nullptr;
  xdrmem_create(&x, const_cast<char *>(bytes.data()), bytes.size(), XDR_DECODE);
  bool ok = whole(&x, &a);
  size_t used = xdr_getpos(&x);
  xdrmem_create(&x, const_cast<char *>(bytes.data()), bytes.size(), XDR_DECODE);
  bool ok_b = bounded(&x, &b, max_bytes, max_records);
  bool fits = used <= max_bytes && records(a) <= max_records;
  if (ok_b != (ok && fits)) abort();
  if (ok_b && ref::show(a) != ref::show(b)) abort();
  x.x_op = XDR_FREE;
  whole(&x, &a);
  whole(&x, &b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4 || size > (size_t{1} << 18)) return 0;
  size_t max_bytes = size_t{data[1]} << 8 | data[2];
  size_t max_records = data[3];
  std::string bytes(reinterpret_cast<const char *>(data) + 4, size - 4);
  if (data[0] & 1)
    check<export_entry>(bytes, max_bytes, max_records, xdr_export_list,
                        export_list_bounded);
  else {
    check<mount_entry>(bytes, max_bytes, max_records, xdr_mount_list,
                       mount_list_bounded);
    XDR x;
    mount_entry *m = nullptr;
    xdrmem_create(&x, const_cast<char *>(bytes.data()), bytes.size(),
                  XDR_DECODE);
    bool ok = mount_list_bounded(&x, &m, max_bytes, max_records);
    std::string each;
    xdrmem_create(&x, const_cast<char *>(bytes.data()), bytes.size(),
                  XDR_DECODE);
    bool ok_each = mount_list_each(&x, shown, &each, max_bytes, max_records);
    if (ok != ok_each || (ok && each != shown_chain(m))) abort();
    x.x_op = XDR_FREE;
    xdr_mount_list(&x, &m);
  }
  return 0;
}
