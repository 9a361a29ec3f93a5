#include "mount_proto.h"

namespace {

bool_t mount_fields(XDR *xdrs, mount_entry *e)
{
  return xdr_host_name(xdrs, &e->host_name) &&
         xdr_dir_path(xdrs, &e->directory);
}

bool_t group_fields(XDR *xdrs, group_entry *e)
{
  return xdr_host_name(xdrs, &e->name);
}

bool_t export_fields(XDR *xdrs, export_entry *e)
{
  return xdr_dir_path(xdrs, &e->directory) && xdr_group_list(xdrs, &e->groups);
}

// One optional-pointer chain, walked in a loop.  On the wire each record is
// preceded by a presence flag, exactly as xdr_pointer writes it, so this
// reads and writes what a recursive xdr_pointer decoder would; but a long
// list (a busy or hostile server) cannot exhaust the stack.
template <typename T, bool_t (*fields)(XDR *, T *)>
bool_t xdr_chain(XDR *xdrs, T **head)
{
  if (xdrs->x_op == XDR_FREE) {
    T *e = *head;
    while (e != nullptr) {
      T *next = e->next;
      e->next = nullptr;
      fields(xdrs, e);
      mem_free(e, sizeof *e);
      e = next;
    }
    *head = nullptr;
    return TRUE;
  }
  T **link = head;
  for (;;) {
    bool_t more = *link != nullptr;
    if (!xdr_bool(xdrs, &more)) return FALSE;
    if (!more) {
      *link = nullptr;
      return TRUE;
    }
    if (*link == nullptr) {
      *link = static_cast<T *>(mem_alloc(sizeof(T)));
      if (*link == nullptr) return FALSE;
    }
    if (!fields(xdrs, *link)) return FALSE;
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

bool_t xdr_mount_list(XDR *xdrs, mount_entry **head)
{
  return xdr_chain<mount_entry, mount_fields>(xdrs, head);
}

bool_t xdr_mount_entry(XDR *xdrs, mount_entry *entry)
{
  return mount_fields(xdrs, entry) && xdr_mount_list(xdrs, &entry->next);
}

bool_t xdr_group_list(XDR *xdrs, group_entry **head)
{
  return xdr_chain<group_entry, group_fields>(xdrs, head);
}

bool_t xdr_group_entry(XDR *xdrs, group_entry *entry)
{
  return group_fields(xdrs, entry) && xdr_group_list(xdrs, &entry->next);
}

bool_t xdr_export_list(XDR *xdrs, export_entry **head)
{
  return xdr_chain<export_entry, export_fields>(xdrs, head);
}

bool_t xdr_export_entry(XDR *xdrs, export_entry *entry)
{
  return export_fields(xdrs, entry) && xdr_export_list(xdrs, &entry->next);
}
