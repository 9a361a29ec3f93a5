/*
 * Builds RPC replies and takes calls apart as plain byte strings: wire_parse_call finds where a
 * call's arguments start, wire_get32 and wire_get_string read on from that offset, and wire_reply
 * puts a header of six words before a body.
 */
#include "rpc_wire_testutil.h"

#include "stub_script_testutil.h"

uint32_t wire_get32(const std::string &b, size_t at)
{
  if (at + 4 > b.size()) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&b[at]);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

std::string wire_u32(uint32_t v)
{
  std::string s;
  stub_put_u32(&s, v);
  return s;
}

std::string wire_string(const std::string &s)
{
  std::string b;
  stub_put_string(&b, s);
  return b;
}

wire_call wire_parse_call(const std::string &b)
{
  wire_call c;
  // Six header words and two empty authenticators of 8 bytes make 40, the shortest call; the
  // second word is 0 in a call.
  if (b.size() < 40 || wire_get32(b, 4) != 0) return c;
  c.xid = wire_get32(b, 0);
  c.prog = wire_get32(b, 12);
  c.vers = wire_get32(b, 16);
  c.proc = wire_get32(b, 20);
  size_t at = 24;
  for (int k = 0; k < 2; k++) {  // credential, verifier
    uint32_t len = wire_get32(b, at + 4);
    // Contents are padded to four: 5 bytes take 8, so at moves by 16.
    at += 8 + ((len + 3) & ~3u);
  }
  c.args = at;
  c.ok = at <= b.size();
  return c;
}

std::string wire_get_string(const std::string &b, size_t *at)
{
  uint32_t len = wire_get32(b, *at);
  if (*at + 4 + len > b.size()) {
    *at = b.size();
    return "";
  }
  std::string s = b.substr(*at + 4, len);
  *at += 4 + ((len + 3) & ~3u);
  return s;
}

std::string wire_reply(uint32_t xid, uint32_t accept_stat,
                       const std::string &body)
{
  return wire_u32(xid) + wire_u32(1) + wire_u32(0) + wire_u32(0) + wire_u32(0) +
         wire_u32(accept_stat) + body;
}
