#include "mount_proto.h"

namespace {

// What one decoding of a reply may still take: wire bytes and records.  A
// reply is read from a socket as it comes, so without this a server could
// feed one endless list and take all the memory there is.
struct budget {
  size_t bytes = MOUNT_REPLY_MAX_BYTES;
  size_t records = MOUNT_REPLY_MAX_RECORDS;
};

bool_t charge(XDR *xdrs, budget *b, size_t bytes)
{
  if (xdrs->x_op != XDR_DECODE) return TRUE;
  if (bytes > b->bytes) return FALSE;
  b->bytes -= bytes;
  return TRUE;
}

// xdr_string, with the bytes charged before anything is allocated.
bool_t text(XDR *xdrs, char **cpp, u_int max, budget *b)
{
  if (xdrs->x_op != XDR_DECODE) return xdr_string(xdrs, cpp, max);
  u_int size;
  if (!xdr_u_int(xdrs, &size) || size > max) return FALSE;
  if (!charge(xdrs, b, 4 + ((static_cast<size_t>(size) + 3) & ~size_t{3})))
    return FALSE;
  char *sp = *cpp;
  bool allocated = sp == nullptr;
  if (allocated) sp = static_cast<char *>(mem_alloc(size + 1));
  if (sp == nullptr) return FALSE;
  sp[size] = '\0';
  if (!xdr_opaque(xdrs, sp, size)) {
    // As the library's xdr_string: a text it made is not left half read.
    if (allocated) mem_free(sp, size + 1);
    return FALSE;
  }
  *cpp = sp;
  return TRUE;
}

bool_t mount_fields(XDR *xdrs, mount_entry *e, budget *b)
{
  return text(xdrs, &e->host_name, MNTNAMLEN, b) &&
         text(xdrs, &e->directory, MNTPATHLEN, b);
}

bool_t group_fields(XDR *xdrs, group_entry *e, budget *b)
{
  return text(xdrs, &e->name, MNTNAMLEN, b);
}

template <typename T, bool_t (*fields)(XDR *, T *, budget *)>
bool_t xdr_chain(XDR *xdrs, T **head, budget *b);

bool_t export_fields(XDR *xdrs, export_entry *e, budget *b)
{
  return text(xdrs, &e->directory, MNTPATHLEN, b) &&
         xdr_chain<group_entry, group_fields>(xdrs, &e->groups, b);
}

// One optional-pointer chain, walked in a loop.  On the wire each record is
// preceded by a presence flag, exactly as xdr_pointer writes it, so this
// reads and writes what a recursive xdr_pointer decoder would; but a long
// list (a busy or hostile server) cannot exhaust the stack.
template <typename T, bool_t (*fields)(XDR *, T *, budget *)>
bool_t xdr_chain(XDR *xdrs, T **head, budget *b)
{
  if (xdrs->x_op == XDR_FREE) {
    T *e = *head;
    while (e != nullptr) {
      T *next = e->next;
      e->next = nullptr;
      fields(xdrs, e, b);
      mem_free(e, sizeof *e);
      e = next;
    }
    *head = nullptr;
    return TRUE;
  }
  T **link = head;
  for (;;) {
    bool_t more = *link != nullptr;
    if (!xdr_bool(xdrs, &more) || !charge(xdrs, b, 4)) return FALSE;
    if (!more) {
      *link = nullptr;
      return TRUE;
    }
    if (xdrs->x_op == XDR_DECODE) {
      if (b->records == 0) return FALSE;
      b->records--;
    }
    if (*link == nullptr) {
      *link = static_cast<T *>(mem_alloc(sizeof(T)));
      if (*link == nullptr) return FALSE;
    }
    if (!fields(xdrs, *link, b)) return FALSE;
    link = &(*link)->next;
  }
}

}  // namespace

bool_t xdr_host_name(XDR *xdrs, char **name)
{
  return xdr_string(xdrs, name, MNTNAMLEN);
}

bool_t xdr_dir_path(XDR *xdrs, char **path)
{
  return xdr_string(xdrs, path, MNTPATHLEN);
}

// Each routine called from outside is one decoding with a budget of its own.
bool_t xdr_mount_list(XDR *xdrs, mount_entry **head)
{
  budget b;
  return xdr_chain<mount_entry, mount_fields>(xdrs, head, &b);
}

bool_t xdr_mount_entry(XDR *xdrs, mount_entry *entry)
{
  budget b;
  return mount_fields(xdrs, entry, &b) &&
         xdr_chain<mount_entry, mount_fields>(xdrs, &entry->next, &b);
}

bool_t xdr_group_list(XDR *xdrs, group_entry **head)
{
  budget b;
  return xdr_chain<group_entry, group_fields>(xdrs, head, &b);
}

bool_t xdr_group_entry(XDR *xdrs, group_entry *entry)
{
  budget b;
  return group_fields(xdrs, entry, &b) &&
         xdr_chain<group_entry, group_fields>(xdrs, &entry->next, &b);
}

bool_t xdr_export_list(XDR *xdrs, export_entry **head)
{
  budget b;
  return xdr_chain<export_entry, export_fields>(xdrs, head, &b);
}

bool_t xdr_export_entry(XDR *xdrs, export_entry *entry)
{
  budget b;
  return export_fields(xdrs, entry, &b) &&
         xdr_chain<export_entry, export_fields>(xdrs, &entry->next, &b);
}

bool_t mount_list_bounded(XDR *xdrs, mount_entry **head, size_t max_bytes,
                          size_t max_records)
{
  budget b = {max_bytes, max_records};
  return xdr_chain<mount_entry, mount_fields>(xdrs, head, &b);
}

bool_t export_list_bounded(XDR *xdrs, export_entry **head, size_t max_bytes,
                           size_t max_records)
{
  budget b = {max_bytes, max_records};
  return xdr_chain<export_entry, export_fields>(xdrs, head, &b);
}

namespace {

// A text into buf (max + 1 bytes), the bytes charged first.
bool_t text_into(XDR *xdrs, char *buf, u_int max, u_int *len, budget *b)
{
  if (!xdr_u_int(xdrs, len) || *len > max) return FALSE;
  if (!charge(xdrs, b, 4 + ((static_cast<size_t>(*len) + 3) & ~size_t{3})))
    return FALSE;
  if (!xdr_opaque(xdrs, buf, *len)) return FALSE;
  buf[*len] = '\0';
  return TRUE;
}

}  // namespace

bool_t mount_list_each(XDR *xdrs, mount_entry_fn each, void *ctx,
                       size_t max_bytes, size_t max_records)
{
  if (xdrs->x_op != XDR_DECODE) return FALSE;
  budget b = {max_bytes, max_records};
  char host[MNTNAMLEN + 1], dir[MNTPATHLEN + 1];
  for (;;) {
    bool_t more;
    if (!xdr_bool(xdrs, &more) || !charge(xdrs, &b, 4)) return FALSE;
    if (!more) return TRUE;
    if (b.records == 0) return FALSE;
    b.records--;
    u_int hl, dl;
    if (!text_into(xdrs, host, MNTNAMLEN, &hl, &b) ||
        !text_into(xdrs, dir, MNTPATHLEN, &dl, &b) ||
        !each(ctx, host, hl, dir, dl))
      return FALSE;
  }
}
