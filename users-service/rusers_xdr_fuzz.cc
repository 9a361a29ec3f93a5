// Fuzz target: the reply records as a client decodes them from the wire.
// The first byte picks the record; every decode, good or bad, is freed.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "wire.h"

namespace {

template <typename T>
void decode(bool_t (*routine)(XDR *, T *), std::vector<char> &wire)
{
  XDR x;
  xdrmem_create(&x, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
  T obj = {};
  routine(&x, &obj);
  xdr_free(rusers_xdrproc(routine), reinterpret_cast<char *>(&obj));
  xdr_destroy(&x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0) return 0;
  std::vector<char> wire(data + 1, data + size);
  switch (data[0] % 4) {
    case 0:
      decode(xdr_session_list_v3, wire);
      break;
    case 1:
      decode(xdr_idle_list, wire);
      break;
    case 2:
      decode(xdr_login_list, wire);
      break;
    case 3:
      decode(xdr_session_v3, wire);
      break;
  }
  return 0;
}
