/*
 * Walks the server's tree depth first and collects the paths where the fsid changes. walk_dir
 * reads a directory whole through read_dir, judges it by its entries, and only then goes down into
 * children of the same fsid. Their requests pass through call(), which keeps the entry budget of
 * the whole walk and notices a server that wants another minor version; nfs4_walk then opens a
 * session and starts again at the root. In walk_dir and read_dir a negative result ends the walk,
 * while 0 lets it go on with the next directory.
 */
#include "nfs4_walk.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <set>

#include "nfs4_xdr.h"
#include "text.h"

namespace {

// Far below nfs4_reply_max_bytes, so a page that keeps to this size fits in one reply.
const uint32_t readdir_maxcount = 65536;
const size_t name_max = 255;

// The state of one nfs4_walk call. The pointers belong to the caller and must outlive the walk.
struct walk {
  const nfs4_transport *t = nullptr;
  const nfs4_limits *lim = nullptr;
  const nfs4_voice *v = nullptr;
  std::vector<std::string> *exports = nullptr;
  uint32_t minor = 0;
  std::string sessionid;
  uint64_t clientid = 0;
  // The first SEQUENCE on a new session's slot carries 1; begin() raises it for the next.
  uint32_t seq = 1;
  size_t entries = 0;
  std::set<std::string> handles;  // of every directory walked
  bool mismatch = false;          // the server wants another minor version
  bool first = true;              // no call has been answered yet
  bool no_service = false;
  size_t refusals = 0;  // directories left out
};

// No names give "/", and {"srv", "a"} gives "/srv/a".
std::string path_of(const std::vector<std::string> &names)
{
  if (names.empty()) return "/";
  std::string p;
  for (const std::string &n : names) p += "/" + n;
  return p;
}

// Only the path goes through text_put; why is printed as it is, so do not put names sent by the
// server into it.
void say(const walk *w, const std::vector<std::string> &names,
         const std::string &why)
{
  const nfs4_voice *v = w->v;
  std::string p = path_of(names);
  fprintf(v->err, "%s: %s:", v->program_name, v->server);
  text_put(v->err, p.data(), p.size(), v->visible);
  fprintf(v->err, ": %s\n", why.c_str());
}

// A directory left out: one line each for the first refused_lines, then
// a count at the end, so that a server cannot fill the terminal.
const size_t refused_lines = 20;

void refused(walk *w, const std::vector<std::string> &names,
             const std::string &why)
{
  if (++w->refusals <= refused_lines) say(w, names, why);
}

std::string status_text(uint32_t st)
{
  const char *name = nfs4_status_name(st);
  return name != nullptr ? name : "NFSv4 status " + std::to_string(st);
}

// Why a name sent in a directory is none we can show as a path part, or
// null.
const char *bad_name(const std::string &n)
{
  // A name becomes one part of a printed path, so a '/' would pass for two directories and ".."
  // for another place. 255 bytes are accepted, 256 are not.
  if (n.empty()) return "an empty name";
  if (n.size() > name_max) return "a name longer than 255 bytes";
  if (n == "." || n == "..") return "a name \".\" or \"..\"";
  if (n.find('/') != std::string::npos) return "a name with '/' in it";
  if (n.find('\0') != std::string::npos) return "a name with a NUL in it";
  return nullptr;
}

// One COMPOUND, decoded.  Returns 0, or -1 after saying why (nothing said
// when the server turns out to have no NFSv4 or another minor version).
int call(walk *w, const std::vector<std::string> &names, nfs4_args *a,
         nfs4_reply *r)
{
  std::string body, why;
  nfs4_rpc_status st = w->t->call(w->t->ctx, nfs4_end(a), &body, &why);
  // Quiet only while nothing has been answered; later the same status is reported like other
  // failures.
  if (st == NFS4_RPC_NO_SERVICE && w->first) {
    w->no_service = true;
    return -1;
  }
  if (st != NFS4_RPC_OK) {
    say(w, names, why);
    return -1;
  }
  const char *bad = nullptr;
  // What is left of the budget: with a limit of 100000 and 99990 entries read, this reply may hold
  // 10. The decoder refuses more than that, so entries stays within the limit and the subtraction
  // cannot wrap.
  size_t room = w->lim->entries - w->entries;
  int d =
      nfs4_decode_reply(reinterpret_cast<const unsigned char *>(body.data()),
                        body.size(), room, r, &bad);
  if (d == -2) {
    say(w, names,
        "more than " + std::to_string(w->lim->entries) + " entries in all");
    return -1;
  }
  if (d != 0) {
    say(w, names, std::string("a bad reply: ") + bad);
    return -1;
  }
  w->entries += r->entries.size();
  if (r->status == NFS4ERR_MINOR_VERS_MISMATCH && r->ops == 0 && w->first &&
      w->minor == 0) {
    w->mismatch = true;
    return -1;
  }
  w->first = false;
  return 0;
}

void begin(walk *w, nfs4_args *a)
{
  nfs4_begin(a, w->minor);
  // In minor version 1 SEQUENCE must be the first operation, and the slot's number must rise by
  // one with each request.
  if (w->minor == 1) nfs4_sequence(a, w->sessionid, w->seq++);
}

bool same_fsid(const nfs4_attrs &a, const nfs4_attrs &b)
{
  return a.fsid_major == b.fsid_major && a.fsid_minor == b.fsid_minor;
}

// Reads the directory at names whole.  Returns 1 with its entries and
// attributes, 0 when the server refused it (said), -1 on a failure (said).
int read_dir(walk *w, const std::vector<std::string> &names,
             std::vector<nfs4_entry> *all, nfs4_attrs *attrs)
{
  // Cookie 0 with an empty verifier asks for the start of the directory.
  uint64_t cookie = 0;
  std::string verf;
  std::set<uint64_t> cookies;
  // SEQUENCE, PUTROOTFH, the LOOKUPs; then GETFH, GETATTR and READDIR.
  const int fixed = (w->minor == 1) + 1 + static_cast<int>(names.size());
  for (bool page_one = true;; page_one = false) {
    nfs4_args a;
    begin(w, &a);
    nfs4_putrootfh(&a);
    // The server keeps no current directory between COMPOUNDs, so each page looks the path up
    // again from the root.
    for (const std::string &n : names) nfs4_lookup(&a, n);
    nfs4_getfh(&a);
    nfs4_getattr(&a);
    nfs4_readdir(&a, cookie, verf, readdir_maxcount);
    nfs4_reply r;
    if (call(w, names, &a, &r) != 0) return -1;
    if (r.status != NFS4_OK) {
      // A refusal of this directory, or of the whole walk.
      bool whole = r.failed_op == 0 || r.failed_op == OP_SEQUENCE ||
                   r.failed_op == OP_PUTROOTFH;
      // These failures do not depend on the directory asked for, so trying its siblings would not
      // help. A failed LOOKUP, GETFH, GETATTR or READDIR concerns this directory only.
      if (whole) {
        say(w, names, status_text(r.status));
        return -1;
      }
      refused(w, names, status_text(r.status));
      // A refusal on a later page also drops the entries read so far, since walk_dir does not look
      // at them on 0.
      return 0;
    }
    // For /srv/a in minor version 1, fixed is 1 + 1 + 2 = 4, so 7 results are needed.
    if (r.ops != fixed + 3 || !r.has_readdir) {
      say(w, names, "a bad reply: results missing");
      return -1;
    }
    if (page_one) {
      // Checked on the first page only, because later pages name the same directory again. A
      // handle seen before means the tree leads back into itself.
      if (!w->handles.insert(r.fh).second) {
        say(w, names, "a loop of file handles");
        return -1;
      }
      if (!r.attrs.has_fsid) {
        say(w, names, "a bad reply: no fsid");
        return -1;
      }
      *attrs = r.attrs;
    }
    // The move takes the names, but the cookies are plain numbers and can still be read below.
    for (nfs4_entry &e : r.entries) all->push_back(std::move(e));
    if (r.eof) return 1;
    // The set catches a cycle as well as a plain repeat: pages ending in cookies 3, 5, 3 stop at
    // the third. An empty page without eof gives no cookie to go on from.
    if (r.entries.empty() || !cookies.insert(r.entries.back().cookie).second) {
      say(w, names, "a READDIR cookie that does not advance");
      return -1;
    }
    cookie = r.entries.back().cookie;
    verf = r.cookieverf;
  }
}

int walk_dir(walk *w, std::vector<std::string> *names)
{
  std::vector<nfs4_entry> all;
  nfs4_attrs attrs;
  int r = read_dir(w, *names, &all, &attrs);
  if (r <= 0) return r;
  // Names are checked before anything is listed or entered, so one bad name leaves out the
  // directory and its good entries too.
  for (const nfs4_entry &e : all)
    if (const char *why = bad_name(e.name)) {
      refused(w, *names, std::string("refused: ") + why);
      return 0;
    }
  // An entry without a type counts as no directory. An empty directory passes through the loops
  // and lists nothing.
  for (const nfs4_entry &e : all)
    if (!e.attrs.has_type || e.attrs.type != NF4DIR) {
      w->exports->push_back(path_of(*names));
      return 0;
    }
  for (const nfs4_entry &e : all) {
    names->push_back(e.name);
    // attrs is the parent's. A child without an fsid is listed and not entered.
    if (!e.attrs.has_fsid || !same_fsid(e.attrs, attrs)) {
      w->exports->push_back(path_of(*names));
    } else if (static_cast<int>(names->size()) > w->lim->depth) {
      say(w, *names,
          "deeper than " + std::to_string(w->lim->depth) + " directories");
      // The name stays on the path here, which does no harm as -1 ends the walk; a return of 0
      // must leave names as it was.
      return -1;
    } else if (walk_dir(w, names) < 0) {
      return -1;
    }
    names->pop_back();
  }
  return 0;
}

// Minor version 1: a client id and a session of one slot.
int open_session(walk *w)
{
  std::vector<std::string> root;
  char host[64] = "";
  gethostname(host, sizeof host - 1);
  // Host, process and time together keep two runs from passing for the same client.
  std::string owner = "exportq " + std::string(host) + " " +
                      std::to_string(getpid()) + " " +
                      std::to_string(time(nullptr));
  nfs4_args a;
  // Not begin(), as there is no session yet for a SEQUENCE to name.
  nfs4_begin(&a, 1);
  nfs4_exchange_id(&a, owner, std::to_string(getpid()));
  nfs4_reply r;
  if (call(w, root, &a, &r) != 0) return -1;
  if (r.status != NFS4_OK) {
    say(w, root, "EXCHANGE_ID: " + status_text(r.status));
    return -1;
  }
  w->clientid = r.clientid;
  nfs4_begin(&a, 1);
  // CREATE_SESSION must carry the sequence id that EXCHANGE_ID returned.
  nfs4_create_session(&a, w->clientid, r.sequenceid);
  if (call(w, root, &a, &r) != 0) return -1;
  if (r.status != NFS4_OK || r.sessionid.size() != NFS4_SESSIONID_SIZE) {
    say(w, root, "CREATE_SESSION: " + status_text(r.status));
    return -1;
  }
  w->sessionid = r.sessionid;
  w->minor = 1;
  return 0;
}

// Session and client id go; a failure here changes nothing of the report.
void close_session(walk *w)
{
  nfs4_args a;
  nfs4_begin(&a, 1);
  nfs4_destroy_session(&a, w->sessionid);
  std::string body, why;
  // Goes round call(), which would print a failure. The session goes first, since a server keeps a
  // client id that still has one.
  w->t->call(w->t->ctx, nfs4_end(&a), &body, &why);
  nfs4_begin(&a, 1);
  nfs4_destroy_clientid(&a, w->clientid);
  w->t->call(w->t->ctx, nfs4_end(&a), &body, &why);
}

nfs4_rpc_status rpc_call(void *ctx, const std::string &args, std::string *body,
                         std::string *why)
{
  return nfs4_rpc_call(static_cast<nfs4_rpc *>(ctx), args, body, why);
}

}  // namespace

nfs4_walked nfs4_walk(const nfs4_transport *t, const nfs4_limits *lim,
                      const nfs4_voice *v, std::vector<std::string> *exports)
{
  walk w;
  w.t = t;
  w.lim = lim;
  w.v = v;
  w.exports = exports;
  std::vector<std::string> names;
  int r = walk_dir(&w, &names);
  if (w.no_service) return NFS4_NO_SERVICE;
  if (w.mismatch) {
    exports->clear();
    w.first = true;
    w.mismatch = false;
    if (open_session(&w) != 0) return NFS4_WALK_FAILED;
    // names is still empty, because a mismatch is taken only from the first call, the one for "/".
    r = walk_dir(&w, &names);
    close_session(&w);
  }
  // On failure *exports may hold paths found before it.
  if (r < 0) return NFS4_WALK_FAILED;
  // With 25 refusals, 20 have had their own line and this one says 5.
  if (w.refusals > refused_lines)
    fprintf(v->err, "%s: %s: %zu more directories left out\n", v->program_name,
            v->server, w.refusals - refused_lines);
  return NFS4_WALKED;
}

nfs4_transport nfs4_rpc_transport(nfs4_rpc *c)
{
  // Only the pointer is kept, so the connection must stay open and in place while the transport is
  // used.
  return nfs4_transport{c, rpc_call};
}
