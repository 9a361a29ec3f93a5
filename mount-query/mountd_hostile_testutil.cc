// mountd_hostile MODE REPORT PROGRAM [ARG...]: a portmapper and a MOUNT
// server that misbehave as MODE says, for tests of what exportq holds
// against.  Run it in a network namespace of its own (unshare -n): it
// brings up lo, takes UDP port 111 of 127.0.0.1 for its portmapper, serves
// MOUNT over TCP and UDP, starts PROGRAM with the standard streams it was
// given, and serves until PROGRAM ends (at most 60 s).  Then it writes
// "sent BYTES rss KIB ms MILLISECONDS port6 PORT" (the bytes of MOUNT
// replies sent over TCP, PROGRAM's peak memory and run time, the MOUNT port
// on ::1 or 0) to REPORT and exits with PROGRAM's status.
//
// Modes:
//   endless         one TCP reply record that never ends, of valid entries
//   trickle         a right reply over TCP, one byte a second
//   wrong-xid-tcp   every half second a TCP reply to some other call
//   wrong-xid-udp   the same over UDP (no TCP service)
//   pmap-wrong-xid  the portmapper answers only other calls, twice a second
//   pmap-silent     the portmapper never answers
//   tcp-stuck       a TCP port that never completes a connection; UDP works
//   v3-pmap         the portmapper knows version 3 only
//   v3-mismatch     the portmapper gives version 1 the port of a server
//                   that refuses version 1 with a version mismatch
//   no-pmap         nothing on port 111, for IPv4 or IPv6
//   no-mount        portmappers that know no MOUNT service, on 127.0.0.1
//                   and on ::1
//   rpcb6=FORM      MOUNT over TCP and UDP on one port of ::1, and an
//                   rpcbind on [::1]:111 that answers every question with
//                   the universal address FORM, in which {h} and {l} stand
//                   for that port's high and low byte, {h+256} and
//                   {l+65536} for the same plus 256 and 65536, and %XX for
//                   any byte
//   rpcb6udp=FORM   the same, but tcp6 is not registered
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rpc_wire_testutil.h"
#include "stub_script_testutil.h"

namespace {

const uint32_t mount_prog = 100005;
const size_t endless_most = size_t{600} << 20;

std::string mode;

long now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

[[noreturn]] void die(const char *what)
{
  fprintf(stderr, "mountd_hostile: %s: %s\n", what, strerror(errno));
  exit(2);
}

// The right answers: one mount entry, one export for everyone.
std::string results(uint32_t proc)
{
  std::string b;
  if (proc == 2) {
    b = wire_u32(1);
    stub_put_string(&b, "h");
    stub_put_string(&b, "/d");
    b += wire_u32(0);
  } else if (proc == 5) {
    b = wire_u32(1);
    stub_put_string(&b, "/e");
    b += wire_u32(0) + wire_u32(0);
  }
  return b;
}

// What MOUNT says to a call, in the modes that answer it.
std::string mount_answer(const wire_call &c)
{
  bool v3_only = mode == "v3-pmap" || mode == "v3-mismatch";
  if (v3_only && c.vers != 3)
    return wire_reply(c.xid, 2, wire_u32(3) + wire_u32(3));
  if (c.proc == 0) return wire_reply(c.xid, 0, "");
  return wire_reply(c.xid, 0, results(c.proc));
}

uint16_t port_of(int fd)
{
  struct sockaddr_in6 sin6;  // sin_port and sin6_port share their place
  socklen_t len = sizeof sin6;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sin6), &len);
  return ntohs(sin6.sin6_port);
}

int bound(int type, uint16_t port, int backlog)
{
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0)
    die("bind");
  if (type == SOCK_STREAM && listen(fd, backlog) != 0) die("listen");
  return fd;
}

int bound6(int type, uint16_t port, int backlog)
{
  int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket6");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  struct sockaddr_in6 sin6;
  memset(&sin6, 0, sizeof sin6);
  sin6.sin6_family = AF_INET6;
  sin6.sin6_addr = in6addr_loopback;
  sin6.sin6_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin6), sizeof sin6) != 0)
    die("bind ::1");
  if (type == SOCK_STREAM && listen(fd, backlog) != 0) die("listen");
  return fd;
}

// The universal address that the IPv6 rpcbind answers with for netid.
std::string uaddr_answer(const std::string &netid, uint16_t port)
{
  size_t eq = mode.find('=');
  if (eq == std::string::npos ||
      (mode.rfind("rpcb6udp=", 0) == 0 && netid == "tcp6"))
    return "";
  const std::string form = mode.substr(eq + 1);
  const unsigned hi = port >> 8, lo = port & 0xffu;
  const struct {
    const char *name;
    unsigned value;
  } places[] = {{"{h}", hi},
                {"{l}", lo},
                {"{h+256}", hi + 256},
                {"{l+65536}", lo + 65536}};
  std::string ua;
  for (size_t i = 0; i < form.size();) {
    bool done = false;
    for (const auto &p : places) {
      size_t n = strlen(p.name);
      if (form.compare(i, n, p.name) == 0) {
        ua += std::to_string(p.value);
        i += n;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (form[i] == '%' && i + 2 < form.size() &&
        isxdigit(static_cast<unsigned char>(form[i + 1])) &&
        isxdigit(static_cast<unsigned char>(form[i + 2]))) {
      ua += static_cast<char>(
          strtoul(form.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 3;
      continue;
    }
    ua += form[i++];
  }
  return ua;
}

// rpcbind's answer to a GETADDR call b (version 3 or 4 alike).
std::string rpcbind_answer(const std::string &b, const wire_call &c,
                           uint16_t port)
{
  size_t at = c.args + 8;  // after the program and its version
  std::string netid = wire_get_string(b, &at);
  return wire_reply(c.xid, 0, wire_string(uaddr_answer(netid, port)));
}

void loopback_up()
{
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strcpy(ifr.ifr_name, "lo");
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) die("lo");
  ifr.ifr_flags |= IFF_UP;
  if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) die("lo up");
  close(s);
}

// A datagram to send again and again (a reply to some other call).
struct repeat {
  int fd = -1;
  struct sockaddr_storage to;
  std::string bytes;
  long next_ms = 0;
};

struct conn {
  int fd;
  std::string in, out;
  size_t out_at = 0;
  bool endless = false;
  std::string trickle;  // sent a byte a second
  size_t trickle_at = 0;
  std::string again;  // sent whole twice a second
  long next_ms = 0;
  bool rpcbind = false;  // a connection to the IPv6 rpcbind
};

std::string endless_chunk()
{
  std::string c;
  for (int i = 0; i < 64; i++) {
    c += wire_u32(1);
    stub_put_string(&c, std::string(200, 'h'));
    stub_put_string(&c, "/" + std::string(999, 'd'));
  }
  return c;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 4) {
    fprintf(stderr, "usage: mountd_hostile MODE REPORT PROGRAM [ARG...]\n");
    return 2;
  }
  mode = argv[1];
  signal(SIGPIPE, SIG_IGN);
  loopback_up();

  bool v6 = mode == "no-mount" || mode.rfind("rpcb6", 0) == 0;
  int pmap = mode == "no-pmap" ? -1 : bound(SOCK_DGRAM, 111, 0);
  int rpcb6_udp = -1, rpcb6_tcp = -1, mount6_tcp = -1, mount6_udp = -1;
  if (v6) {
    rpcb6_udp = bound6(SOCK_DGRAM, 111, 0);
    rpcb6_tcp = bound6(SOCK_STREAM, 111, 16);
    mount6_tcp = bound6(SOCK_STREAM, 0, 16);
    mount6_udp = bound6(SOCK_DGRAM, port_of(mount6_tcp), 0);
  }
  const uint16_t port6 = v6 ? port_of(mount6_tcp) : 0;
  int mount_tcp = bound(SOCK_STREAM, 0, 16);
  int mount_udp = bound(SOCK_DGRAM, 0, 0);
  // A listener whose one place in its queue is taken: later connections
  // get no answer at all.
  int stuck = bound(SOCK_STREAM, 0, 0);
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port_of(stuck));
    if (connect(filler, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0)
      die("connect filler");
  }

  long started = now_ms();
  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    execv(argv[3], argv + 3);
    fprintf(stderr, "mountd_hostile: %s: %s\n", argv[3], strerror(errno));
    _exit(127);
  }

  const std::string chunk = endless_chunk();
  std::vector<conn> conns;
  std::vector<repeat> repeats;
  size_t sent = 0;
  int status = -1;
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  while (now_ms() - started < 60000) {
    int st;
    pid_t w = wait4(child, &st, WNOHANG, &ru);
    if (w == child) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    // Negative descriptors (what a mode does without) are never polled.
    std::vector<struct pollfd> fds = {
        {pmap, POLLIN, 0},      {mount_tcp, POLLIN, 0}, {mount_udp, POLLIN, 0},
        {rpcb6_udp, POLLIN, 0}, {rpcb6_tcp, POLLIN, 0}, {mount6_tcp, POLLIN, 0},
        {mount6_udp, POLLIN, 0}};
    const size_t first_conn = fds.size();
    for (const conn &c : conns) {
      bool writing = c.out_at < c.out.size() || c.endless;
      fds.push_back(
          {c.fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0});
    }
    poll(fds.data(), fds.size(), 20);
    long now = now_ms();

    for (int which : {0, 2, 3, 6}) {
      if (!(fds[which].revents & POLLIN)) continue;
      int fd = fds[which].fd;
      char buf[9000];
      struct sockaddr_storage from;
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0,
                           reinterpret_cast<sockaddr *>(&from), &fl);
      if (n <= 0) continue;
      std::string b(buf, static_cast<size_t>(n));
      wire_call c = wire_parse_call(b);
      if (!c.ok) continue;
      std::string out;
      if (fd == rpcb6_udp) {
        out = rpcbind_answer(b, c, port6);
      } else if (fd == pmap) {
        if (mode == "pmap-silent") continue;
        if (mode == "pmap-wrong-xid") {
          repeats.push_back(
              {fd, from, wire_reply(c.xid + 1, 0, wire_u32(111)), now});
          continue;
        }
        uint32_t prog = wire_get32(b, c.args), vers = wire_get32(b, c.args + 4),
                 prot = wire_get32(b, c.args + 8);
        uint32_t port = 0;
        bool tcp = prot == IPPROTO_TCP;
        bool known = prog == mount_prog && (vers == 1 || vers == 3) &&
                     !(mode == "v3-pmap" && vers == 1) && mode != "no-mount";
        if (known) {
          if (tcp && mode != "wrong-xid-udp")
            port = mode == "tcp-stuck" ? port_of(stuck) : port_of(mount_tcp);
          if (!tcp) port = port_of(mount_udp);
        }
        out = wire_reply(c.xid, 0, wire_u32(port));
      } else {
        if (mode == "wrong-xid-udp") {
          repeats.push_back(
              {fd, from, wire_reply(c.xid + 1, 0, results(c.proc)), now});
          continue;
        }
        out = mount_answer(c);
      }
      sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from),
             fl);
    }
    for (repeat &r : repeats) {
      if (now < r.next_ms) continue;
      sendto(r.fd, r.bytes.data(), r.bytes.size(), 0,
             reinterpret_cast<sockaddr *>(&r.to), sizeof(struct sockaddr_in));
      r.next_ms = now + 500;
    }

    const size_t polled = conns.size();  // a new one has no events yet
    for (int which : {1, 4, 5}) {
      if (!(fds[which].revents & POLLIN)) continue;
      int fd = accept4(fds[which].fd, nullptr, nullptr,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      conns.push_back(conn{fd, "", "", 0, false, "", 0, "", 0, false});
      conns.back().rpcbind = fds[which].fd == rpcb6_tcp;
    }
    for (size_t i = 0; i < conns.size(); i++) {
      conn &c = conns[i];
      short rev = i < polled ? fds[first_conn + i].revents : 0;
      bool gone = false;
      if (rev & POLLIN) {
        char buf[4096];
        ssize_t n = read(c.fd, buf, sizeof buf);
        if (n <= 0)
          gone = true;
        else
          c.in.append(buf, static_cast<size_t>(n));
      }
      if (c.out_at == c.out.size() && !c.endless) {
        c.out.clear();
        c.out_at = 0;
      }
      // One call in one last fragment is all exportq sends.
      if (c.in.size() >= 4) {
        uint32_t mark = wire_get32(c.in, 0);
        size_t len = mark & 0x7fffffff;
        if (c.in.size() >= 4 + len) {
          const std::string record = c.in.substr(4, len);
          wire_call k = wire_parse_call(record);
          c.in.erase(0, 4 + len);
          std::string rec;
          if (c.rpcbind) {
            rec = rpcbind_answer(record, k, port6);
            c.out += wire_u32(0x80000000u | rec.size()) + rec;
          } else if (mode == "endless") {
            c.endless = true;
            c.out = wire_u32(0x7fffffff) + wire_reply(k.xid, 0, "");
          } else if (mode == "trickle") {
            rec = wire_reply(k.xid, 0, results(k.proc));
            c.trickle = wire_u32(0x80000000u | rec.size()) + rec;
            c.next_ms = now;
          } else if (mode == "wrong-xid-tcp") {
            rec = wire_reply(k.xid + 1, 0, results(k.proc));
            c.again = wire_u32(0x80000000u | rec.size()) + rec;
            c.next_ms = now;
          } else {
            rec = mount_answer(k);
            c.out += wire_u32(0x80000000u | rec.size()) + rec;
          }
        }
      }
      if (!c.trickle.empty() && c.trickle_at < c.trickle.size() &&
          now >= c.next_ms) {
        c.out += c.trickle[c.trickle_at++];
        c.next_ms = now + 1000;
      }
      if (!c.again.empty() && now >= c.next_ms) {
        c.out += c.again;
        c.next_ms = now + 500;
      }
      if (c.endless && c.out_at == c.out.size()) {
        if (sent >= endless_most) {
          c.endless = false;
        } else {
          c.out = chunk;
          c.out_at = 0;
        }
      }
      while (!gone && c.out_at < c.out.size()) {
        ssize_t n =
            write(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at);
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
          gone = true;
          break;
        }
        c.out_at += static_cast<size_t>(n);
        sent += static_cast<size_t>(n);
      }
      if (gone) {
        close(c.fd);
        c.fd = -1;
      }
    }
    for (size_t i = conns.size(); i-- > 0;)
      if (conns[i].fd < 0) conns.erase(conns.begin() + static_cast<long>(i));
  }
  if (status < 0) {
    // PROGRAM outlived its bound: ended here, and said so.
    kill(child, SIGKILL);
    int st;
    wait4(child, &st, 0, &ru);
    fprintf(stderr, "mountd_hostile: %s still ran after 60 s\n", argv[3]);
    status = 125;
  }
  FILE *f = fopen(argv[2], "w");
  if (f == nullptr) die(argv[2]);
  fprintf(f, "sent %zu rss %ld ms %ld port6 %u\n", sent, ru.ru_maxrss,
          now_ms() - started, unsigned{port6});
  fclose(f);
  return status;
}
