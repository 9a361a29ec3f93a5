// Test code only: the straightforward recursive decoder of the mount and
// export lists, one xdr_pointer per link, which is what the looping routines
// of mount_proto must match record for record.  Safe only on inputs short
// enough for the recursion (a few thousand entries).  It has no bounds.
#ifndef MOUNT_QUERY_MOUNT_PROTO_REF_TESTUTIL_H
#define MOUNT_QUERY_MOUNT_PROTO_REF_TESTUTIL_H

#include <string>

#include "mount_proto.h"

namespace ref {

// One link of any chain: an optional pointer to a T read by entry.
template <typename T, bool_t (*entry)(XDR *, T *)>
bool_t link_r(XDR *x, T **p)
{
  return xdr_pointer(x, reinterpret_cast<char **>(p), sizeof(T),
                     mount_xdrproc(entry));
}

bool_t mount_entry_r(XDR *x, mount_entry *e);
bool_t group_entry_r(XDR *x, group_entry *e);
bool_t export_entry_r(XDR *x, export_entry *e);

inline bool_t mount_list_r(XDR *x, mount_entry **p)
{
  return link_r<mount_entry, mount_entry_r>(x, p);
}
inline bool_t group_list_r(XDR *x, group_entry **p)
{
  return link_r<group_entry, group_entry_r>(x, p);
}
inline bool_t export_list_r(XDR *x, export_entry **p)
{
  return link_r<export_entry, export_entry_r>(x, p);
}

inline bool_t mount_entry_r(XDR *x, mount_entry *e)
{
  return xdr_string(x, &e->host_name, MNTNAMLEN) &&
         xdr_string(x, &e->directory, MNTPATHLEN) && mount_list_r(x, &e->next);
}
inline bool_t group_entry_r(XDR *x, group_entry *e)
{
  return xdr_string(x, &e->name, MNTNAMLEN) && group_list_r(x, &e->next);
}
inline bool_t export_entry_r(XDR *x, export_entry *e)
{
  return xdr_string(x, &e->directory, MNTPATHLEN) &&
         group_list_r(x, &e->groups) && export_list_r(x, &e->next);
}

// The records as one text, so that two decodings compare with ==.  A null
// text (left by a failure part-way) shows as "<null>".
inline std::string text(const char *s)
{
  return s ? s : "<null>";
}

inline std::string show(const mount_entry *m)
{
  std::string s;
  for (; m; m = m->next)
    s += "[" + text(m->host_name) + "|" + text(m->directory) + "]";
  return s;
}

inline std::string show(const export_entry *e)
{
  std::string s;
  for (; e; e = e->next) {
    s += "[" + text(e->directory) + ":";
    for (const group_entry *g = e->groups; g; g = g->next)
      s += text(g->name) + ",";
    s += "]";
  }
  return s;
}

}  // namespace ref

#endif
