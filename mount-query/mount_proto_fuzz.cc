// The reply decoders on any bytes: the first byte picks the mount list or
// the export list, the rest is the reply.  The looping decoder must agree
// with the recursive one (inputs here are short enough for it), and every
// record must be released.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "mount_proto.h"
#include "mount_proto_ref_testutil.h"

namespace {

template <typename T>
void check(const std::string &bytes, bool_t (*mine)(XDR *, T **),
           bool_t (*theirs)(XDR *, T **))
{
  XDR x;
  T *a = nullptr, *b = nullptr;
  xdrmem_create(&x, const_cast<char *>(bytes.data()), bytes.size(), XDR_DECODE);
  bool ok = mine(&x, &a);
  xdrmem_create(&x, const_cast<char *>(bytes.data()), bytes.size(), XDR_DECODE);
  bool ref_ok = theirs(&x, &b);
  if (ok != ref_ok || ref::show(a) != ref::show(b)) abort();
  x.x_op = XDR_FREE;
  mine(&x, &a);
  mine(&x, &b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0 || size > 65536) return 0;
  std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] & 1)
    check<export_entry>(bytes, xdr_export_list, ref::export_list_r);
  else
    check<mount_entry>(bytes, xdr_mount_list, ref::mount_list_r);
  return 0;
}
