/*
 * Frames COMPOUND calls as RPC records, sends them and strips the RPC header from the replies, so
 * that the caller gets only the procedure's results. Opening a connection sets the socket, the
 * credential body, the first transaction id and the deadline, which later calls share. Sending and
 * receiving both wait in ready(), so one absolute deadline covers the whole connection and not a
 * single call. A call returns only when its reply is read or has failed, so there is at most one
 * reply to wait for.
 */
#include "nfs4_rpc.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "nfs4_xdr.h"
#include "sock.h"
#include "watchdog.h"

namespace {

const uint32_t CALL = 0, REPLY = 1, MSG_ACCEPTED = 0, RPC_VERSION = 2;
const uint32_t AUTH_NONE_FLAVOR = 0, AUTH_UNIX_FLAVOR = 1;
const uint32_t PROG_UNAVAIL = 1, PROG_MISMATCH = 2;
// The top bit of a record mark; the other 31 bits are the fragment's length.
const uint32_t last_fragment = 0x80000000u;

std::string unix_cred()
{
  std::string c;
  nfs4_put32(&c, static_cast<uint32_t>(time(nullptr)));
  // The size passed leaves out the last byte, which stays zero from the initialiser, so a
  // truncated host name is still terminated.
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  nfs4_put_opaque(&c, name);
  nfs4_put32(&c, getuid());
  nfs4_put32(&c, getgid());
  gid_t groups[16];
  int n = getgroups(16, groups);
  if (n < 0) n = 0;  // more than 16: none sent, as the server caps them
  nfs4_put32(&c, static_cast<uint32_t>(n));
  for (int i = 0; i < n; i++) nfs4_put32(&c, groups[i]);
  return c;
}

// Waits until fd can be read or written before the deadline.
bool ready(const nfs4_rpc *c, short events)
{
  for (;;) {
    // Worked out anew on each pass, so a signal that interrupts poll does not lengthen the wait.
    long left = c->deadline_ms - watchdog_now_ms();
    if (left <= 0) return false;
    struct pollfd p = {c->fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    // An error or hang-up also counts as ready; the send or recv that follows then reports it.
    return n > 0;
  }
}

bool send_all(const nfs4_rpc *c, const std::string &b)
{
  for (size_t at = 0; at < b.size();) {
    if (!ready(c, POLLOUT)) return false;
    // A peer that has closed must give an error here, not a SIGPIPE, and the call must not block,
    // since only ready() knows the deadline.
    ssize_t n =
        send(c->fd, b.data() + at, b.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Exactly n bytes, or false (closed, late, failed).
bool recv_all(const nfs4_rpc *c, char *to, size_t n)
{
  // With n of 0 this succeeds at once, so an empty fragment costs no wait.
  for (size_t at = 0; at < n;) {
    if (!ready(c, POLLIN)) return false;
    ssize_t r = recv(c->fd, to + at, n - at, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    at += static_cast<size_t>(r);
  }
  return true;
}

// A whole record, its fragments joined, at most nfs4_reply_max_bytes.
nfs4_rpc_status read_record(const nfs4_rpc *c, std::string *rec,
                            std::string *why)
{
  rec->clear();
  size_t total = 0;
  for (;;) {
    unsigned char mark[4];
    if (!recv_all(c, reinterpret_cast<char *>(mark), 4)) break;
    // Big-endian: the bytes 80 00 00 1c are a last fragment of 28 bytes.
    uint32_t m = uint32_t{mark[0]} << 24 | uint32_t{mark[1]} << 16 |
                 uint32_t{mark[2]} << 8 | mark[3];
    size_t len = m & ~last_fragment;
    // The marks count too, so an endless run of empty fragments also reaches the limit. The check
    // comes before the resize, so a huge claimed length is not allocated.
    total += 4 + len;
    if (total > nfs4_reply_max_bytes) {
      *why = "a reply larger than 1 MiB";
      return NFS4_RPC_FAILED;
    }
    size_t at = rec->size();
    rec->resize(at + len);
    if (!recv_all(c, rec->data() + at, len)) break;
    if (m & last_fragment) return NFS4_RPC_OK;
  }
  *why = watchdog_now_ms() >= c->deadline_ms ? "no reply in time"
                                             : "the connection ended";
  return NFS4_RPC_FAILED;
}

}  // namespace

nfs4_rpc_status nfs4_rpc_open(nfs4_rpc *c, const struct sockaddr *addr,
                              socklen_t len, long deadline_ms, std::string *why)
{
  *c = nfs4_rpc();
  // Set after the reset above, which would wipe it.
  c->deadline_ms = deadline_ms;
  c->fd = sock_tcp(addr, len, deadline_ms);
  if (c->fd < 0) {
    *why = strerror(errno);
    return NFS4_RPC_NO_SERVICE;
  }
  c->cred = unix_cred();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  c->xid = static_cast<uint32_t>(ts.tv_nsec ^ getpid());
  return NFS4_RPC_OK;
}

nfs4_rpc_status nfs4_rpc_call(nfs4_rpc *c, const std::string &args,
                              std::string *body, std::string *why)
{
  uint32_t xid = ++c->xid;
  std::string m;
  // Holds four bytes open, since the length is known only at the end. The mark does not count
  // itself: a message of 104 bytes with it gives 0x80000064, that is 100 bytes.
  nfs4_put32(&m, 0);  // the record mark, set below
  nfs4_put32(&m, xid);
  nfs4_put32(&m, CALL);
  nfs4_put32(&m, RPC_VERSION);
  nfs4_put32(&m, NFS4_PROGRAM);
  nfs4_put32(&m, NFS4_VERSION);
  nfs4_put32(&m, NFS4_PROC_COMPOUND);
  nfs4_put32(&m, AUTH_UNIX_FLAVOR);
  nfs4_put_opaque(&m, c->cred);
  nfs4_put32(&m, AUTH_NONE_FLAVOR);
  nfs4_put32(&m, 0);
  m += args;
  std::string mark;
  nfs4_put32(&mark, last_fragment | static_cast<uint32_t>(m.size() - 4));
  m.replace(0, 4, mark);
  if (!send_all(c, m)) {
    *why = "the call could not be sent";
    return NFS4_RPC_FAILED;
  }
  std::string rec;
  nfs4_rpc_status st = read_record(c, &rec, why);
  if (st != NFS4_RPC_OK) return st;
  nfs4_in in = {reinterpret_cast<const unsigned char *>(rec.data()), rec.size(),
                0, true};
  uint32_t rxid = nfs4_get32(&in), type = nfs4_get32(&in);
  uint32_t stat = nfs4_get32(&in);
  nfs4_get32(&in);            // verifier flavour
  nfs4_get_opaque(&in, 400);  // and body
  uint32_t accept = nfs4_get32(&in);
  // The id must be that of the call just sent; a reply with another id is a failure and is not
  // skipped.
  if (!in.ok || rxid != xid || type != REPLY) {
    *why = "a reply that is no answer to the call";
    return NFS4_RPC_FAILED;
  }
  if (stat != MSG_ACCEPTED) {
    *why = "the call was refused (RPC authentication or version)";
    return NFS4_RPC_FAILED;
  }
  if (accept == PROG_UNAVAIL || accept == PROG_MISMATCH) {
    *why = accept == PROG_UNAVAIL ? "no NFS service" : "no NFS version 4";
    return NFS4_RPC_NO_SERVICE;
  }
  if (accept != 0) {
    *why = "the call was not carried out (RPC status " +
           std::to_string(accept) + ")";
    return NFS4_RPC_FAILED;
  }
  // The results start where the header reader stopped, at offset 24 when the verifier is empty.
  body->assign(rec, in.at, std::string::npos);
  return NFS4_RPC_OK;
}

void nfs4_rpc_close(nfs4_rpc *c)
{
  if (c->fd >= 0) close(c->fd);
  // Makes a second close do nothing.
  c->fd = -1;
}
