// The REALTIME= reader of logind's session files, on any bytes.
#include <stddef.h>
#include <stdint.h>

#include "rusers_logind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  uint64_t usec;
  rusers_logind_realtime(reinterpret_cast<const char *>(data), size, &usec);
  return 0;
}
