/*
 * Expected replies and call messages grow as byte strings, each integer appended through
 * rt_put_u32. A raw call runs from rt_call_message through a fresh UDP socket to rt_parse_reply,
 * which walks the datagram with get_u32, a moving offset and a shared success flag. The remaining
 * helpers prepare sockets, clients, records and paths for the tests.
 */
#include "rusers_testutil.h"

#include <arpa/inet.h>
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
  // In network order the most significant byte comes first in memory, so the raw bytes can be
  // appended on any host: 7 becomes 00 00 00 07.
  uint32_t be = htonl(v);
  wire->append(reinterpret_cast<const char *>(&be), 4);
}

void rt_put_opaque(std::string *wire, const std::string &bytes)
{
  rt_put_u32(wire, static_cast<uint32_t>(bytes.size()));
  wire->append(bytes);
  // The outer remainder turns a padding of 4 into 0: 5 bytes get 3 NULs, 8 bytes get none. The
  // length written before does not count the padding.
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
    // The cast keeps the low 32 bits, so -5 is sent as 4294967291.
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
    // Version 2 sends the line before the user, the reverse of rt_session's order, and has no type
    // field.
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
    // Cuts a long text and pads a short one: "alice" at width 8 gains three NULs.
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
  // A short read leaves the offset alone and clears the flag, which is never set again here, so a
  // caller can read several fields and check once.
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
  // Port 0 lets the kernel choose; getsockname then overwrites the address with the port it
  // picked.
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
  // After the xid come 0 for a call and 2 for the RPC version; the last four zeros are the flavour
  // and length of the credentials and of the verifier.
  for (uint32_t v : {xid, 0u, 2u, prog, vers, proc, 0u, 0u, 0u, 0u})
    rt_put_u32(&call, v);
  return call + args;
}

int rt_parse_reply(const std::string &w, uint32_t xid, rt_reply *reply)
{
  size_t at = 0;
  bool ok = true;
  // The operands are evaluated left to right, so the xid is read before the message type, where 1
  // means a reply.
  if (get_u32(w, &at, &ok) != xid || get_u32(w, &at, &ok) != 1 || !ok)
    return -1;
  reply->reply_stat = get_u32(w, &at, &ok);
  if (reply->reply_stat == 0) {
    get_u32(w, &at, &ok);  // verifier flavour
    uint32_t vlen = get_u32(w, &at, &ok);
    // The verifier's body is skipped with its padding: a length of 5 moves 8 bytes. If that passes
    // the end, the next read clears the flag.
    at += (vlen + 3) / 4 * 4;
    reply->accept_stat = get_u32(w, &at, &ok);
    if (reply->accept_stat == 2) {
      reply->low = get_u32(w, &at, &ok);
      reply->high = get_u32(w, &at, &ok);
    }
  }
  if (!ok || at > w.size()) return -1;
  // For a denied call this is everything after reply_stat, starting with the reason.
  reply->body = w.substr(at);
  return 0;
}

int rt_call_raw(int port, uint32_t prog, uint32_t vers, uint32_t proc,
                rt_reply *reply, int timeout_ms, const std::string &args)
{
  static uint32_t xid = 0x5eed0000u;
  // The counter makes the xid differ on each call and the process id varies it between test
  // processes.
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
  // Larger than any UDP payload over IPv4, so recv cannot cut the reply.
  std::string w(70000, '\0');
  ssize_t n = -1;
  // On a timeout n stays -1 and the call fails below.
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
  // This is the wait before a request is sent again, 200 ms; the total timeout belongs to each
  // clnt_call.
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
  // Only the folder is resolved: if /var/run links to /run, /var/run/utmp becomes /run/utmp. When
  // the folder cannot be resolved the path is returned as it is.
  if (realpath(path.substr(0, slash).c_str(), dir) == nullptr) return path;
  return std::string(dir) + path.substr(slash);
}

const rusers_session_source rt_fake_sessions = {
    .running = ts_world_running,
    .sessions = ts_world_sessions,
    .uid = ts_world_uid,
    .session_class = ts_world_class,
    .state = ts_world_state,
    .tty = ts_world_tty,
    .remote_host = ts_world_remote_host,
    .start_time = ts_world_start_time,
    .getpwuid_r = ts_world_getpwuid_r,
};

int rt_notify_listen(const std::string &name)
{
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // Leaves room for the NUL that ends a file system path.
  if (name.size() < 2 || name.size() >= sizeof a.sun_path) return -1;
  memcpy(a.sun_path, name.data(), name.size());
  // An abstract name is exactly the bytes within this length, so a counted NUL would make it
  // another name. "@ab" counts 3 bytes, "/ab" counts 4 with its NUL.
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
