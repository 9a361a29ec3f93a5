// RPC messages by hand, for test servers that answer as no real one would
// (RFC 5531: a call's header, an accepted reply).  Test code only.
#ifndef MOUNT_QUERY_RPC_WIRE_TESTUTIL_H
#define MOUNT_QUERY_RPC_WIRE_TESTUTIL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The big-endian word at b[at], or 0 past the end.
uint32_t wire_get32(const std::string &b, size_t at);

// A word, and a string with its length and padding, as XDR has them.
std::string wire_u32(uint32_t v);
std::string wire_string(const std::string &s);

// A call's header; args is where its arguments start.  ok is false for
// anything that is no call.
struct wire_call {
  uint32_t xid = 0, prog = 0, vers = 0, proc = 0;
  size_t args = 0;
  bool ok = false;
};
wire_call wire_parse_call(const std::string &b);

// The string at b[*at] (0 bytes when cut short); *at moves past it.
std::string wire_get_string(const std::string &b, size_t *at);

// An accepted reply: xid, REPLY, MSG_ACCEPTED, a null verifier, the status
// and the body.
std::string wire_reply(uint32_t xid, uint32_t accept_stat,
                       const std::string &body);

#endif
