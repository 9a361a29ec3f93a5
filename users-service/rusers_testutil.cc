#include "rusers_testutil.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <paths.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "utmp_file.h"

void rt_put_u32(std::string *wire, uint32_t v)
{
  uint32_t be = htonl(v);
  wire->append(reinterpret_cast<const char *>(&be), 4);
}

void rt_put_opaque(std::string *wire, const std::string &bytes)
{
  rt_put_u32(wire, static_cast<uint32_t>(bytes.size()));
  wire->append(bytes);
  wire->append((4 - bytes.size() % 4) % 4, '\0');
}

std::string rt_wire_v3(const std::vector<rt_session> &sessions)
{
  std::string w;
  rt_put_u32(&w, static_cast<uint32_t>(sessions.size()));
  for (const rt_session &s : sessions) {
    rt_put_opaque(&w, s.user);
    rt_put_opaque(&w, s.line);
    rt_put_opaque(&w, s.host);
    rt_put_u32(&w, 7);
    rt_put_u32(&w, static_cast<uint32_t>(s.login_time));
    rt_put_u32(&w, s.idle_minutes);
  }
  return w;
}

std::string rt_wire_v2(const std::vector<rt_session> &sessions)
{
  std::string w;
  rt_put_u32(&w, static_cast<uint32_t>(sessions.size()));
  for (const rt_session &s : sessions) {
    rt_put_opaque(&w, s.line);
    rt_put_opaque(&w, s.user);
    rt_put_opaque(&w, s.host);
    rt_put_u32(&w, static_cast<uint32_t>(s.login_time));
    rt_put_u32(&w, s.idle_minutes);
  }
  return w;
}

std::vector<rt_session> rt_as_v2(const std::vector<rt_session> &sessions)
{
  auto fit = [](std::string t, size_t n) {
    t.resize(n, '\0');
    return t;
  };
  std::vector<rt_session> out;
  for (const rt_session &s : sessions)
    out.push_back({fit(s.user, 8), fit(s.line, 8), fit(s.host, 16),
                   s.login_time, s.idle_minutes});
  return out;
}

namespace {

uint32_t get_u32(const std::string &w, size_t *at, bool *ok)
{
  if (*at + 4 > w.size()) {
    *ok = false;
    return 0;
  }
  uint32_t be;
  memcpy(&be, w.data() + *at, 4);
  *at += 4;
  return ntohl(be);
}

}  // namespace

struct sockaddr_in rt_loopback(int port)
{
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int rt_udp_socket(int *port)
{
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a = rt_loopback(0);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

std::string rt_call_message(uint32_t xid, uint32_t prog, uint32_t vers,
                            uint32_t proc, const std::string &args)
{
  std::string call;
  for (uint32_t v : {xid, 0u, 2u, prog, vers, proc, 0u, 0u, 0u, 0u})
    rt_put_u32(&call, v);
  return call + args;
}

int rt_parse_reply(const std::string &w, uint32_t xid, rt_reply *reply)
{
  size_t at = 0;
  bool ok = true;
  if (get_u32(w, &at, &ok) != xid || get_u32(w, &at, &ok) != 1 || !ok)
    return -1;
  reply->reply_stat = get_u32(w, &at, &ok);
  if (reply->reply_stat == 0) {
    get_u32(w, &at, &ok);  // verifier flavour
    uint32_t vlen = get_u32(w, &at, &ok);
    at += (vlen + 3) / 4 * 4;
    reply->accept_stat = get_u32(w, &at, &ok);
    if (reply->accept_stat == 2) {
      reply->low = get_u32(w, &at, &ok);
      reply->high = get_u32(w, &at, &ok);
    }
  }
  if (!ok || at > w.size()) return -1;
  reply->body = w.substr(at);
  return 0;
}

int rt_call_raw(int port, uint32_t prog, uint32_t vers, uint32_t proc,
                rt_reply *reply, int timeout_ms, const std::string &args)
{
  static uint32_t xid = 0x5eed0000u;
  uint32_t my_xid = ++xid ^ static_cast<uint32_t>(getpid());
  std::string call = rt_call_message(my_xid, prog, vers, proc, args);
  int unused;
  int fd = rt_udp_socket(&unused);
  if (fd < 0) return -1;
  struct sockaddr_in to = rt_loopback(port);
  if (sendto(fd, call.data(), call.size(), 0, reinterpret_cast<sockaddr *>(&to),
             sizeof to) != static_cast<ssize_t>(call.size())) {
    close(fd);
    return -1;
  }
  struct pollfd p = {fd, POLLIN, 0};
  std::string w(70000, '\0');
  ssize_t n = -1;
  if (poll(&p, 1, timeout_ms) == 1) n = recv(fd, w.data(), w.size(), 0);
  close(fd);
  if (n < 0) return -1;
  w.resize(static_cast<size_t>(n));
  return rt_parse_reply(w, my_xid, reply);
}

CLIENT *rt_client(int port, unsigned long vers)
{
  struct sockaddr_in a = rt_loopback(port);
  int sock = RPC_ANYSOCK;
  struct timeval wait = {0, 200000};
  return clntudp_bufcreate(&a, 100002, vers, wait, &sock, 65000, 65000);
}

struct utmp rt_user(const std::string &user, const std::string &line,
                    const std::string &host, int32_t login_time)
{
  return ts_utmp_record(USER_PROCESS, user, line, host, login_time);
}

std::string rt_utmp_target()
{
  std::string path = _PATH_UTMP;
  size_t slash = path.rfind('/');
  char dir[PATH_MAX];
  if (realpath(path.substr(0, slash).c_str(), dir) == nullptr) return path;
  return std::string(dir) + path.substr(slash);
}

namespace {

struct fake_logind {
  std::vector<rt_fake_session> sessions;
  std::vector<std::pair<uid_t, std::string>> users;
  int list_error = 0;
} fake;

// Where the fake logind keeps its seats folder: it runs while that exists.
std::string fake_seats;

const rt_fake_session *fake_find(const char *id)
{
  for (const rt_fake_session &s : fake.sessions)
    if (s.id == id) return &s;
  return nullptr;
}

// The session that call `what` reads, or null when it is gone.
const rt_fake_session *fake_read(const char *id, const char *what)
{
  const rt_fake_session *s = fake_find(id);
  return s != nullptr && s->gone != what ? s : nullptr;
}

int fake_text(const char *id, const char *what,
              std::string rt_fake_session::*field, char **text)
{
  const rt_fake_session *s = fake_read(id, what);
  if (s == nullptr) return -ENXIO;
  if ((s->*field).empty()) return -ENODATA;
  *text = strdup((s->*field).c_str());
  return *text != nullptr ? 0 : -ENOMEM;
}

}  // namespace

void rt_fake_logind(const std::vector<rt_fake_session> &sessions,
                    const std::vector<std::pair<uid_t, std::string>> &users,
                    int list_error)
{
  fake = {sessions, users, list_error};
}

void rt_fake_logind_seats(const std::string &seats)
{
  fake_seats = seats;
}

const rusers_session_source rt_fake_sessions = {
    .running =
        [] {
          return !fake_seats.empty() &&
                 rusers_logind_running(fake_seats.c_str());
        },
    .sessions =
        [](char ***ids) {
          *ids = nullptr;
          if (fake.list_error < 0) return fake.list_error;
          size_t n = fake.sessions.size();
          *ids = static_cast<char **>(calloc(n + 1, sizeof(char *)));
          for (size_t i = 0; i < n; i++)
            (*ids)[i] = strdup(fake.sessions[i].id.c_str());
          return static_cast<int>(n);
        },
    .uid =
        [](const char *id, uid_t *uid) {
          const rt_fake_session *s = fake_read(id, "uid");
          if (s == nullptr) return -ENXIO;
          *uid = s->uid;
          return 0;
        },
    .session_class =
        [](const char *id, char **text) {
          return fake_text(id, "class", &rt_fake_session::cls, text);
        },
    .state =
        [](const char *id, char **text) {
          return fake_text(id, "state", &rt_fake_session::state, text);
        },
    .tty =
        [](const char *id, char **text) {
          return fake_text(id, "tty", &rt_fake_session::tty, text);
        },
    .remote_host =
        [](const char *id, char **text) {
          return fake_text(id, "host", &rt_fake_session::host, text);
        },
    .start_time =
        [](const char *id, uint64_t *usec) {
          const rt_fake_session *s = fake_read(id, "start");
          if (s == nullptr) return -ENXIO;
          *usec = s->start_usec;
          return 0;
        },
    .getpwuid_r =
        [](uid_t uid, struct passwd *pw, char *buf, size_t len,
           struct passwd **result) {
          *result = nullptr;
          for (const auto &u : fake.users) {
            if (u.first != uid) continue;
            if (u.second.size() + 1 > len) return ERANGE;
            memcpy(buf, u.second.c_str(), u.second.size() + 1);
            memset(pw, 0, sizeof *pw);
            pw->pw_name = buf;
            pw->pw_uid = uid;
            *result = pw;
            return 0;
          }
          return 0;
        },
};

int rt_notify_listen(const std::string &name)
{
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (name.size() < 2 || name.size() >= sizeof a.sun_path) return -1;
  memcpy(a.sun_path, name.data(), name.size());
  socklen_t len =
      static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) +
                             name.size() + (name[0] == '@' ? 0 : 1));
  if (name[0] == '@') a.sun_path[0] = '\0';  // abstract: the bytes after it
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

const char *const rt_whoserv_binary = WHOSERV_BINARY;

rusers_proc_ctx *rt_proc_storage()
{
  static rusers_proc_ctx storage;
  return &storage;
}
