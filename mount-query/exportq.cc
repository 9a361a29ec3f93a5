#include "exportq.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpcb_prot.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "str_sort.h"
#include "watchdog.h"

namespace {

const char version_text[] = "Velmora 2.2beta46";
const int local_name_size = 256;

void usage(FILE *to, const char *program_name)
{
  fprintf(to, "Usage: %s [-adehv]\n", program_name);
  fprintf(to, "       [--all] [--directories] [--exports]\n");
  fprintf(to, "       [--no-headers] [--help] [--version] [host]\n");
}

int system_get_host_name(char *name, size_t size)
{
  return gethostname(name, size);
}

struct hostent *system_lookup(const char *name)
{
  return gethostbyname(name);
}

int first_inet6(const char *name, int flags, struct sockaddr_in6 *addr)
{
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET6;
  hints.ai_flags = flags;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr)
    return -1;
  memcpy(addr, res->ai_addr, sizeof *addr);
  freeaddrinfo(res);
  return 0;
}

int system_lookup6(const char *name, struct sockaddr_in6 *addr)
{
  return first_inet6(name, AI_ADDRCONFIG, addr);
}

template <typename F>
xdrproc_t as_xdrproc(F *proc)
{
  // Through void (*)(), the one type every function pointer casts to freely.
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(proc));
}

const struct timeval udp_retry = {3, 0};
const long tcp_connect_most_ms = 10000;

// Connects fd to addr, giving up after limit_ms.  Returns 0, or -1.
int connect_within(int fd, const struct sockaddr *addr, socklen_t len,
                   long limit_ms)
{
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int r = connect(fd, addr, len);
  if (r != 0 && errno == EINPROGRESS) {
    struct pollfd p = {fd, POLLOUT, 0};
    long until = watchdog_now_ms() + limit_ms;
    r = -1;
    errno = ETIMEDOUT;
    for (;;) {
      long left = until - watchdog_now_ms();
      if (left <= 0) break;
      int n = poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      int e = 0;
      socklen_t el = sizeof e;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &el) == 0 && e == 0)
        r = 0;
      else
        errno = e;
      break;
    }
  }
  if (r != 0 || fcntl(fd, F_SETFL, flags) != 0) return -1;
  return 0;
}

// A TCP socket connected to addr (with its port), from a reserved port
// when we may have one, as the library does for its own sockets.
int tcp_socket(const struct sockaddr *addr, socklen_t len, long deadline_ms)
{
  int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bindresvport_sa(fd, nullptr);
  long left = deadline_ms - watchdog_now_ms();
  if (connect_within(fd, addr, len, std::min(left, tcp_connect_most_ms)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The MOUNT service's TCP port on an IPv4 server: version 1, or else 3 when
// the portmapper knows no version 1 (a portmapper that does not answer is
// not asked twice).
CLIENT *tcp_client4(struct sockaddr_in *addr, long deadline_ms, int *fd)
{
  for (u_long vers : {u_long{MOUNTVERS}, u_long{MOUNTVERS3}}) {
    u_short port = pmap_getport(addr, MOUNTPROG, vers, IPPROTO_TCP);
    if (port == 0 && rpc_createerr.cf_stat != RPC_PROGNOTREGISTERED) break;
    if (port == 0) continue;
    addr->sin_port = htons(port);
    *fd = tcp_socket(reinterpret_cast<sockaddr *>(addr), sizeof *addr,
                     deadline_ms);
    if (*fd < 0) return nullptr;
    return clnttcp_create(addr, MOUNTPROG, vers, fd, 0, 0);
  }
  return nullptr;
}

CLIENT *udp_client4(struct sockaddr_in *addr)
{
  addr->sin_port = 0;
  int sock = RPC_ANYSOCK;
  CLIENT *c = clntudp_create(addr, MOUNTPROG, MOUNTVERS, udp_retry, &sock);
  if (c != nullptr || rpc_createerr.cf_stat != RPC_PROGNOTREGISTERED) return c;
  // The message, if this fails too, is the one about version 1.
  auto v1 = rpc_createerr;
  addr->sin_port = 0;
  sock = RPC_ANYSOCK;
  c = clntudp_create(addr, MOUNTPROG, MOUNTVERS3, udp_retry, &sock);
  if (c == nullptr) rpc_createerr = v1;
  return c;
}

// Asks the rpcbind of addr (versions 4, then 3 of its protocol) where MOUNT
// version vers is for netid.  rpcbind answers for the transport it is asked
// on, so it is asked over netid itself.  Returns 1 with the address in
// *found, or 0 with rpc_createerr saying why, as the library's lookups do.
int rpcb_where(const struct sockaddr_in6 *addr, u_long vers, const char *netid,
               struct sockaddr_in6 *found)
{
  struct sockaddr_in6 at = *addr;
  at.sin6_port = htons(111);
  bool tcp = strcmp(netid, "tcp6") == 0;
  int fd = socket(AF_INET6, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd >= 0 && tcp &&
      connect_within(fd, reinterpret_cast<sockaddr *>(&at), sizeof at,
                     tcp_connect_most_ms) != 0) {
    rpc_createerr.cf_stat = RPC_PMAPFAILURE;
    rpc_createerr.cf_error.re_status = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = errno;
    close(fd);
    return 0;
  }
  if (fd < 0) {
    rpc_createerr.cf_stat = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = errno;
    return 0;
  }
  struct netbuf nb = {sizeof at, sizeof at, &at};
  int got = 0;
  for (u_long rv : {u_long{RPCBVERS4}, u_long{RPCBVERS}}) {
    CLIENT *c = tcp ? clnt_vc_create(fd, &nb, RPCBPROG, rv, 0, 0)
                    : clnt_dg_create(fd, &nb, RPCBPROG, rv, 0, 0);
    if (c == nullptr) break;
    struct timeval retry = {5, 0}, total = {60, 0};
    if (!tcp)
      clnt_control(c, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
    char empty[] = "";
    rpcb args = {MOUNTPROG, static_cast<rpcvers_t>(vers),
                 const_cast<char *>(netid), empty, empty};
    char *ua = nullptr;
    enum clnt_stat st =
        clnt_call(c, RPCBPROC_GETADDR, as_xdrproc(xdr_rpcb),
                  reinterpret_cast<caddr_t>(&args), as_xdrproc(xdr_wrapstring),
                  reinterpret_cast<caddr_t>(&ua), total);
    if (st != RPC_SUCCESS) {
      rpc_createerr.cf_stat = RPC_PMAPFAILURE;
      clnt_geterr(c, &rpc_createerr.cf_error);
    }
    if (st == RPC_SUCCESS) {
      // A universal address: the IPv6 address, then the port's two bytes,
      // each after a dot.  An empty one means not registered.
      std::string u = ua != nullptr ? ua : "";
      size_t p2 = u.rfind('.');
      size_t p1 = p2 == std::string::npos || p2 == 0 ? std::string::npos
                                                     : u.rfind('.', p2 - 1);
      memset(found, 0, sizeof *found);
      found->sin6_family = AF_INET6;
      if (p1 != std::string::npos &&
          inet_pton(AF_INET6, u.substr(0, p1).c_str(), &found->sin6_addr) ==
              1) {
        unsigned long hi = strtoul(u.c_str() + p1 + 1, nullptr, 10),
                      lo = strtoul(u.c_str() + p2 + 1, nullptr, 10);
        found->sin6_port = htons(static_cast<uint16_t>(hi << 8 | lo));
        found->sin6_scope_id = addr->sin6_scope_id;
        got = found->sin6_port != 0;
      }
      if (!got) rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
    }
    xdr_free(as_xdrproc(xdr_wrapstring), reinterpret_cast<char *>(&ua));
    clnt_destroy(c);
    if (st != RPC_PROGVERSMISMATCH) break;
  }
  close(fd);
  return got;
}

// IPv6: where the service is for this netid, version 1 or else 3 of
// MOUNT.  Returns the version found, or 0 with rpc_createerr telling why
// (about version 1).
u_long lookup6(const struct sockaddr_in6 *addr, const char *netid,
               struct sockaddr_in6 *found)
{
  auto v1 = rpc_createerr;
  for (u_long vers : {u_long{MOUNTVERS}, u_long{MOUNTVERS3}}) {
    if (rpcb_where(addr, vers, netid, found)) return vers;
    if (vers == MOUNTVERS) v1 = rpc_createerr;
    if (rpc_createerr.cf_stat != RPC_PROGNOTREGISTERED) break;
  }
  rpc_createerr = v1;
  return 0;
}

CLIENT *tcp_client6(const struct sockaddr_in6 *addr, long deadline_ms, int *fd)
{
  struct sockaddr_in6 at;
  u_long vers = lookup6(addr, "tcp6", &at);
  if (vers == 0) return nullptr;
  *fd = tcp_socket(reinterpret_cast<sockaddr *>(&at), sizeof at, deadline_ms);
  if (*fd < 0) return nullptr;
  struct netbuf nb = {sizeof at, sizeof at, &at};
  return clnt_vc_create(*fd, &nb, MOUNTPROG, vers, 0, 0);
}

CLIENT *udp_client6(const struct sockaddr_in6 *addr, int *fd)
{
  struct sockaddr_in6 at;
  u_long vers = lookup6(addr, "udp6", &at);
  if (vers == 0) return nullptr;
  *fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) {
    rpc_createerr.cf_stat = RPC_SYSTEMERROR;
    rpc_createerr.cf_error.re_errno = errno;
    return nullptr;
  }
  bindresvport_sa(*fd, nullptr);
  struct netbuf nb = {sizeof at, sizeof at, &at};
  CLIENT *c = clnt_dg_create(*fd, &nb, MOUNTPROG, vers, 0, 0);
  if (c != nullptr) {
    struct timeval retry = udp_retry;
    clnt_control(c, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
  }
  return c;
}

// The one call: no arguments, the reply decoded by result into *head, which
// is null before and after a failed call.  A version mismatch from a
// version 1 server that has version 3 asks that.  The watch ends before
// anything is said.
int call(CLIENT *client, u_long proc, xdrproc_t result, void **head,
         watchdog *w, const char *what, FILE *err)
{
  for (;;) {
    enum clnt_stat st =
        clnt_call(client, proc, as_xdrproc(xdr_void), nullptr, result,
                  reinterpret_cast<caddr_t>(head), watchdog_left(w));
    if (st == RPC_SUCCESS) {
      watchdog_stop(w);
      return 0;
    }
    if (st == RPC_PROGVERSMISMATCH) {
      struct rpc_err e;
      clnt_geterr(client, &e);
      u_long vers = 0;
      clnt_control(client, CLGET_VERS, reinterpret_cast<char *>(&vers));
      if (vers == MOUNTVERS && e.re_vers.low <= MOUNTVERS3 &&
          e.re_vers.high >= MOUNTVERS3) {
        vers = MOUNTVERS3;
        clnt_control(client, CLSET_VERS, reinterpret_cast<char *>(&vers));
        continue;
      }
    }
    watchdog_stop(w);
    fprintf(err, "%s\n", clnt_sperror(client, what));
    return -1;
  }
}

// How a text of the server's reaches the report.  On a terminal, C0
// controls, DEL and C1 controls (in UTF-8 or as lone bytes) are shown as
// \xHH, so that no server can move the cursor, clear the screen or set the
// window title; everything else, UTF-8 included, goes out as it is.  With
// out null, only counts.  Returns the bytes written.
size_t put_text(FILE *out, const char *s, bool visible)
{
  size_t n = strlen(s);
  if (!visible) {
    if (out != nullptr) fwrite(s, 1, n, out);
    return n;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  size_t shown = 0;
  auto raw = [&](size_t len) {
    if (out != nullptr) fwrite(p, 1, len, out);
    shown += len;
    p += len;
  };
  auto hex = [&](size_t len) {
    for (size_t k = 0; k < len; k++) {
      if (out != nullptr) fprintf(out, "\\x%02x", p[k]);
      shown += 4;
    }
    p += len;
  };
  auto tail = [&](size_t len) {  // len continuation bytes after p[0]
    for (size_t k = 1; k <= len; k++)
      if ((p[k] & 0xc0) != 0x80) return false;
    return true;
  };
  while (*p != 0) {
    unsigned c = *p;
    size_t more = c >= 0xc2 && c <= 0xdf   ? 1
                  : c >= 0xe0 && c <= 0xef ? 2
                  : c >= 0xf0 && c <= 0xf4 ? 3
                                           : 0;
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))
      hex(1);
    else if (c < 0x80)
      raw(1);
    else if (more == 0 || !tail(more))
      raw(1);  // a byte of another encoding: no control there
    else if (c == 0xc2 && p[1] <= 0x9f)
      hex(2);  // U+0080 to U+009F
    else
      raw(1 + more);
  }
  return shown;
}

// The report's lines: pointers into the chain, or (all mode) pair strings
// of our own.
struct report_lines {
  char **line = nullptr;
  size_t n = 0;
  bool owned = false;
};

void release(report_lines *r)
{
  if (r->owned)
    for (size_t i = 0; i < r->n; i++) free(r->line[i]);
  free(r->line);
  *r = report_lines();
}

// What the program keeps to its end instead of giving back a million
// records one by one just before it exits (a third of its time on a long
// list).  Held here, it stays reachable, so a leak checker is content; the
// next run in the same process releases it.
struct kept {
  report_lines report;
  mount_entry *mounts = nullptr;
  export_entry *exports = nullptr;
} kept;

void release_kept()
{
  release(&kept.report);
  xdr_free(as_xdrproc(xdr_mount_list), reinterpret_cast<char *>(&kept.mounts));
  xdr_free(as_xdrproc(xdr_export_list),
           reinterpret_cast<char *>(&kept.exports));
}

char *make_pair(const mount_entry *e, const exportq_host *host)
{
  size_t hl = strlen(e->host_name), dl = strlen(e->directory);
  char *p = static_cast<char *>(host->alloc(1, hl + 1 + dl + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, e->host_name, hl);
  p[hl] = ':';
  memcpy(p + hl + 1, e->directory, dl + 1);
  return p;
}

}  // namespace

const exportq_host exportq_system_host = {
    .get_host_name = system_get_host_name,
    .lookup = system_lookup,
    .lookup6 = system_lookup6,
    .alloc = calloc,
};

int exportq_parse(int argc, char **argv, exportq_options *opts, FILE *out,
                  FILE *err)
{
  const char *program_name = argv[0];
  int all_mode = 0, dir_mode = 0, export_mode = 0;
  const struct option longopts[] = {
      {"all", no_argument, nullptr, 'a'},
      {"directories", no_argument, nullptr, 'd'},
      {"exports", no_argument, nullptr, 'e'},
      {"no-headers", no_argument, &opts->show_headers, 0},
      {"version", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0;  // a full restart of getopt, for callers that parse twice
  int c;
  while ((c = getopt_long(argc, argv, "adehv", longopts, nullptr)) != -1) {
    switch (c) {
      case 'a':
        all_mode = 1;
        break;
      case 'd':
        dir_mode = 1;
        break;
      case 'e':
        export_mode = 1;
        break;
      case 0:
        break;
      case 'h':
        usage(out, program_name);
        return 0;
      case 'v':
        fprintf(out, "%s\n", version_text);
        return 0;
      default:
        usage(err, program_name);
        return 1;
    }
  }
  int modes = all_mode + dir_mode + export_mode;
  if (modes > 1) {
    fprintf(err, "%s: only one of -a, -d or -e is allowed\n", program_name);
    return 1;
  }
  opts->mode = all_mode      ? EXPORTQ_ALL
               : dir_mode    ? EXPORTQ_DIRS
               : export_mode ? EXPORTQ_EXPORTS
                             : EXPORTQ_HOSTS;
  if (argc - optind > 1) {
    fprintf(err, "%s: only one hostname is allowed\n", program_name);
    return 1;
  }
  opts->server = optind < argc ? argv[optind] : nullptr;
  return -1;
}

int exportq_server_address(const char *name, const exportq_host *host,
                           exportq_server *srv)
{
  *srv = exportq_server();
  memset(&srv->in4, 0, sizeof srv->in4);
  memset(&srv->in6, 0, sizeof srv->in6);
  srv->family = AF_INET;
  srv->in4.sin_family = AF_INET;
  srv->in4.sin_port = 0;  // the library asks the server's portmapper
  // An IPv6 literal is never a name to look up, and never a dotted address.
  if (first_inet6(name, AI_NUMERICHOST, &srv->in6) == 0) {
    srv->family = AF_INET6;
    srv->in6.sin6_port = 0;
    return 0;
  }
  if (name[0] >= '0' && name[0] <= '9') {
    // The same reading as inet_addr, but a mistyped address such as
    // 10.0.0.256 must not quietly become the broadcast address
    // 255.255.255.255, which inet_addr returns for both.
    return inet_aton(name, &srv->in4.sin_addr) ? 0 : -1;
  }
  struct hostent *hp = host->lookup(name);
  if (hp != nullptr && hp->h_addrtype == AF_INET &&
      hp->h_addr_list[0] != nullptr) {
    memcpy(&srv->in4.sin_addr, hp->h_addr_list[0], 4);
    return 0;
  }
  if (host->lookup6(name, &srv->in6) != 0) return -1;
  srv->family = AF_INET6;
  srv->in6.sin6_port = 0;
  return 0;
}

int exportq_connect(exportq_server *srv, watchdog *w, exportq_client *c,
                    FILE *err)
{
  *c = exportq_client();
  bool v6 = srv->family == AF_INET6;
  long deadline_ms = w->deadline_ms;
  c->client = v6 ? tcp_client6(&srv->in6, deadline_ms, &c->fd)
                 : tcp_client4(&srv->in4, deadline_ms, &c->fd);
  if (c->client == nullptr) {
    // Many servers offer MOUNT over UDP only; that is not worth a word.
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    c->client = v6 ? udp_client6(&srv->in6, &c->fd) : udp_client4(&srv->in4);
    if (c->client == nullptr) {
      watchdog_stop(w);
      fprintf(err, "%s\n", clnt_spcreateerror("mount clntudp_create"));
      if (c->fd >= 0) close(c->fd);
      c->fd = -1;
      return -1;
    }
  }
  AUTH *auth = authunix_create_default();
  if (auth != nullptr) {
    auth_destroy(c->client->cl_auth);
    c->client->cl_auth = auth;
  }
  return 0;
}

void exportq_disconnect(exportq_client *c)
{
  if (c->client != nullptr) {
    auth_destroy(c->client->cl_auth);
    clnt_destroy(c->client);
  }
  if (c->fd >= 0) close(c->fd);
  *c = exportq_client();
}

int exportq_fetch_mounts(exportq_client *c, watchdog *w, mount_entry **head,
                         FILE *err)
{
  *head = nullptr;
  return call(c->client, MOUNTPROC_DUMP, as_xdrproc(xdr_mount_list),
              reinterpret_cast<void **>(head), w, "rpc mount dump", err);
}

int exportq_fetch_exports(exportq_client *c, watchdog *w, export_entry **head,
                          FILE *err)
{
  *head = nullptr;
  return call(c->client, MOUNTPROC_EXPORT, as_xdrproc(xdr_export_list),
              reinterpret_cast<void **>(head), w, "rpc mount export", err);
}

int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host)
{
  report_lines r;
  size_t n = 0;
  for (const mount_entry *e = list; e != nullptr; e = e->next) n++;
  r.line = static_cast<char **>(host->alloc(n, sizeof(char *)));
  if (n != 0 && r.line == nullptr) {
    fprintf(err, "%s: out of memory\n", program_name);
    return 1;
  }
  const mount_entry *e = list;
  switch (opts->mode) {
    case EXPORTQ_ALL:
      if (opts->show_headers) fprintf(out, "All mount points on %s:\n", server);
      r.owned = true;
      for (; e != nullptr; e = e->next) {
        char *pair = make_pair(e, host);
        if (pair == nullptr) {
          fprintf(out, "%s: out of memory\n", program_name);
          release(&r);
          return 1;
        }
        r.line[r.n++] = pair;
      }
      break;
    case EXPORTQ_DIRS:
      if (opts->show_headers) fprintf(out, "Directories on %s:\n", server);
      for (; e != nullptr; e = e->next) r.line[r.n++] = e->directory;
      break;
    default:
      if (opts->show_headers) fprintf(out, "Hosts on %s:\n", server);
      for (; e != nullptr; e = e->next) r.line[r.n++] = e->host_name;
      break;
  }
  str_sort(r.line, r.n);
  for (size_t i = 0; i < r.n; i++) {
    if (i > 0 && strcmp(r.line[i], r.line[i - 1]) == 0) continue;
    put_text(out, r.line[i], opts->visible_controls);
    putc('\n', out);
  }
  if (opts->keep_to_exit) {
    release(&kept.report);
    kept.report = r;
  } else {
    release(&r);
  }
  return 0;
}

void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list)
{
  if (opts->show_headers) fprintf(out, "Export list for %s:\n", server);
  // The width of what is shown: on a terminal, with the escapes.
  bool visible = opts->visible_controls;
  size_t width = 0;
  for (const export_entry *e = list; e != nullptr; e = e->next)
    width = std::max(width, put_text(nullptr, e->directory, visible));
  for (const export_entry *e = list; e != nullptr; e = e->next) {
    for (size_t n = put_text(out, e->directory, visible); n < width; n++)
      putc(' ', out);
    putc(' ', out);
    if (e->groups == nullptr) fputs("(everyone)", out);
    for (const group_entry *g = e->groups; g != nullptr; g = g->next) {
      put_text(out, g->name, visible);
      if (g->next != nullptr) putc(',', out);
    }
    putc('\n', out);
  }
}

// Everything the program wrote to out has reached it.  Returns the status.
int flushed(FILE *out, FILE *err, const char *program_name, int status)
{
  errno = 0;
  if (fflush(out) == 0 && !ferror(out)) return status;
  int e = errno != 0 ? errno : EIO;
  fprintf(err, "%s: write error: %s\n", program_name, strerror(e));
  return 1;
}

int exportq_main(int argc, char **argv, FILE *out, FILE *err,
                 const exportq_host *host)
{
  const char *program_name = argv[0];
  exportq_options opts;
  int status = exportq_parse(argc, argv, &opts, out, err);
  if (status >= 0) return flushed(out, err, program_name, status);

  char local_name[local_name_size];
  const char *server = opts.server;
  if (server == nullptr) {
    if (host->get_host_name(local_name, sizeof local_name) != 0) {
      fprintf(err, "getting hostname: %s\n", strerror(errno));
      return 1;
    }
    local_name[sizeof local_name - 1] = '\0';
    server = local_name;
  }

  exportq_server srv;
  if (exportq_server_address(server, host, &srv) != 0) {
    fprintf(err, "%s: can't get address for %s\n", program_name, server);
    return 1;
  }
  int out_fd = fileno(out);
  opts.visible_controls = out_fd >= 0 && isatty(out_fd);

  // What is said when the time is up: before a client exists, and in the
  // call.
  const std::string timed_out = clnt_sperrno(RPC_TIMEDOUT);
  const std::string late_client = "mount clntudp_create: " + timed_out + "\n";
  const std::string late_call =
      (opts.mode == EXPORTQ_EXPORTS ? "rpc mount export: "
                                    : "rpc mount dump: ") +
      timed_out + "\n";
  watchdog w;
  if (watchdog_start(&w, fileno(err), exportq_query_ms, late_client.c_str()) !=
      0) {
    fprintf(err, "%s: cannot time the query: %s\n", program_name,
            strerror(errno));
    return 1;
  }
  exportq_client client;
  if (exportq_connect(&srv, &w, &client, err) != 0) return 1;
  watchdog_say(&w, late_call.c_str());

  // The chains and the report stay until the process ends (see kept).
  release_kept();
  opts.keep_to_exit = 1;
  status = 1;
  if (opts.mode == EXPORTQ_EXPORTS) {
    if (exportq_fetch_exports(&client, &w, &kept.exports, err) == 0) {
      exportq_print_exports(out, server, &opts, kept.exports);
      status = 0;
    }
  } else {
    if (exportq_fetch_mounts(&client, &w, &kept.mounts, err) == 0)
      status = exportq_print_mounts(out, err, program_name, server, &opts,
                                    kept.mounts, host);
  }
  exportq_disconnect(&client);
  return flushed(out, err, program_name, status);
}
