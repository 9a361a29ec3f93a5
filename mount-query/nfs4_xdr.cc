/*
 * Builds the XDR arguments of NFSv4 COMPOUND calls and decodes their replies. A call starts with
 * nfs4_begin, each operation function then appends its number and arguments through op(), and
 * nfs4_end fills in the operation count. nfs4_decode_reply walks the reply's results with one
 * nfs4_in cursor, and get_result picks the reader for each operation. The cursor's ok flag is
 * sticky: after the first short read the later ones yield zeros or empty strings, so several
 * fields can be read before one check. Encoder and decoder share want0 and want1, so what is asked
 * for and what is accepted stay the same.
 */
#include "nfs4_xdr.h"

namespace {

const uint32_t SP4_NONE = 0;
const uint32_t EXCHGID4_FLAG_USE_NON_PNFS = 0x00010000;
const size_t NFS4_OPAQUE_LIMIT = 1024;

// Attribute words of the request: type and fsid in word 0,
// mounted_on_fileid in word 1.
const uint32_t want0 = (1u << FATTR4_TYPE) | (1u << FATTR4_FSID);
// Bitmap words hold 32 attributes each, so attribute 55 is bit 55 - 32 = 23 of word 1.
const uint32_t want1 = 1u << (FATTR4_MOUNTED_ON_FILEID - 32);

// Every operation must start here, because nfs4_end sends the count kept here.
void op(nfs4_args *a, uint32_t code)
{
  nfs4_put32(&a->bytes, code);
  a->count++;
}

// Zero bytes needed to reach a multiple of 4: 5 gives 3, and 8 gives 0 because the outer remainder
// turns 4 into 0.
size_t pad(size_t n)
{
  return (4 - n % 4) % 4;
}

// A bitmap4 and the attribute values after it, of the attributes we asked
// for only: a value of any other cannot be skipped without knowing it.
bool get_attrs(nfs4_in *in, nfs4_attrs *at, const char **why)
{
  uint32_t words = nfs4_get32(in);
  // The limit keeps the loop below inside w; fewer than two words is fine, since the missing ones
  // stay zero.
  if (!in->ok || words > 8) {
    *why = "a bad attribute mask";
    return false;
  }
  uint32_t w[8] = {};
  for (uint32_t i = 0; i < words; i++) w[i] = nfs4_get32(in);
  if ((w[0] & ~want0) != 0 || (w[1] & ~want1) != 0) {
    *why = "an attribute that was not asked for";
    return false;
  }
  for (uint32_t i = 2; i < words; i++)
    if (w[i] != 0) {
      *why = "an attribute that was not asked for";
      return false;
    }
  // No limit of its own: nfs4_get_fixed already refuses a length beyond what is left of the reply.
  std::string vals = nfs4_get_opaque(in, in->n);
  // The values get their own cursor, so they cannot run into the data after them, and bytes left
  // over show up as v.at != v.n.
  nfs4_in v = {reinterpret_cast<const unsigned char *>(vals.data()),
               vals.size(), 0, true};
  // Values follow each other in ascending attribute number without any tags, so these blocks must
  // stay in the order 1, 8, 55.
  if (w[0] & (1u << FATTR4_TYPE)) {
    at->has_type = true;
    at->type = nfs4_get32(&v);
  }
  if (w[0] & (1u << FATTR4_FSID)) {
    at->has_fsid = true;
    at->fsid_major = nfs4_get64(&v);
    at->fsid_minor = nfs4_get64(&v);
  }
  if (w[1] & want1) {
    at->has_mounted_on = true;
    at->mounted_on_fileid = nfs4_get64(&v);
  }
  if (!in->ok || !v.ok || v.at != v.n) {
    *why = "attribute values of the wrong size";
    return false;
  }
  return true;
}

// Reads a linked list: a nonzero word before each entry, a zero word after the last, then the eof
// flag. When the input runs out, *why is left alone and keeps the "cut short" text set by
// nfs4_decode_reply.
bool get_readdir(nfs4_in *in, size_t max_entries, nfs4_reply *r,
                 const char **why)
{
  r->has_readdir = true;
  r->cookieverf = nfs4_get_fixed(in, NFS4_VERIFIER_SIZE);
  while (in->ok && nfs4_get32(in) != 0) {
    // Tested before the entry is decoded, so exactly max_entries are accepted and the vector never
    // grows past that.
    if (r->entries.size() >= max_entries) {
      *why = "more entries than the walk allows";
      r->too_many = true;
      return false;
    }
    nfs4_entry e;
    e.cookie = nfs4_get64(in);
    e.name = nfs4_get_opaque(in, in->n);
    if (!in->ok) break;
    if (!get_attrs(in, &e.attrs, why)) return false;
    r->entries.push_back(std::move(e));
  }
  r->eof = nfs4_get32(in) != 0;
  return in->ok;
}

// The result of one operation that succeeded.
bool get_result(nfs4_in *in, uint32_t code, size_t max_entries, nfs4_reply *r,
                const char **why)
{
  switch (code) {
    case OP_PUTROOTFH:
    case OP_LOOKUP:
    case OP_DESTROY_SESSION:
    case OP_DESTROY_CLIENTID:
      return true;
    case OP_GETFH:
      r->fh = nfs4_get_opaque(in, NFS4_FHSIZE);
      return in->ok;
    case OP_GETATTR:
      return get_attrs(in, &r->attrs, why);
    case OP_READDIR:
      return get_readdir(in, max_entries, r, why);
    case OP_SEQUENCE:
      // sessionid, sequenceid, slotid, highest and target slotids, flags
      nfs4_get_fixed(in, NFS4_SESSIONID_SIZE);
      // Read only to move the cursor on to the next operation's result.
      for (int i = 0; i < 5; i++) nfs4_get32(in);
      return in->ok;
    case OP_EXCHANGE_ID:
      // Only the client id and sequence are needed; the rest (state
      // protection, server owner, scope, implementation) ends the reply,
      // since EXCHANGE_ID is the last operation of its COMPOUND.
      r->clientid = nfs4_get64(in);
      r->sequenceid = nfs4_get32(in);
      // Moving to the end satisfies the check for bytes after the reply in nfs4_decode_reply.
      in->at = in->n;
      return in->ok;
    case OP_CREATE_SESSION:
      r->sessionid = nfs4_get_fixed(in, NFS4_SESSIONID_SIZE);
      in->at = in->n;  // sequence, flags and channel attributes: unused
      return in->ok;
    default:
      *why = "an operation that was not sent";
      return false;
  }
}

}  // namespace

void nfs4_put32(std::string *to, uint32_t v)
{
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  to->append(b, 4);
}

void nfs4_put64(std::string *to, uint64_t v)
{
  nfs4_put32(to, static_cast<uint32_t>(v >> 32));
  nfs4_put32(to, static_cast<uint32_t>(v));
}

void nfs4_put_opaque(std::string *to, const std::string &s)
{
  nfs4_put32(to, static_cast<uint32_t>(s.size()));
  nfs4_put_fixed(to, s);
}

void nfs4_put_fixed(std::string *to, const std::string &s)
{
  to->append(s);
  to->append(pad(s.size()), '\0');
}

uint32_t nfs4_get32(nfs4_in *in)
{
  // at never passes n, so the subtraction cannot wrap.
  if (!in->ok || in->n - in->at < 4) {
    in->ok = false;
    return 0;
  }
  const unsigned char *b = in->p + in->at;
  in->at += 4;
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 |
         b[3];
}

uint64_t nfs4_get64(nfs4_in *in)
{
  // The high word is read in its own statement, because C++ does not fix the order in which the
  // two operands of | are evaluated.
  uint64_t hi = nfs4_get32(in);
  return hi << 32 | nfs4_get32(in);
}

std::string nfs4_get_opaque(nfs4_in *in, size_t max)
{
  uint32_t len = nfs4_get32(in);
  if (len > max) in->ok = false;
  return in->ok ? nfs4_get_fixed(in, len) : std::string();
}

std::string nfs4_get_fixed(nfs4_in *in, size_t len)
{
  // The padding must be there too: 5 bytes of data need 8 left in the input.
  if (!in->ok || in->n - in->at < len + pad(len)) {
    in->ok = false;
    return std::string();
  }
  std::string s(reinterpret_cast<const char *>(in->p + in->at), len);
  in->at += len + pad(len);
  return s;
}

void nfs4_begin(nfs4_args *a, uint32_t minor)
{
  *a = nfs4_args();
  nfs4_put_opaque(&a->bytes, "");  // tag
  nfs4_put32(&a->bytes, minor);
  // The count is not known yet, so its place is remembered: offset 8, after the empty tag's length
  // word and the minor version.
  a->count_at = a->bytes.size();
  nfs4_put32(&a->bytes, 0);
}

void nfs4_sequence(nfs4_args *a, const std::string &sessionid, uint32_t seq)
{
  op(a, OP_SEQUENCE);
  nfs4_put_fixed(&a->bytes, sessionid);
  nfs4_put32(&a->bytes, seq);
  nfs4_put32(&a->bytes, 0);  // slot
  nfs4_put32(&a->bytes, 0);  // highest slot
  nfs4_put32(&a->bytes, 0);  // cache this: no
}

void nfs4_putrootfh(nfs4_args *a)
{
  op(a, OP_PUTROOTFH);
}

void nfs4_lookup(nfs4_args *a, const std::string &name)
{
  op(a, OP_LOOKUP);
  nfs4_put_opaque(&a->bytes, name);
}

void nfs4_getfh(nfs4_args *a)
{
  op(a, OP_GETFH);
}

void nfs4_getattr(nfs4_args *a)
{
  op(a, OP_GETATTR);
  // One bitmap word is enough, as type and fsid both lie in word 0.
  nfs4_put32(&a->bytes, 1);
  nfs4_put32(&a->bytes, want0);
}

void nfs4_readdir(nfs4_args *a, uint64_t cookie, const std::string &verf,
                  uint32_t maxcount)
{
  op(a, OP_READDIR);
  nfs4_put64(&a->bytes, cookie);
  // The verifier has no length on the wire, so it must be exactly 8 bytes: a shorter or empty one
  // is filled up with zeros, a longer one is cut.
  std::string v = verf;
  v.resize(NFS4_VERIFIER_SIZE, '\0');
  nfs4_put_fixed(&a->bytes, v);
  nfs4_put32(&a->bytes, maxcount);  // dircount
  nfs4_put32(&a->bytes, maxcount);
  nfs4_put32(&a->bytes, 2);
  nfs4_put32(&a->bytes, want0);
  nfs4_put32(&a->bytes, want1);
}

void nfs4_exchange_id(nfs4_args *a, const std::string &owner,
                      const std::string &verifier)
{
  op(a, OP_EXCHANGE_ID);
  std::string v = verifier;
  v.resize(NFS4_VERIFIER_SIZE, '\0');
  nfs4_put_fixed(&a->bytes, v);
  // Cut to the 1024 bytes the protocol allows for an opaque owner.
  nfs4_put_opaque(&a->bytes, owner.substr(0, NFS4_OPAQUE_LIMIT));
  nfs4_put32(&a->bytes, EXCHGID4_FLAG_USE_NON_PNFS);
  nfs4_put32(&a->bytes, SP4_NONE);
  nfs4_put32(&a->bytes, 0);  // no implementation id
}

void nfs4_create_session(nfs4_args *a, uint64_t clientid, uint32_t seq)
{
  op(a, OP_CREATE_SESSION);
  nfs4_put64(&a->bytes, clientid);
  nfs4_put32(&a->bytes, seq);
  nfs4_put32(&a->bytes, 0);  // flags: no persistence, no back channel
  // Fore and back channel: header pad, request, response, cached
  // response, operations, requests, no RDMA.
  for (uint32_t ops : {16u, 2u}) {
    nfs4_put32(&a->bytes, 0);
    // Requests and responses of up to 1 MiB (1048576 bytes).
    nfs4_put32(&a->bytes, 1u << 20);
    nfs4_put32(&a->bytes, 1u << 20);
    nfs4_put32(&a->bytes, 4096);
    // Gives 48 operations for the fore channel and 34 for the back channel.
    nfs4_put32(&a->bytes, ops + 32);
    nfs4_put32(&a->bytes, 1);
    nfs4_put32(&a->bytes, 0);
  }
  nfs4_put32(&a->bytes, 0x40000000);  // callback program, never used
  nfs4_put32(&a->bytes, 1);           // one security flavour: AUTH_NONE
  nfs4_put32(&a->bytes, 0);
}

void nfs4_destroy_session(nfs4_args *a, const std::string &sessionid)
{
  op(a, OP_DESTROY_SESSION);
  nfs4_put_fixed(&a->bytes, sessionid);
}

void nfs4_destroy_clientid(nfs4_args *a, uint64_t clientid)
{
  op(a, OP_DESTROY_CLIENTID);
  nfs4_put64(&a->bytes, clientid);
}

const std::string &nfs4_end(nfs4_args *a)
{
  // Overwrites the four placeholder bytes in place, so no offset moves. The reference returned
  // points into *a and holds only as long as *a is neither changed nor destroyed.
  std::string count;
  nfs4_put32(&count, a->count);
  a->bytes.replace(a->count_at, 4, count);
  return a->bytes;
}

int nfs4_decode_reply(const unsigned char *p, size_t n, size_t max_entries,
                      nfs4_reply *r, const char **why)
{
  *r = nfs4_reply();
  *why = "a reply cut short";
  // From here on the preset *why stands for each plain short read; the other failures replace it.
  nfs4_in in = {p, n, 0, true};
  r->status = nfs4_get32(&in);
  nfs4_get_opaque(&in, NFS4_OPAQUE_LIMIT);  // tag
  uint32_t count = nfs4_get32(&in);
  for (uint32_t i = 0; in.ok && i < count; i++) {
    uint32_t code = nfs4_get32(&in);
    uint32_t status = nfs4_get32(&in);
    if (!in.ok) break;
    // Counts the failed operation as well, so ops is zero only when the reply holds no results.
    r->ops++;
    if (status != NFS4_OK) {
      r->failed_op = code;
      // A server stops at the first failure, so the failed result has to be the last: with a count
      // of 3, only i = 2 may fail.
      if (i + 1 != count) {
        *why = "results after a failed operation";
        return -1;
      }
      break;
    }
    if (!get_result(&in, code, max_entries, r, why))
      return r->too_many ? -2 : -1;
  }
  if (!in.ok) return -1;
  if (in.at != in.n) {
    *why = "bytes after the reply";
    return -1;
  }
  // A failed status without any results is accepted: a server that refuses the minor version
  // answers so, having run nothing.
  if (r->status != NFS4_OK && r->failed_op == 0 && r->ops != 0) {
    *why = "a failed reply whose operations all succeeded";
    return -1;
  }
  return 0;
}

const char *nfs4_status_name(uint32_t status)
{
  static const struct {
    uint32_t status;
    const char *name;
  } names[] = {
      {1, "NFS4ERR_PERM"},
      {2, "NFS4ERR_NOENT"},
      {5, "NFS4ERR_IO"},
      {13, "NFS4ERR_ACCESS"},
      {20, "NFS4ERR_NOTDIR"},
      {22, "NFS4ERR_INVAL"},
      {63, "NFS4ERR_NAMETOOLONG"},
      {70, "NFS4ERR_STALE"},
      {10001, "NFS4ERR_BADHANDLE"},
      {10003, "NFS4ERR_BAD_COOKIE"},
      {10004, "NFS4ERR_NOTSUPP"},
      {10005, "NFS4ERR_TOOSMALL"},
      {10006, "NFS4ERR_SERVERFAULT"},
      {10008, "NFS4ERR_DELAY"},
      {10016, "NFS4ERR_WRONGSEC"},
      {10018, "NFS4ERR_RESOURCE"},
      {10019, "NFS4ERR_MOVED"},
      {10021, "NFS4ERR_MINOR_VERS_MISMATCH"},
      {10022, "NFS4ERR_STALE_CLIENTID"},
      {10036, "NFS4ERR_BADXDR"},
      {10044, "NFS4ERR_OP_ILLEGAL"},
      {10052, "NFS4ERR_BADSESSION"},
      {10063, "NFS4ERR_SEQ_MISORDERED"},
      {10071, "NFS4ERR_OP_NOT_IN_SESSION"},
  };
  // A linear search is enough for a table this short; the caller has to handle null for a status
  // outside it.
  for (const auto &e : names)
    if (e.status == status) return e.name;
  return nullptr;
}
