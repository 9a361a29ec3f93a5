// The NFSv4 COMPOUNDs of the pseudo-root walk, as XDR: the arguments we
// send (minor version 0, or 1 with a session) and the one decoder of every
// reply.  Only the operations the walk uses are known: PUTROOTFH, LOOKUP,
// GETFH, GETATTR and READDIR, and for minor version 1 SEQUENCE,
// EXCHANGE_ID, CREATE_SESSION, DESTROY_SESSION and DESTROY_CLIENTID.
//
// Wire form (XDR: 4-byte big-endian words, 8-byte hypers, opaques with
// their length and padding to 4):
//   COMPOUND args:  tag<>, minorversion, { op, op's args }<>
//   COMPOUND reply: status, tag<>, { op, op's status, its result if OK }<>
// The reply's array stops at the first operation that failed.
#ifndef MOUNT_QUERY_NFS4_XDR_H
#define MOUNT_QUERY_NFS4_XDR_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum {
  NFS4_PROGRAM = 100003,
  NFS4_VERSION = 4,
  NFS4_PROC_COMPOUND = 1,
  NFS4_PORT = 2049,

  OP_GETATTR = 9,
  OP_GETFH = 10,
  OP_LOOKUP = 15,
  OP_PUTROOTFH = 24,
  OP_READDIR = 26,
  OP_EXCHANGE_ID = 42,
  OP_CREATE_SESSION = 43,
  OP_DESTROY_SESSION = 44,
  OP_SEQUENCE = 53,
  OP_DESTROY_CLIENTID = 57,

  NF4REG = 1,
  NF4DIR = 2,

  FATTR4_TYPE = 1,
  FATTR4_FSID = 8,
  FATTR4_MOUNTED_ON_FILEID = 55,

  NFS4_OK = 0,
  NFS4ERR_ACCESS = 13,
  NFS4ERR_WRONGSEC = 10016,
  NFS4ERR_MINOR_VERS_MISMATCH = 10021,

  NFS4_FHSIZE = 128,
  NFS4_SESSIONID_SIZE = 16,
  NFS4_VERIFIER_SIZE = 8,
};

// The attributes the walk asks for; has_* tells which the server sent.
struct nfs4_attrs {
  bool has_type = false, has_fsid = false, has_mounted_on = false;
  uint32_t type = 0;
  uint64_t fsid_major = 0, fsid_minor = 0;
  uint64_t mounted_on_fileid = 0;
};

struct nfs4_entry {
  uint64_t cookie = 0;
  std::string name;  // as sent: any bytes
  nfs4_attrs attrs;
};

// One decoded COMPOUND reply: the results of the operations that ran.
struct nfs4_reply {
  uint32_t status = 0;     // the COMPOUND's status
  uint32_t failed_op = 0;  // the operation whose status that is; 0: none
  int ops = 0;             // results in the reply
  std::string fh;          // GETFH
  nfs4_attrs attrs;        // GETATTR
  bool has_readdir = false;
  std::string cookieverf;  // READDIR
  std::vector<nfs4_entry> entries;
  bool eof = false;
  uint64_t clientid = 0;  // EXCHANGE_ID
  uint32_t sequenceid = 0;
  std::string sessionid;  // CREATE_SESSION
  bool too_many = false;  // more than max_entries were sent
};

// XDR pieces, shared with the test server.
void nfs4_put32(std::string *to, uint32_t v);
void nfs4_put64(std::string *to, uint64_t v);
void nfs4_put_opaque(std::string *to, const std::string &s);  // length, pad
void nfs4_put_fixed(std::string *to, const std::string &s);   // pad only

// Reading: every read past the end clears ok and yields zeros.
struct nfs4_in {
  const unsigned char *p = nullptr;
  size_t n = 0, at = 0;
  bool ok = true;
};
uint32_t nfs4_get32(nfs4_in *in);
uint64_t nfs4_get64(nfs4_in *in);
// An opaque of at most max bytes (a longer one clears ok).
std::string nfs4_get_opaque(nfs4_in *in, size_t max);
std::string nfs4_get_fixed(nfs4_in *in, size_t len);

// A COMPOUND under construction: nfs4_begin, the operations, nfs4_end.
struct nfs4_args {
  std::string bytes;
  uint32_t count = 0;
  size_t count_at = 0;
};
void nfs4_begin(nfs4_args *a, uint32_t minor);
void nfs4_sequence(nfs4_args *a, const std::string &sessionid, uint32_t seq);
void nfs4_putrootfh(nfs4_args *a);
void nfs4_lookup(nfs4_args *a, const std::string &name);
void nfs4_getfh(nfs4_args *a);
void nfs4_getattr(nfs4_args *a);  // type and fsid
// Entries with type, fsid and mounted_on_fileid, at most maxcount bytes.
void nfs4_readdir(nfs4_args *a, uint64_t cookie, const std::string &verf,
                  uint32_t maxcount);
void nfs4_exchange_id(nfs4_args *a, const std::string &owner,
                      const std::string &verifier);
void nfs4_create_session(nfs4_args *a, uint64_t clientid, uint32_t seq);
void nfs4_destroy_session(nfs4_args *a, const std::string &sessionid);
void nfs4_destroy_clientid(nfs4_args *a, uint64_t clientid);
// The finished arguments.
const std::string &nfs4_end(nfs4_args *a);

// Decodes a COMPOUND reply of n bytes at p, taking at most max_entries
// READDIR entries.  Returns 0 with *r filled in; -2 when the reply holds
// more entries; or -1 with *why saying what was wrong (a static text): cut
// short, an operation we did not send, an attribute we cannot read, or
// bytes after the end.
int nfs4_decode_reply(const unsigned char *p, size_t n, size_t max_entries,
                      nfs4_reply *r, const char **why);

// The name of an NFSv4 status ("NFS4ERR_ACCESS"), or null for one this
// table does not hold.
const char *nfs4_status_name(uint32_t status);

#endif
