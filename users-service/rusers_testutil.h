// Test-only helpers for the users service: the wire formats written out by
// hand (independently of the XDR routines under test), a raw ONC RPC call
// over UDP that returns the reply's bytes, a libtirpc client with buffers
// for the largest reply, login records of user sessions, a fake logind
// session source, and a stand-in for the service manager's socket.
#ifndef USERS_SERVICE_RUSERS_TESTUTIL_H
#define USERS_SERVICE_RUSERS_TESTUTIL_H

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdint.h>
#include <utmp.h>

#include <string>
#include <utility>
#include <vector>

#include "rusers_logind.h"

// RFC 1832 units: a big-endian 4-byte integer; variable-length opaque data
// and strings as a 4-byte length, the bytes and zero padding to 4.
void rt_put_u32(std::string *wire, uint32_t v);
void rt_put_opaque(std::string *wire, const std::string &bytes);

// One session as a reply carries it.
struct rt_session {
  std::string user, line, host;
  int64_t login_time;  // sent as its low 32 bits
  uint32_t idle_minutes;
};

// The expected reply bodies.  Version 2 texts are given as the exact 8, 8
// and 16 bytes to send.
std::string rt_wire_v3(const std::vector<rt_session> &sessions);
std::string rt_wire_v2(const std::vector<rt_session> &sessions);

// Sessions as version 2 sends them: texts cut or NUL-padded to 8, 8, 16.
std::vector<rt_session> rt_as_v2(const std::vector<rt_session> &sessions);

// A reply as it came back.
struct rt_reply {
  uint32_t reply_stat = ~0u;  // 0 accepted, 1 denied
  uint32_t accept_stat =
      ~0u;  // 0 success, 2 version mismatch, 3 no procedure...
  uint32_t low = 0, high = 0;  // of a version mismatch
  std::string body;            // after accept_stat (the result)
};

// A call message (AUTH_NONE credentials and verifier) followed by args.
std::string rt_call_message(uint32_t xid, uint32_t prog, uint32_t vers,
                            uint32_t proc, const std::string &args = "");

// Parses a reply datagram to the call of the given xid.  Returns 0 or -1.
int rt_parse_reply(const std::string &datagram, uint32_t xid, rt_reply *reply);

// Sends one call (AUTH_NONE, no arguments unless args) to 127.0.0.1:port
// from a fresh socket and waits up to timeout_ms for its reply.  Returns 0
// or -1 (no reply, or a reply that does not parse).
int rt_call_raw(int port, uint32_t prog, uint32_t vers, uint32_t proc,
                rt_reply *reply, int timeout_ms = 3000,
                const std::string &args = "");

// A UDP client of program 100002 at 127.0.0.1:port with buffers for the
// largest reply.  Null on failure.
CLIENT *rt_client(int port, unsigned long vers);

// 127.0.0.1:port.
struct sockaddr_in rt_loopback(int port);

// A UDP socket bound to an ephemeral port of 127.0.0.1; its port in *port.
int rt_udp_socket(int *port);

// A login record of a user session (type 7).
struct utmp rt_user(const std::string &user, const std::string &line,
                    const std::string &host, int32_t login_time);

// Where the system library opens its default login database: the path it
// names with any symbolic links of its folder resolved (a bind mount must
// land on the real file).
std::string rt_utmp_target();

// A session as the fake sd-login gives it.  An empty text is a field the
// session lacks (-ENODATA), as sd-login reports an empty one.
struct rt_fake_session {
  std::string id;
  uid_t uid;
  std::string cls, state, tty, host;
  uint64_t start_usec;
  std::string gone;  // the call that fails with -ENXIO ("uid", "tty"...)
};

// What the fake source gives from now on: the sessions in this order, the
// password database users, and list_error (< 0) from get_sessions when set.
void rt_fake_logind(const std::vector<rt_fake_session> &sessions,
                    const std::vector<std::pair<uid_t, std::string>> &users,
                    int list_error = 0);
extern const rusers_session_source rt_fake_sessions;

// A datagram socket bound where NOTIFY_SOCKET=name points ('@': the
// abstract namespace), standing in for the service manager's.  -1 on
// failure.
int rt_notify_listen(const std::string &name);

// The built rpc.whoserv.
extern const char *const rt_whoserv_binary;

#endif
