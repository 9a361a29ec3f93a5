// The radio device as a hostile program uses it, through the kernel host:
// the control requests with any record, in memory that is the caller's,
// read-only, cut short or not the caller's at all; unknown requests;
// reads of any size; time, signals and a second open in between.  The
// driver runs on the simulated card with a few stations.
//
// Input: operations, each a byte and its arguments.  Low three bits 0-6:
// request 0-6 of the table below, bits 3-4 the argument's memory (0
// writable, 1 read-only, 2 not the caller's, 3 one byte short), then the
// record's bytes.  Low bits 7, bits 3-5: 0 any request code (4 bytes)
// with a writable 64-byte argument; 1 a read (count byte, times 2), bit 6
// without blocking; 2 the clock runs (a byte of ticks); 3 a signal now; 4
// a signal in a byte of ticks; 5 close and open again; 6 a second open;
// 7 port accesses cost time (a byte: every n-th one a tick).
//
// After every call: the busy counter is free, nothing outside the
// argument changed, the host caught no fault, and the result is one the
// request may give.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kh/module.h"
#include "kh/types.h"
#include "kh/videodev.h"
#include "kh_clock.h"
#include "kh_log.h"
#include "kh_machine.h"
#include "kh_user.h"
#include "kh_v4l.h"
#include "simcard.h"
#include "tunerdrv.h"

namespace {

const struct {
  unsigned int cmd;
  size_t size;
  bool writes;  // the reply goes into the argument
} requests[7] = {
    {VIDIOCGCAP, sizeof(video_capability), true},
    {VIDIOCGTUNER, sizeof(video_tuner), true},
    {VIDIOCSTUNER, sizeof(video_tuner), false},
    {VIDIOCGFREQ, sizeof(u32), true},
    {VIDIOCSFREQ, sizeof(u32), false},
    {VIDIOCGAUDIO, sizeof(video_audio), true},
    {VIDIOCSAUDIO, sizeof(video_audio), false},
};

struct input {
  const uint8_t *data;
  size_t size, at = 0;
  uint8_t byte()
  {
    return at < size ? data[at++] : 0;
  }
  void fill(uint8_t *to, size_t n)
  {
    for (size_t i = 0; i < n; i++) to[i] = byte();
  }
};

// An argument in the middle of a larger buffer whose edges must stay as
// they were: the driver writes only where the caller said it may.
struct argument {
  static const size_t edge = 16;
  uint8_t buf[edge + 512 + edge];
  size_t len;
  uint8_t *at()
  {
    return buf + edge;
  }
  bool edges_kept() const
  {
    for (size_t i = 0; i < edge; i++) {
      if (buf[i] != 0xA5 || buf[edge + len + i] != 0xA5) return false;
    }
    return true;
  }
};

void check(bool ok)
{
  if (!ok) __builtin_trap();
}

void after_call()
{
  check(cadet.lock == 0);
  check(kh_host_faults().empty());
  // A pending signal is delivered on the way back, as from a system call.
  kh_signal_deliver();
}

// Returns what the request returned.
int request(int minor, unsigned int cmd, size_t size, int memory, input *in)
{
  argument a;
  memset(a.buf, 0xA5, sizeof a.buf);
  a.len = size;
  in->fill(a.at(), size);
  if (memory == 0 || memory == 1) kh_user_map(a.at(), size, memory == 0);
  if (memory == 3) kh_user_map(a.at(), size - 1, true);
  int r = kh_v4l_ioctl(minor, cmd, a.at());
  kh_user_unmap(a.at());
  check(a.edges_kept());
  check(r == 0 || r == -EFAULT || r == -EINVAL || r == -ENOIOCTLCMD);
  after_call();
  return r;
}

void read_rds(int minor, unsigned long count, bool nonblock, input *in)
{
  argument a;
  memset(a.buf, 0xA5, sizeof a.buf);
  a.len = count;
  int memory = in->byte() & 3;
  if (memory != 2) kh_user_map(a.at(), memory == 3 ? count / 2 : count, true);
  long r = kh_v4l_read(minor, a.at(), count, nonblock);
  kh_user_unmap(a.at());
  check(a.edges_kept());
  check((r >= 0 && (unsigned long)r <= count && r < 256) || r == -EAGAIN ||
        r == -EINTR || r == -EFAULT);
  after_call();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  kh_machine_reset();
  kh_log_set_capacity(64);
  // A read that nothing ends is cut short soon, as if by a signal.
  kh_clock_set_sleep_limit(400);
  cadet = cadet_state{};
  cadet_radio.minor = 0;
  __this_module.usecount = 0;
  simcard card;
  card.logging = false;
  card.stations = {
      {SIMCARD_FM, 99500, 3, true, true, 2, "RDS:QUELLAR FM;"},
      {SIMCARD_FM, 104300, 1, false, false, 1, ""},
      {SIMCARD_AM, 1010, 2, false, false, 1, ""},
  };
  if (simcard_attach(&card) != 0 || init_module() != 0) __builtin_trap();
  int minor = kh_v4l_minor("Cadet radio");
  bool open = kh_v4l_open(minor, 0) == 0;
  check(open);
  input in{data, size};
  while (in.at < in.size) {
    uint8_t op = in.byte();
    int kind = op & 7, sub = (op >> 3) & 7;
    if (kind < 7) {
      int memory = sub & 3;
      int r =
          request(minor, requests[kind].cmd, requests[kind].size, memory, &in);
      // Every request reads or writes its whole record: one the caller
      // does not own, or owns only in part, fails, and so does a reply
      // into read-only memory.
      if (memory >= 2 || (memory == 1 && requests[kind].writes))
        check(r == -EFAULT || r == -EINVAL);
      continue;
    }
    switch (sub) {
      case 0: {
        unsigned int cmd = 0;
        for (int i = 0; i < 4; i++) cmd = cmd << 8 | in.byte();
        request(minor, cmd, 64, 0, &in);
        break;
      }
      case 1:
        read_rds(minor, 2ul * in.byte(), (op & 0x40) != 0, &in);
        break;
      case 2:
        kh_clock_step(in.byte());
        after_call();
        break;
      case 3:
        kh_signal_raise();
        break;
      case 4:
        kh_signal_at(1 + in.byte());
        break;
      case 5:
        check(kh_v4l_close(minor) == 0);
        check(kh_v4l_open(minor, 0) == 0);
        after_call();
        break;
      case 6:
        check(kh_v4l_open(minor, 0) == -EBUSY);
        break;
      case 7:
        kh_clock_set_port_cost(in.byte() % 8);
        break;
    }
  }
  check(kh_v4l_close(minor) == 0);
  cleanup_module();
  check(__this_module.usecount == 0);
  simcard_detach(&card);
  kh_log_clear();
  return 0;
}
