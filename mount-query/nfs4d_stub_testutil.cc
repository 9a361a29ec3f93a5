/*
 * A scripted NFSv4 server for tests. nfs4_stub_parse turns the script into a tree of nodes keyed
 * by full path, plus refusals and one hostile behaviour. nfs4_stub_serve accepts connections,
 * serve_conn unwraps each RPC call, and nfs4_stub_compound runs its operations one by one against
 * a state that lasts for that COMPOUND alone. nfs4_stub_start runs the server in a forked child
 * and nfs4_stub_spawn runs it as a separate program; after either, nfs4_stub_stop ends the child
 * and returns the log of operations, one line per call.
 */
#include "nfs4d_stub_testutil.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "nfs4_xdr.h"

namespace {

const uint32_t NFS4ERR_NOENT = 2, NFS4ERR_NOTDIR = 20, NFS4ERR_BADXDR = 10036,
               NFS4ERR_NOTSUPP = 10004, NFS4ERR_NOFILEHANDLE = 10020;

// Turns %XX into the byte with that hex value, so a path in the script can hold a blank: "a%20b"
// becomes "a b". A % without two characters after it is kept as it is.
std::string unescape(const std::string &f)
{
  std::string s;
  for (size_t i = 0; i < f.size(); i++) {
    if (f[i] == '%' && i + 2 < f.size()) {
      s += static_cast<char>(strtol(f.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      s += f[i];
    }
  }
  return s;
}

// "/a/b" gives "/a", and "/a" gives "/" rather than an empty string.
std::string parent_of(const std::string &p)
{
  size_t slash = p.rfind('/');
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string base_of(const std::string &p)
{
  return p.substr(p.rfind('/') + 1);
}

// The root is a case of its own so that the result is "/a" and not "//a", which would match no key
// in nodes.
std::string join(const std::string &dir, const std::string &name)
{
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Adds a node and, by recursion, the parents it lacks, as directories with fsid 0. On a tree
// holding only the root, "/a/b" first adds "/a" to the root's children, then "b" to those of "/a".
void add(nfs4_stub_script *s, const std::string &path, bool dir, uint64_t fsid)
{
  if (path != "/" && s->nodes.count(path) == 0) {
    std::string parent = parent_of(path);
    if (s->nodes.count(parent) == 0) add(s, parent, true, 0);
    s->nodes[parent].children.push_back(base_of(path));
  }
  // A path named again gets the new kind and fsid but keeps its children, and is not listed twice
  // in its parent. This lets a later line set the fsid of a parent made above.
  nfs4_stub_node &n = s->nodes[path];
  n.dir = dir;
  n.fsid = fsid;
}

void put_attrs(std::string *out, const nfs4_stub_node &n, uint32_t w0,
               uint32_t w1)
{
  // Bits the stub has no value for are cleared first, because the mask sent back must match the
  // values exactly. The values then go out in ascending attribute number.
  w0 &= (1u << FATTR4_TYPE) | (1u << FATTR4_FSID);
  w1 &= 1u << (FATTR4_MOUNTED_ON_FILEID - 32);
  std::string vals;
  if (w0 & (1u << FATTR4_TYPE)) nfs4_put32(&vals, n.dir ? NF4DIR : NF4REG);
  if (w0 & (1u << FATTR4_FSID)) {
    nfs4_put64(&vals, n.fsid);
    nfs4_put64(&vals, 0);
  }
  // Every node reports the same mounted_on_fileid.
  if (w1) nfs4_put64(&vals, 7);
  nfs4_put32(out, 2);
  nfs4_put32(out, w0);
  nfs4_put32(out, w1);
  nfs4_put_opaque(out, vals);
}

// Lives for one COMPOUND: each call starts without a current file and has to send PUTROOTFH before
// an operation that needs one.
struct state {
  const nfs4_stub_script *s;
  std::string cur;  // the current file's path, empty: none
  std::string res;
  uint32_t count = 0;
};

// Writes the head of a result and counts it. On success the operation calls this before its own
// data; on failure nfs4_stub_compound does, so an operation must not write anything before it
// returns an error.
void result(state *st, uint32_t op, uint32_t status)
{
  nfs4_put32(&st->res, op);
  nfs4_put32(&st->res, status);
  st->count++;
}

uint32_t readdir(state *st, nfs4_in *in)
{
  uint64_t cookie = nfs4_get64(in);
  // The verifier and both size limits are read only to get past them; the length of a page comes
  // from the script.
  nfs4_get_fixed(in, NFS4_VERIFIER_SIZE);
  nfs4_get32(in);
  nfs4_get32(in);
  uint32_t words = nfs4_get32(in);
  uint32_t w[2] = {};
  // Words after the second are read and dropped. Testing in->ok ends the loop early when the word
  // count is larger than the input.
  for (uint32_t i = 0; i < words && in->ok; i++) {
    uint32_t v = nfs4_get32(in);
    if (i < 2) w[i] = v;
  }
  if (!in->ok) return NFS4ERR_BADXDR;
  const nfs4_stub_script *s = st->s;
  if (st->cur.empty()) return NFS4ERR_NOFILEHANDLE;
  const nfs4_stub_node &dir = s->nodes.at(st->cur);
  if (!dir.dir) return NFS4ERR_NOTDIR;
  // The root is never reached by LOOKUP, where other paths are refused, so a refusal of "/" takes
  // effect here.
  if (st->cur == "/" && s->refused.count("/")) return s->refused.at("/");
  std::vector<std::string> names = dir.children;
  // The bad name is listed but is no node, so it gets the made-up attributes below.
  if (st->cur == "/" && !s->bad_name.empty()) names.push_back(s->bad_name);
  result(st, OP_READDIR, NFS4_OK);
  nfs4_put_fixed(&st->res, "verifier");
  // Entry i carries cookie i + 3, which keeps clear of 0 (the start) and of 1 and 2, which NFSv4
  // reserves. With a page of 2, the first reply ends with entry 1 and cookie 4, and the next call
  // starts at 4 - 2 = entry 2.
  size_t first = cookie == 0 ? 0 : cookie - 2;
  // Each call gets the first page again and, with eof held back below, a client that only follows
  // cookies never finishes.
  if (s->hostile == "stuck-cookie") first = 0;
  size_t end = first + s->page;
  bool endless = s->hostile == "endless";
  // An endless directory is not cut at its real children: it makes up e0, e1 and so on, and never
  // reports eof.
  if (!endless && end > names.size()) end = names.size();
  for (size_t i = first; i < end; i++) {
    nfs4_put32(&st->res, 1);
    nfs4_put64(&st->res, i + 3);
    std::string name = endless ? "e" + std::to_string(i) : names[i];
    nfs4_put_opaque(&st->res, name);
    auto it = s->nodes.find(join(st->cur, name));
    nfs4_stub_node n;  // a name made up here: an export of its own
    // An fsid different from the directory's makes the name look like the root of another file
    // system.
    n.fsid = dir.fsid + 77;
    put_attrs(&st->res, it != s->nodes.end() ? it->second : n, w[0], w[1]);
  }
  nfs4_put32(&st->res, 0);
  bool eof = !endless && end == names.size() && s->hostile != "stuck-cookie";
  nfs4_put32(&st->res, eof ? 1 : 0);
  // Takes back the two words just written, the end of the list and eof, appends an entry with a
  // name of 2 MiB, and then closes the list again.
  if (s->hostile == "big-reply") {
    // A last entry whose name alone passes the reply's bound.
    st->res.resize(st->res.size() - 8);
    nfs4_put32(&st->res, 1);
    nfs4_put64(&st->res, 99);
    nfs4_put_opaque(&st->res, std::string(2 << 20, 'x'));
    put_attrs(&st->res, dir, w[0], w[1]);
    nfs4_put32(&st->res, 0);
    nfs4_put32(&st->res, 1);
  }
  return NFS4_OK;
}

// One operation.  Returns its status; a result of NFS4_OK is written
// whole by the operation itself.
uint32_t operation(state *st, uint32_t op, nfs4_in *in, std::string *log)
{
  // Indexed by operation number up to 26, READDIR; the higher ones are named in the switch, and an
  // operation without a name is logged as its number.
  static const char *const names[] = {
      nullptr, nullptr,  nullptr,   nullptr,     nullptr, nullptr,  nullptr,
      nullptr, nullptr,  "GETATTR", "GETFH",     nullptr, nullptr,  nullptr,
      nullptr, "LOOKUP", nullptr,   nullptr,     nullptr, nullptr,  nullptr,
      nullptr, nullptr,  nullptr,   "PUTROOTFH", nullptr, "READDIR"};
  const char *name = op < sizeof names / sizeof names[0] ? names[op] : nullptr;
  switch (op) {
    case OP_EXCHANGE_ID:
      name = "EXCHANGE_ID";
      break;
    case OP_CREATE_SESSION:
      name = "CREATE_SESSION";
      break;
    case OP_DESTROY_SESSION:
      name = "DESTROY_SESSION";
      break;
    case OP_SEQUENCE:
      name = "SEQUENCE";
      break;
    case OP_DESTROY_CLIENTID:
      name = "DESTROY_CLIENTID";
      break;
    default:
      break;
  }
  if (!log->empty()) *log += ' ';
  *log += name != nullptr ? name : std::to_string(op);
  const nfs4_stub_script *s = st->s;
  switch (op) {
    case OP_PUTROOTFH:
      st->cur = "/";
      result(st, op, NFS4_OK);
      return NFS4_OK;
    case OP_LOOKUP: {
      std::string n = nfs4_get_opaque(in, 4096);
      if (!in->ok) return NFS4ERR_BADXDR;
      if (st->cur.empty()) return NFS4ERR_NOFILEHANDLE;
      std::string p = join(st->cur, n);
      // Tested before existence, so a script can refuse a path it never defines. A failed LOOKUP
      // leaves the current file as it was.
      if (s->refused.count(p)) return s->refused.at(p);
      if (s->nodes.count(p) == 0) return NFS4ERR_NOENT;
      st->cur = p;
      result(st, op, NFS4_OK);
      return NFS4_OK;
    }
    case OP_GETFH:
      if (st->cur.empty()) return NFS4ERR_NOFILEHANDLE;
      result(st, op, NFS4_OK);
      // The file handle is simply the path, so different nodes have different handles;
      // nfs4_decode_reply takes at most 128 bytes of it. With "fh-loop" every directory claims to
      // be the root.
      nfs4_put_opaque(&st->res, s->hostile == "fh-loop" ? "/" : st->cur);
      return NFS4_OK;
    case OP_GETATTR: {
      uint32_t words = nfs4_get32(in), w[2] = {};
      for (uint32_t i = 0; i < words && in->ok; i++) {
        uint32_t v = nfs4_get32(in);
        if (i < 2) w[i] = v;
      }
      if (!in->ok) return NFS4ERR_BADXDR;
      if (st->cur.empty()) return NFS4ERR_NOFILEHANDLE;
      result(st, op, NFS4_OK);
      // at() finds the node, because cur is only ever set to "/" or to a path LOOKUP found in
      // nodes.
      put_attrs(&st->res, s->nodes.at(st->cur), w[0], w[1]);
      return NFS4_OK;
    }
    case OP_READDIR:
      return readdir(st, in);
    case OP_SEQUENCE: {
      std::string sid = nfs4_get_fixed(in, NFS4_SESSIONID_SIZE);
      uint32_t seq = nfs4_get32(in);
      for (int i = 0; i < 3; i++) nfs4_get32(in);
      if (!in->ok) return NFS4ERR_BADXDR;
      result(st, op, NFS4_OK);
      // Session id and sequence are echoed unchecked; the four zeros are the slot, the highest and
      // target slots, and the flags.
      nfs4_put_fixed(&st->res, sid);
      nfs4_put32(&st->res, seq);
      for (int i = 0; i < 4; i++) nfs4_put32(&st->res, 0);
      return NFS4_OK;
    }
    case OP_EXCHANGE_ID:
      // The arguments are skipped whole, so this has to be the last operation of its COMPOUND. The
      // same holds for CREATE_SESSION and the two DESTROY operations.
      in->at = in->n;
      result(st, op, NFS4_OK);
      // Client id, sequence, flags, state protection, the server owner's minor and major id,
      // scope, and an empty implementation id.
      nfs4_put64(&st->res, 0x1234);
      nfs4_put32(&st->res, 1);
      nfs4_put32(&st->res, 0);
      nfs4_put32(&st->res, 0);  // SP4_NONE
      nfs4_put64(&st->res, 0);
      nfs4_put_opaque(&st->res, "nfs4d_stub");
      nfs4_put_opaque(&st->res, "scope");
      nfs4_put32(&st->res, 0);
      return NFS4_OK;
    case OP_CREATE_SESSION:
      in->at = in->n;
      result(st, op, NFS4_OK);
      // Exactly NFS4_SESSIONID_SIZE bytes, so no padding is added that would shift the fields
      // after it.
      nfs4_put_fixed(&st->res, "session-of-16-by");
      nfs4_put32(&st->res, 1);
      nfs4_put32(&st->res, 0);
      // Two channels of seven words each; the last is the length of an empty RDMA list.
      for (int c = 0; c < 2; c++) {
        for (int i = 0; i < 6; i++) nfs4_put32(&st->res, 1 << 16);
        nfs4_put32(&st->res, 0);
      }
      return NFS4_OK;
    case OP_DESTROY_SESSION:
    case OP_DESTROY_CLIENTID:
      in->at = in->n;
      result(st, op, NFS4_OK);
      return NFS4_OK;
    default:
      return NFS4ERR_NOTSUPP;
  }
}

// Returns false on an error and at end of file, even after part of the bytes; a read broken off by
// a signal is tried again.
bool read_exact(int fd, char *to, size_t n)
{
  for (size_t at = 0; at < n;) {
    ssize_t r = read(fd, to + at, n - at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    at += static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const std::string &b)
{
  for (size_t at = 0; at < b.size();) {
    // MSG_NOSIGNAL turns a connection closed by the client into an error here; without it SIGPIPE
    // would kill the server.
    ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Answers calls on one connection until the client closes it, a call cannot be read, or a write
// fails. The caller closes fd.
void serve_conn(const nfs4_stub_script *s, int fd, int log_fd)
{
  for (;;) {
    unsigned char mark[4];
    if (!read_exact(fd, reinterpret_cast<char *>(mark), 4)) return;
    // The RPC record mark: the top bit flags the last fragment and the other 31 hold the length,
    // so 80 00 01 00 means 256 bytes. Each fragment is taken as a whole call.
    size_t len = (uint32_t{mark[0]} & 0x7f) << 24 | uint32_t{mark[1]} << 16 |
                 uint32_t{mark[2]} << 8 | mark[3];
    if (len > (1u << 20)) return;
    std::string call(len, '\0');
    if (!read_exact(fd, call.data(), len)) return;
    nfs4_in in = {reinterpret_cast<const unsigned char *>(call.data()),
                  call.size(), 0, true};
    uint32_t xid = nfs4_get32(&in);
    nfs4_get32(&in);  // CALL
    nfs4_get32(&in);  // RPC version
    uint32_t prog = nfs4_get32(&in), vers = nfs4_get32(&in);
    uint32_t proc = nfs4_get32(&in);
    // Credential and verifier, each a flavour word and an opaque of at most 400 bytes, are
    // skipped; the procedure's arguments start right after them.
    nfs4_get32(&in);
    nfs4_get_opaque(&in, 400);
    nfs4_get32(&in);
    nfs4_get_opaque(&in, 400);
    if (!in.ok) return;
    if (s->hostile == "silent") continue;  // takes calls, answers none
    std::string body, log;
    // RPC accept status: 0 success, 1 program unavailable, 2 version mismatch, which also carries
    // the lowest and highest version supported, both 4. Any procedure but COMPOUND gets success
    // with an empty body.
    uint32_t accept = 0;
    if (prog != NFS4_PROGRAM) {
      accept = 1;
    } else if (vers != NFS4_VERSION) {
      accept = 2;
      nfs4_put32(&body, 4);
      nfs4_put32(&body, 4);
    } else if (proc == NFS4_PROC_COMPOUND) {
      body = nfs4_stub_compound(s, call.substr(in.at), &log);
    }
    std::string reply;
    // Room for the record mark, which is filled in below once the length is known. Then come the
    // xid, REPLY, accepted, an empty verifier and the accept status.
    nfs4_put32(&reply, 0);
    nfs4_put32(&reply, xid);
    nfs4_put32(&reply, 1);
    nfs4_put32(&reply, 0);
    nfs4_put32(&reply, 0);
    nfs4_put32(&reply, 0);
    nfs4_put32(&reply, accept);
    reply += body;
    std::string m;
    // The length leaves out the 4 bytes of the mark itself; the top bit says that this fragment is
    // the last.
    nfs4_put32(&m, 0x80000000u | static_cast<uint32_t>(reply.size() - 4));
    reply.replace(0, 4, m);
    if (log_fd >= 0) {
      log += '\n';
      // Logged before the reply goes out, so a client that has its answer can count on the attempt
      // to log it being over. EAGAIN means a full pipe, and the line is dropped.
      if (write(log_fd, log.data(), log.size()) < 0 && errno != EAGAIN) return;
    }
    if (!write_all(fd, reply)) return;
  }
}

// Monotonic, so setting the system clock does not move the deadlines computed from it.
long now_ms()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

}  // namespace

int nfs4_stub_parse(const std::string &text, nfs4_stub_script *s,
                    std::string *error)
{
  *s = nfs4_stub_script();
  // The root exists even for an empty script; PUTROOTFH makes it the current file without looking.
  s->nodes["/"];
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string word, a, b;
    if (!(f >> word) || word[0] == '#') continue;
    // A missing word leaves its string empty, and a number read from it is 0.
    f >> a >> b;
    if (word == "minor") {
      s->minor = static_cast<uint32_t>(atoi(a.c_str()));
    } else if (word == "dir") {
      add(s, unescape(a), true, strtoull(b.c_str(), nullptr, 10));
    } else if (word == "file") {
      add(s, unescape(a), false, 0);
    } else if (word == "generate") {
      // "generate 3 5" makes /export/e0 to /export/e2 with fsid 5. /export takes the fsid the root
      // has at this point, so a line that sets the root's has to come earlier.
      long n = atol(a.c_str());
      uint64_t fsid = strtoull(b.c_str(), nullptr, 10);
      add(s, "/export", true, s->nodes["/"].fsid);
      for (long i = 0; i < n; i++)
        add(s, "/export/e" + std::to_string(i), true, fsid);
    } else if (word == "page") {
      s->page = static_cast<size_t>(atol(a.c_str()));
    } else if (word == "refuse") {
      s->refused[unescape(a)] = static_cast<uint32_t>(atol(b.c_str()));
    } else if (word == "hostile") {
      s->hostile = a;
      if (a == "bad-name") s->bad_name = unescape(b);
    } else if (word == "lifetime") {
      s->lifetime = atoi(a.c_str());
    } else {
      *error = "unknown directive: " + line;
      return -1;
    }
  }
  return 0;
}

std::string nfs4_stub_compound(const nfs4_stub_script *s,
                               const std::string &args, std::string *log)
{
  nfs4_in in = {reinterpret_cast<const unsigned char *>(args.data()),
                args.size(), 0, true};
  nfs4_get_opaque(&in, 1024);
  uint32_t minor = nfs4_get32(&in), count = nfs4_get32(&in);
  state st;
  st.s = s;
  uint32_t status = NFS4_OK;
  if (!in.ok) {
    status = NFS4ERR_BADXDR;
  } else if (minor != s->minor) {
    status = NFS4ERR_MINOR_VERS_MISMATCH;
    *log = "MISMATCH";
  } else {
    for (uint32_t i = 0; i < count && status == NFS4_OK; i++) {
      // If the count promises more operations than were sent, this reads 0, which operation()
      // refuses, so the loop ends.
      uint32_t op = nfs4_get32(&in);
      status = operation(&st, op, &in, log);
      if (status != NFS4_OK) result(&st, op, status);
    }
  }
  std::string out;
  // The results were gathered apart in st.res because the status and count that go before them are
  // known only now.
  nfs4_put32(&out, status);
  nfs4_put_opaque(&out, "");
  nfs4_put32(&out, st.count);
  return out + st.res;
}

void nfs4_stub_serve(const nfs4_stub_script *s, const int *listen_fds, int n,
                     int log_fd)
{
  // The lifetime, in seconds, is looked at only between connections. These are served one after
  // another, so a second client waits until the first is done.
  long until = now_ms() + s->lifetime * 1000L;
  for (;;) {
    long left = until - now_ms();
    if (left <= 0) return;
    // There is room for two listeners, so n must not be more than 2.
    struct pollfd p[2] = {};
    for (int i = 0; i < n && i < 2; i++) p[i] = {listen_fds[i], POLLIN, 0};
    if (poll(p, n, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < n && i < 2; i++) {
      if (!(p[i].revents & POLLIN)) continue;
      int fd = accept(listen_fds[i], nullptr, nullptr);
      if (fd < 0) continue;
      serve_conn(s, fd, log_fd);
      close(fd);
    }
  }
}

int nfs4_stub_start(const std::string &script, bool inet6, nfs4_stub_run *run,
                    std::string *error)
{
  nfs4_stub_script s;
  if (nfs4_stub_parse(script, &s, error) != 0) return -1;
  int fd = socket(inet6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_storage ss;
  // The port stays zero, so the kernel picks a free one, which getsockname reads back for
  // run->port.
  memset(&ss, 0, sizeof ss);
  socklen_t len;
  if (inet6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 ||
      listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
    *error = std::string("listen: ") + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  run->port = ntohs(inet6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                          : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  int log[2];
  // A log line that finds the pipe full is dropped: long runs (the
  // benchmark) are not held up by a reader that comes only at the end.
  if (pipe2(log, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    close(fd);
    return -1;
  }
  // The socket already listens before the fork, so a client can connect as soon as this function
  // returns, without waiting for the child.
  run->pid = fork();
  if (run->pid == 0) {
    close(log[0]);
    nfs4_stub_serve(&s, &fd, 1, log[1]);
    // _exit skips the exit handlers and buffered output the child inherited from the test process.
    _exit(0);
  }
  close(fd);
  // The parent must give up its write end, or reading the log would never reach the end of the
  // file.
  close(log[1]);
  run->log_fd = log[0];
  if (run->pid < 0) {
    *error = std::string("fork: ") + strerror(errno);
    close(log[0]);
    return -1;
  }
  return 0;
}

int nfs4_stub_spawn(const std::string &bin_path, const std::string &script,
                    nfs4_stub_run *run, std::string *error)
{
  char path[] = "/tmp/nfs4d_stub.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, script.data(), script.size()) !=
                    static_cast<ssize_t>(script.size())) {
    *error = std::string("script: ") + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    unlink(path);
    return -1;
  }
  run->pid = fork();
  if (run->pid == 0) {
    // The copy on descriptor 1 does not inherit close-on-exec, so the program keeps its standard
    // output while both original pipe ends close at exec.
    dup2(out[1], 1);
    execl(bin_path.c_str(), "nfs4d_stub", path, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  run->log_fd = out[0];
  std::string said;
  long until = now_ms() + 5000;
  // Waits up to 5 seconds, reading one byte at a time so that nothing after the first line is
  // taken from the log that nfs4_stub_stop returns. A child that dies early shows up as end of
  // file and ends the wait.
  while (said.find('\n') == std::string::npos && now_ms() < until) {
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(out[0], &c, 1) != 1) break;
    said += c;
  }
  // The server has read its script by the time it listens.
  unlink(path);
  if (said != "ready\n") {
    *error = "nfs4d_stub did not start: " + said;
    // Reaps the child and closes the pipe, so a failed start leaves no process behind.
    nfs4_stub_stop(run);
    return -1;
  }
  return 0;
}

std::string nfs4_stub_stop(nfs4_stub_run *run)
{
  if (run->pid > 0) {
    // The child must be gone before the log is read: only then is the write end closed, and the
    // loop below stops after what is left in the pipe.
    kill(run->pid, SIGTERM);
    waitpid(run->pid, nullptr, 0);
  }
  run->pid = -1;
  std::string log;
  char buf[4096];
  ssize_t n;
  while (run->log_fd >= 0 && (n = read(run->log_fd, buf, sizeof buf)) > 0)
    log.append(buf, static_cast<size_t>(n));
  if (run->log_fd >= 0) close(run->log_fd);
  // With pid and log_fd both at -1, a second call does nothing and returns an empty log.
  run->log_fd = -1;
  return log;
}
