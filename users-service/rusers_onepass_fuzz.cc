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

// logind is left out: its reader has a target of its own.
const rusers_session_source no_logind = {
    .running = [] { return false; },
    .sessions = nullptr,
    .uid = nullptr,
    .session_class = nullptr,
    .state = nullptr,
    .tty = nullptr,
    .remote_host = nullptr,
    .start_time = nullptr,
    .getpwuid_r = nullptr,
};

// Static, as in the service: a scan's storage is several megabytes.
rusers_proc_ctx ctx;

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
  static rusers_env env = rusers_system_env;
  env.reader = &rusers_onepass_reader;
  env.onepass_path = path;
  env.lock_busy = no_wait;
  env.sessions = &no_logind;
  env.dev_dir = "/nonexistent/";
  ctx.scan.env = &env;

  size_t whole = size / sizeof(struct utmp), seen = 0, users = 0;
  rusers_utmp_pass pass;
  pass.path = path;
  pass.lock_busy = no_wait;
  rusers_onepass_reader.begin(&pass);
  while (const struct utmp *u = rusers_onepass_reader.next(&pass)) {
    if (seen >= whole || memcmp(u, data + seen * sizeof *u, sizeof *u) != 0)
      abort();
    users += is_user_session(u);
    seen++;
  }
  rusers_onepass_reader.end(&pass);
  if (seen != whole) abort();

  int count = *static_cast<int *>(count_sessions(&ctx, nullptr, nullptr));
  if (count != static_cast<int>(users)) abort();
  size_t listed = std::min<size_t>(users, RUSERS_MAXUSERS);
  if (list_sessions_v3(&ctx, 0)->count != listed) abort();
  if (list_sessions_idle(&ctx, 1)->count != listed) abort();
  return 0;
}
