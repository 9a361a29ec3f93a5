// The station list is outside input (radioctl -s): any text either parses
// into stations a card can use or is refused with a message.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "stations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<simcard_station> st;
  std::string err;
  std::string_view text(reinterpret_cast<const char *>(data), size);
  if (stations_parse(text, &st, &err) != 0) {
    if (err.rfind("line ", 0) != 0) __builtin_trap();
    return 0;
  }
  for (const simcard_station &s : st)
    if (s.strength < -1 || s.strength > 3 ||
        (s.band != SIMCARD_FM && s.band != SIMCARD_AM))
      __builtin_trap();
  return 0;
}
