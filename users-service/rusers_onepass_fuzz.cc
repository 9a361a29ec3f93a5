// The one-pass reader of the login-records file and the scans built on it,
// on any file contents: the reader yields every whole record of the file,
// in order and unchanged, and drops a trailing partial one; the count and
// both lists agree with the records that is_user_session takes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "rusers_proc.h"

namespace {

int file = -1;
char path[64];

void no_wait() {}

bool put_file(const uint8_t *data, size_t size)
{
  if (file < 0) {
    file = memfd_create("utmp", MFD_CLOEXEC);
    if (file < 0) return false;
    snprintf(path, sizeof path, "/proc/self/fd/%d", file);
  }
  if (ftruncate(file, 0) != 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n =
        pwrite(file, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (!put_file(data, size)) return 0;
  rusers_env.reader = &rusers_onepass_reader;
  rusers_env.onepass_path = path;
  rusers_env.lock_busy = no_wait;
  rusers_env.logind_seats = "/nonexistent/seats";
  rusers_env.dev_dir = "/nonexistent/";

  size_t whole = size / sizeof(struct utmp), seen = 0, users = 0;
  rusers_onepass_reader.begin();
  while (const struct utmp *u = rusers_onepass_reader.next()) {
    if (seen >= whole || memcmp(u, data + seen * sizeof *u, sizeof *u) != 0)
      abort();
    users += is_user_session(u);
    seen++;
  }
  rusers_onepass_reader.end();
  if (seen != whole) abort();

  int count = *static_cast<int *>(count_sessions(nullptr, nullptr));
  if (count != static_cast<int>(users)) abort();
  size_t listed = std::min<size_t>(users, RUSERS_MAXUSERS);
  if (list_sessions_v3(0)->count != listed) abort();
  if (list_sessions_idle(1)->count != listed) abort();
  return 0;
}
