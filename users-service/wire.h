// The rusers protocol on the wire (program 100002; version 3, and version
// 2, "idle"): its numbers and limits, the records the replies are built
// in, and their XDR routines (RFC 1832).
#ifndef USERS_SERVICE_WIRE_H
#define USERS_SERVICE_WIRE_H

#include <rpc/rpc.h>

constexpr unsigned long RUSERSPROG = 100002;
constexpr unsigned long RUSERSVERS_IDLE = 2;
constexpr unsigned long RUSERSVERS_3 = 3;

constexpr unsigned long RUSERSPROC_NUM = 1;
constexpr unsigned long RUSERSPROC_NAMES = 2;
constexpr unsigned long RUSERSPROC_ALLNAMES = 3;

// Entries per list, for both scans and for the version 2 decoder.
constexpr unsigned RUSERS_MAXUSERS = 100;

// Text limits of a listed session, as version 3 sends them (the host's
// wire maximum is one more); the login records' fields and the logind
// reader's texts have these widths too.
constexpr unsigned RUSERS_MAXUSERLEN = 32;
constexpr unsigned RUSERS_MAXLINELEN = 32;
constexpr unsigned RUSERS_MAXHOSTLEN = 256;

// The only entry type that counts, the user-process type; version 3 sends
// it with each session.
constexpr int RUSERS_USER_PROCESS = 7;

// Version 3.
struct session_v3 {
  char *user;
  char *line;
  char *host;
  int type;
  int login_time;
  unsigned idle_minutes;
};

struct session_list_v3 {
  unsigned count;
  session_v3 *entries;
};

// Version 2: fixed-width texts held inline.  login_time is a long because
// it goes on the wire through xdr_long (4 bytes).
struct login_entry {
  char line[8];
  char name[8];
  char host[16];
  long login_time;
};

struct idle_entry {
  login_entry login;
  unsigned idle_minutes;
};

struct idle_list {
  idle_entry **entries;
  unsigned count;
};

struct login_list {
  login_entry **entries;
  unsigned count;
};

// Largest reply bodies this server sends, in bytes (for the transport).
constexpr unsigned RUSERS_V3_ENTRY_MAX = (4 + RUSERS_MAXUSERLEN) +
                                         (4 + RUSERS_MAXLINELEN) +
                                         (4 + RUSERS_MAXHOSTLEN) + 3 * 4;
constexpr unsigned RUSERS_V3_REPLY_MAX =
    4 + RUSERS_MAXUSERS * RUSERS_V3_ENTRY_MAX;
constexpr unsigned RUSERS_V2_ENTRY_SIZE = (4 + 8) + (4 + 8) + (4 + 16) + 4 + 4;
constexpr unsigned RUSERS_V2_REPLY_MAX =
    4 + RUSERS_MAXUSERS * RUSERS_V2_ENTRY_SIZE;
static_assert(RUSERS_V2_ENTRY_SIZE == 52);

// Each returns 1; returns 0 at the first element that fails.  A decoded
// list is the caller's, released with xdr_free and the same routine.
bool_t xdr_session_v3(XDR *xdrs, session_v3 *s);
bool_t xdr_session_list_v3(XDR *xdrs, session_list_v3 *list);
bool_t xdr_login_entry(XDR *xdrs, login_entry *e);
bool_t xdr_login_entry_ref(XDR *xdrs, login_entry **ep);
bool_t xdr_login_list(XDR *xdrs, login_list *list);
bool_t xdr_idle_entry(XDR *xdrs, idle_entry *e);
bool_t xdr_idle_entry_ref(XDR *xdrs, idle_entry **ep);
bool_t xdr_idle_list(XDR *xdrs, idle_list *list);

// A routine above in the library's xdrproc_t form (which takes the object
// as an untyped argument).
template <typename T>
xdrproc_t rusers_xdrproc(bool_t (*routine)(XDR *, T *))
{
  return reinterpret_cast<xdrproc_t>(routine);
}

// xdr_void takes no arguments; the library calls it like any routine.
inline xdrproc_t rusers_xdrproc(bool_t (*routine)())
{
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

#endif
