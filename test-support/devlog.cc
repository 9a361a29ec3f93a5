/*
 * Binds a datagram socket where a program's syslog messages can arrive, collects them until the
 * line goes quiet, and cuts a message down to its text.
 */
#include "devlog.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int ts_devlog_open(const std::string &path)
{
  struct sockaddr_un sa;
  // An equal length is refused too, because the copy below includes the terminating zero.
  if (path.size() >= sizeof sa.sun_path) return -1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  // bind fails if a file is already at the path, such as a socket left by an earlier run.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> ts_devlog_read(int fd, int timeout_ms)
{
  std::vector<std::string> got;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    // The timeout starts anew for each message, so it limits the silence and not the total time.
    if (poll(&p, 1, timeout_ms) <= 0) break;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;
    got.emplace_back(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string ts_devlog_text(const std::string &message)
{
  size_t colon = message.find("]: ");
  if (colon != std::string::npos) return message.substr(colon + 3);
  // Without LOG_PID: skip "<PRI>", the 15-character time stamp and a blank.
  size_t close_pri = message.find('>');
  size_t ident = close_pri == std::string::npos ? 0 : close_pri + 1 + 16;
  colon = message.find(": ", ident);
  return colon == std::string::npos ? message : message.substr(colon + 2);
}
