#include "utmp_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "wire.h"

namespace {

void libc_begin(rusers_utmp_pass *)
{
  setutent();
}
const struct utmp *libc_next(rusers_utmp_pass *)
{
  return getutent();
}
void libc_end(rusers_utmp_pass *)
{
  endutent();
}

// The one-pass reader keeps the file open and read-locked from begin to
// end, and reads a chunk of records at a time: one lock and a few reads
// per scan instead of a lock, a read and an unlock per record.
// The system library gives up on a held lock after 10 seconds.
constexpr int ONEPASS_LOCK_TRIES = 1000;
constexpr long ONEPASS_LOCK_WAIT_NS = 10 * 1000 * 1000;

int onepass_lock(rusers_utmp_pass *pass, short type)
{
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (type == F_UNLCK) return fcntl(pass->fd, F_SETLK, &fl);
  for (int i = 0; i < ONEPASS_LOCK_TRIES; i++) {
    if (fcntl(pass->fd, F_SETLK, &fl) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return -1;
    pass->lock_busy();
  }
  return -1;
}

void onepass_begin(rusers_utmp_pass *pass)
{
  if (pass->fd >= 0) close(pass->fd);
  pass->have = pass->next = 0;
  pass->at_end = true;
  pass->fd = open(pass->path, O_RDONLY | O_CLOEXEC);
  if (pass->fd < 0) return;
  if (onepass_lock(pass, F_RDLCK) != 0) {
    close(pass->fd);
    pass->fd = -1;
    return;
  }
  pass->at_end = false;
}

// Fills the chunk with whole records; a short chunk is the end of the file
// (a trailing partial record is dropped, as the system library does).
void onepass_fill(rusers_utmp_pass *pass)
{
  char *buf = reinterpret_cast<char *>(pass->chunk);
  size_t want = sizeof pass->chunk, got = 0;
  while (got < want) {
    ssize_t n = read(pass->fd, buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  pass->have = got / sizeof(struct utmp);
  pass->next = 0;
  if (got < want) pass->at_end = true;
}

const struct utmp *onepass_next(rusers_utmp_pass *pass)
{
  if (pass->next == pass->have) {
    if (pass->at_end) return nullptr;
    onepass_fill(pass);
    if (pass->have == 0) return nullptr;
  }
  return &pass->chunk[pass->next++];
}

void onepass_end(rusers_utmp_pass *pass)
{
  if (pass->fd >= 0) {
    onepass_lock(pass, F_UNLCK);
    close(pass->fd);
  }
  pass->fd = -1;
  pass->have = pass->next = 0;
  pass->at_end = true;
}

}  // namespace

const rusers_utmp_reader rusers_libc_reader = {
    .begin = libc_begin, .next = libc_next, .end = libc_end};
const rusers_utmp_reader rusers_onepass_reader = {
    .begin = onepass_begin, .next = onepass_next, .end = onepass_end};

void rusers_onepass_pause()
{
  struct timespec ts = {0, ONEPASS_LOCK_WAIT_NS};
  nanosleep(&ts, nullptr);
}

bool is_user_session(const struct utmp *entry)
{
  return entry->ut_user[0] != '\0' && entry->ut_line[0] != '\0' &&
         memcmp(entry->ut_user, "sleeper", 8) != 0 &&
         entry->ut_type == RUSERS_USER_PROCESS;
}
