/*
 * Builds struct utmp records and writes them as raw bytes, back to back, the layout the C
 * library's utmp reader expects.
 */
#include "utmp_file.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

template <size_t N>
void put_field(char (&field)[N], const std::string &text)
{
  // Clearing first pads short text with NULs; text of N bytes or more fills the field without one.
  memset(field, 0, N);
  memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

}  // namespace

struct utmp ts_utmp_record(short type, const std::string &user,
                           const std::string &line, const std::string &host,
                           long login_time, pid_t pid)
{
  struct utmp u;
  memset(&u, 0, sizeof u);
  u.ut_type = type;
  u.ut_pid = pid;
  put_field(u.ut_user, user);
  put_field(u.ut_line, line);
  put_field(u.ut_host, host);
  // The id is the end of the line name: "pts/7" gives "ts/7", while "tty1" is kept whole.
  std::string id = line.size() > 4 ? line.substr(line.size() - 4) : line;
  put_field(u.ut_id, id);
  u.ut_tv.tv_sec = static_cast<int32_t>(login_time);
  return u;
}

int ts_utmp_write(const std::string &path, const std::vector<struct utmp> &recs)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t size = recs.size() * sizeof(struct utmp);
  const char *p = reinterpret_cast<const char *>(recs.data());
  size_t done = 0;
  // write may take only part of the data, so it resumes at done.
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd);
}
