#include "wire.h"

bool_t xdr_session_v3(XDR *xdrs, session_v3 *s)
{
  return xdr_string(xdrs, &s->user, RUSERS_MAXUSERLEN) &&
         xdr_string(xdrs, &s->line, RUSERS_MAXLINELEN) &&
         xdr_string(xdrs, &s->host, RUSERS_MAXHOSTLEN + 1) &&
         xdr_int(xdrs, &s->type) && xdr_int(xdrs, &s->login_time) &&
         xdr_u_int(xdrs, &s->idle_minutes);
}

// Bounded by what the protocol allows, so that a decoder never asks for
// more than 100 entries whatever count the wire claims.
bool_t xdr_session_list_v3(XDR *xdrs, session_list_v3 *list)
{
  return xdr_array(xdrs, reinterpret_cast<char **>(&list->entries),
                   &list->count, RUSERS_MAXUSERS, sizeof(session_v3),
                   rusers_xdrproc(xdr_session_v3));
}

bool_t xdr_login_entry(XDR *xdrs, login_entry *e)
{
  // The texts are inline: there is nothing to free.
  if (xdrs->x_op != XDR_FREE) {
    struct {
      char *text;
      u_int width;
    } fields[] = {{e->line, sizeof e->line},
                  {e->name, sizeof e->name},
                  {e->host, sizeof e->host}};
    for (auto &f : fields) {
      char *p = f.text;
      u_int len = f.width;
      if (!xdr_bytes(xdrs, &p, &len, f.width)) return 0;
    }
  }
  return xdr_long(xdrs, &e->login_time);
}

bool_t xdr_login_entry_ref(XDR *xdrs, login_entry **ep)
{
  return xdr_reference(xdrs, reinterpret_cast<char **>(ep), sizeof(login_entry),
                       rusers_xdrproc(xdr_login_entry));
}

bool_t xdr_login_list(XDR *xdrs, login_list *list)
{
  return xdr_array(xdrs, reinterpret_cast<char **>(&list->entries),
                   &list->count, RUSERS_MAXUSERS, sizeof(login_entry *),
                   rusers_xdrproc(xdr_login_entry_ref));
}

bool_t xdr_idle_entry(XDR *xdrs, idle_entry *e)
{
  return xdr_login_entry(xdrs, &e->login) && xdr_u_int(xdrs, &e->idle_minutes);
}

bool_t xdr_idle_entry_ref(XDR *xdrs, idle_entry **ep)
{
  return xdr_reference(xdrs, reinterpret_cast<char **>(ep), sizeof(idle_entry),
                       rusers_xdrproc(xdr_idle_entry));
}

bool_t xdr_idle_list(XDR *xdrs, idle_list *list)
{
  return xdr_array(xdrs, reinterpret_cast<char **>(&list->entries),
                   &list->count, RUSERS_MAXUSERS, sizeof(idle_entry *),
                   rusers_xdrproc(xdr_idle_entry_ref));
}
