// lzwpkt's packet source on any bytes, as a stream: a capture of any link
// type, a broken one, or a file that is no capture and is cut into
// packets.  Input: two bytes of the cut size (1 to 65535, the range -s
// takes), one of the cut's protocol, one of the packets wanted before the
// reader is told to stop (0: all), then the stream.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "lzwpkt_input.h"

namespace {

struct seen {
  const lzwpkt_input *opts;
  bool capture;
  size_t stop_after;
  size_t packets = 0;
  size_t bytes = 0;
  size_t short_cuts = 0;
};

int each(void *ctx, const lzwpkt_packet &p)
{
  auto *s = static_cast<seen *>(ctx);
  if (s->capture) {
    if (p.proto != LZWPKT_IPV4 && p.proto != LZWPKT_IPV6) __builtin_trap();
  } else {
    // Every cut is the size asked for, but the last one.
    if (p.proto != s->opts->proto || p.data.empty() ||
        p.data.size() > s->opts->size || s->short_cuts > 0)
      __builtin_trap();
    if (p.data.size() < s->opts->size) s->short_cuts++;
  }
  s->packets++;
  s->bytes += p.data.size();
  return s->stop_after != 0 && s->packets == s->stop_after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4) return 0;
  lzwpkt_input opts;
  opts.size = 1 + ((size_t)data[0] << 8 | data[1]) % 65535;
  opts.proto = 0x21 + 2 * (data[2] % 109);
  const unsigned char *stream = data + 4;
  size_t len = size - 4;
  seen s{&opts, lzwpkt_is_capture(stream, len), data[3]};
  std::string copy(reinterpret_cast<const char *>(stream), len);
  // fmemopen refuses an empty buffer; an empty stream is /dev/null.
  FILE *in =
      len > 0 ? fmemopen(copy.data(), len, "rb") : fopen("/dev/null", "rb");
  if (in == nullptr) return 0;
  long skipped = -1;
  std::string err;
  int r = lzwpkt_read_stream(in, opts, each, &s, &skipped, &err);
  fclose(in);
  if (r != 0 && r != -1) __builtin_trap();
  if (r == -1 && err.empty()) __builtin_trap();
  if (skipped < 0 || (!s.capture && skipped != 0)) __builtin_trap();
  // A file that is no capture comes back whole, cut up, unless stopped.
  if (!s.capture && r == 0 && s.stop_after == 0 && s.bytes != len)
    __builtin_trap();
  // Nothing comes out of a capture that was not in it.
  if (s.capture && s.bytes > len) __builtin_trap();
  return 0;
}
