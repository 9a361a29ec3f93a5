// The MOUNT protocol (program 100005, versions 1 and 3) as far as exportq
// uses it: the records of the mount list (procedure 2) and of the export
// list (procedure 5), and the XDR routines that decode them.  Both versions
// carry the two lists in the same form.
//
// Wire form (XDR units: 4-byte big-endian integers; a string is its length,
// its bytes and zero bytes up to a multiple of 4):
//   mount list:  { TRUE, host_name<255>, directory<1024> }* FALSE
//   export list: { TRUE, directory<1024>, { TRUE, name<255> }* FALSE }* FALSE
//
// Every list is a chain linked by next; a null link ends it and a null head
// is an empty list.
#ifndef MOUNT_QUERY_MOUNT_PROTO_H
#define MOUNT_QUERY_MOUNT_PROTO_H

#include <rpc/rpc.h>
#include <stddef.h>

enum {
  MOUNTPROG = 100005,
  MOUNTVERS = 1,
  MOUNTVERS3 = 3,
  MOUNTPROC_DUMP = 2,
  MOUNTPROC_EXPORT = 5,
  MNTNAMLEN = 255,   // host and group names
  MNTPATHLEN = 1024  // directories
};

// The most that one decoding of a list takes, however long the stream: the
// bytes on the wire (flags and texts with their padding) and the records
// (mount entries, exports and groups together).  A reply beyond either fails
// to decode.  Generous: a million typical mount entries are about 68 MB.
constexpr size_t MOUNT_REPLY_MAX_BYTES = size_t{256} << 20;
constexpr size_t MOUNT_REPLY_MAX_RECORDS = size_t{1} << 22;

struct mount_entry {
  char *host_name;  // the client host that holds the mount
  char *directory;  // the mounted directory on the server
  mount_entry *next;
};

struct group_entry {
  char *name;  // a group or host name allowed to mount
  group_entry *next;
};

struct export_entry {
  char *directory;      // the exported directory
  group_entry *groups;  // null: anyone may mount it
  export_entry *next;
};

// Each routine encodes, decodes or (XDR_FREE) releases its object, and
// returns 1 on success, 0 at the first part that fails: a text longer than
// its maximum, a short or truncated stream, a list beyond the bounds above,
// or an allocation failure.  Each call is one decoding with bounds of its
// own; the records and texts of a list routine's nested lists count
// against the same bounds.
//
// Decoding allocates every record and text with the RPC library's allocator
// (records zeroed, as xdr_pointer does); the caller owns the chains, also
// the part decoded before a failure, and releases them with
// xdr_free(xdr_mount_list, &head) and the like.  A record or text already
// present where decoding stores one is reused, as xdr_pointer and
// xdr_string do.
//
// The list routines walk a chain in a loop, never by recursion, so a list
// of any length that fits in memory is handled with a fixed amount of stack.
bool_t xdr_host_name(XDR *xdrs, char **name);
bool_t xdr_dir_path(XDR *xdrs, char **path);

bool_t xdr_mount_list(XDR *xdrs, mount_entry **head);
bool_t xdr_mount_entry(XDR *xdrs, mount_entry *entry);

bool_t xdr_group_list(XDR *xdrs, group_entry **head);
bool_t xdr_group_entry(XDR *xdrs, group_entry *entry);

bool_t xdr_export_list(XDR *xdrs, export_entry **head);
bool_t xdr_export_entry(XDR *xdrs, export_entry *entry);

// xdr_mount_list and xdr_export_list with bounds of the caller's choosing
// instead of MOUNT_REPLY_MAX_BYTES and MOUNT_REPLY_MAX_RECORDS.
bool_t mount_list_bounded(XDR *xdrs, mount_entry **head, size_t max_bytes,
                          size_t max_records);
bool_t export_list_bounded(XDR *xdrs, export_entry **head, size_t max_bytes,
                           size_t max_records);

// The entries of a mount list one by one as they are decoded, nothing kept:
// each(ctx, host, host_len, dir, dir_len) for every entry, its texts
// NUL-terminated and valid only during the call.  Returns 1 when the list
// was decoded whole within the bounds and every call returned 1; 0 at the
// first failure.  Decoding only.
typedef bool_t (*mount_entry_fn)(void *ctx, const char *host, u_int host_len,
                                 const char *dir, u_int dir_len);
bool_t mount_list_each(XDR *xdrs, mount_entry_fn each, void *ctx,
                       size_t max_bytes, size_t max_records);

// A routine above (or the library's) in the xdrproc_t form that clnt_call
// and xdr_free take: through void (*)(), the one type every function
// pointer casts to freely.
template <typename F>
xdrproc_t mount_xdrproc(F *proc)
{
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(proc));
}

#endif
