#include "tty_idle.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Whether a line names a path under the terminal folder by its own
// letters: not absolute, no ".." component.
bool line_stays_below(const char *line)
{
  if (line[0] == '/') return false;
  for (const char *p = line; *p != '\0';) {
    const char *end = strchrnul(p, '/');
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end == '/' ? end + 1 : end;
  }
  return true;
}

// The terminal's status, looked up beneath the folder only: a symbolic
// link that leads out of it is refused (1).  Returns 0, 1, or -1 when the
// terminal cannot be examined.
int stat_beneath(int dev, const char *line, struct stat *st)
{
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  // O_PATH: the terminal itself is never opened, only looked up.  A
  // rename anywhere during a look-up with ".." makes the kernel give up
  // with EAGAIN rather than risk an escape; a few tries ride that out.
  long fd;
  int tries = 0;
  do {
    fd = syscall(SYS_openat2, dev, line, &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN && ++tries < 8);
  if (fd >= 0) {
    int r = fstat(static_cast<int>(fd), st);
    close(static_cast<int>(fd));
    return r == 0 ? 0 : -1;
  }
  if (errno == EXDEV) return 1;
  // Kernels before 5.6: the letters of the line were checked already.
  if (errno == ENOSYS) return fstatat(dev, line, st, 0) == 0 ? 0 : -1;
  return -1;
}

// Whether line is "NAME" or "DIR/NAME" with DIR a real folder beneath the
// view (not a link): then a look-up that does not follow the last
// component cannot leave the folder.
bool plain_below(tty_idle_view *v, const char *line)
{
  const char *slash = strchr(line, '/');
  if (slash == nullptr) return true;
  if (strchr(slash + 1, '/') != nullptr) return false;
  size_t n = static_cast<size_t>(slash - line);
  if (n >= sizeof v->known_dir) return false;
  if (strncmp(v->known_dir, line, n) == 0 && v->known_dir[n] == '\0')
    return true;
  char dir[sizeof v->known_dir];
  memcpy(dir, line, n);
  dir[n] = '\0';
  struct stat st;
  if (fstatat(v->fd, dir, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode))
    return false;
  memcpy(v->known_dir, dir, n + 1);
  return true;
}

// The terminal's status as stat_beneath gives it, in one stat for the
// usual lines (a device, or a device in a subfolder such as "pts").
int stat_terminal(tty_idle_view *v, const char *line, struct stat *st)
{
  if (plain_below(v, line)) {
    if (fstatat(v->fd, line, st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(st->st_mode)) return 0;
  }
  return stat_beneath(v->fd, line, st);
}

}  // namespace

tty_idle_view tty_idle_open(const char *dev_dir, time_t (*clock)(time_t *))
{
  tty_idle_view v;
  v.fd = open(dev_dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  v.clock = clock;
  return v;
}

void tty_idle_close(tty_idle_view *v)
{
  if (v->fd >= 0) close(v->fd);
  v->fd = -1;
}

// A line that would lead outside the folder is never looked up there: its
// idle time is 0, so no other file's access time reaches a client.
unsigned tty_idle_minutes(tty_idle_view *v, const char *line)
{
  if (!line_stays_below(line)) return 0;
  if (v->fd < 0) return RUSERS_IDLE_UNKNOWN;
  struct stat st;
  int found = stat_terminal(v, line, &st);
  if (found < 0) return RUSERS_IDLE_UNKNOWN;
  if (found > 0) return 0;
  // 64-bit seconds: an access time or a clock past 2038 stays exact.
  int64_t now = v->clock(nullptr);
  int64_t atime = st.st_atime;
  uint64_t idle =
      now < atime ? 0
                  : static_cast<uint64_t>(now) - static_cast<uint64_t>(atime);
  uint64_t minutes = idle / 60 + (idle % 60 >= 30);
  // Centuries of idleness stay distinct from a terminal not examined.
  return minutes < RUSERS_IDLE_UNKNOWN ? static_cast<unsigned>(minutes)
                                       : RUSERS_IDLE_UNKNOWN - 1;
}

unsigned terminal_idle_minutes(const char *dev_dir, time_t (*clock)(time_t *),
                               const char *line)
{
  tty_idle_view view = tty_idle_open(dev_dir, clock);
  unsigned idle = tty_idle_minutes(&view, line);
  tty_idle_close(&view);
  return idle;
}
