#include "wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "rusers_testutil.h"
#include "utmp_file.h"

namespace {

// Every list decoder is bounded by the protocol's 100 entries, whatever
// count the wire claims: 100 entries decode, 101 do not, and a huge count
// in a few bytes fails without asking for its memory.
TEST(RusersXdr, ListDecodersTakeAtMost100Entries)
{
  auto decodes = [](auto routine, auto obj, const std::string &wire) {
    std::string w = wire;
    XDR x;
    xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
    bool ok = routine(&x, &obj);
    xdr_free(rusers_xdrproc(routine), reinterpret_cast<char *>(&obj));
    xdr_destroy(&x);
    return ok;
  };
  auto v3 = [&](const std::string &w) {
    return decodes(xdr_session_list_v3, session_list_v3{}, w);
  };
  auto v2 = [&](const std::string &w) {
    return decodes(xdr_idle_list, idle_list{}, w);
  };
  auto login = [&](const std::string &w) {
    return decodes(xdr_login_list, login_list{}, w);
  };
  auto sessions = [](size_t n) {
    return std::vector<rt_session>(n, {std::string(8, 'l'), std::string(8, 'n'),
                                       std::string(16, 'h'), 1, 1});
  };
  // A login list is a version 2 list without the idle times.
  auto login_wire = [](size_t n) {
    std::string w;
    rt_put_u32(&w, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; i++) {
      rt_put_opaque(&w, std::string(8, 'l'));
      rt_put_opaque(&w, std::string(8, 'n'));
      rt_put_opaque(&w, std::string(16, 'h'));
      rt_put_u32(&w, 1);
    }
    return w;
  };
  std::string huge;  // 13 bytes claiming 3 billion entries
  rt_put_u32(&huge, 3000000000u);
  huge.append(9, 'x');
  struct {
    const char *name;
    std::function<bool(const std::string &)> decode;
    std::string wire;
    bool ok;
  } cases[] = {
      {"v3 100", v3, rt_wire_v3(sessions(100)), true},
      {"v3 101", v3, rt_wire_v3(sessions(101)), false},
      {"v3 huge", v3, huge, false},
      {"v2 100", v2, rt_wire_v2(sessions(100)), true},
      {"v2 101", v2, rt_wire_v2(sessions(101)), false},
      {"v2 huge", v2, huge, false},
      {"login 100", login, login_wire(100), true},
      {"login 101", login, login_wire(101), false},
      {"login huge", login, huge, false},
  };
  for (const auto &c : cases) EXPECT_EQ(c.ok, c.decode(c.wire)) << c.name;
}

// The decoders a client uses: version 2 lists are limited to 100 entries,
// and both lists decode what the server encodes.
TEST(RusersXdr, DecodersRoundTripAndLimit)
{
  // rt_session holds user, line, host: the wire has line, name, host.
  std::string w = rt_wire_v2({{std::string(8, 'n'), std::string(8, 'l'),
                               std::string(16, 'h'), -7, 3}});
  XDR x;
  xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
  idle_list l2 = {};
  ASSERT_TRUE(xdr_idle_list(&x, &l2));
  ASSERT_EQ(1u, l2.count);
  EXPECT_EQ(std::string(8, 'l'), std::string(l2.entries[0]->login.line, 8));
  EXPECT_EQ(std::string(8, 'n'), std::string(l2.entries[0]->login.name, 8));
  // The library hands back the 4 bytes without sign extension.
  EXPECT_EQ(-7, static_cast<int32_t>(l2.entries[0]->login.login_time));
  EXPECT_EQ(3u, l2.entries[0]->idle_minutes);
  xdr_free(rusers_xdrproc(xdr_idle_list), reinterpret_cast<char *>(&l2));
  xdr_destroy(&x);

  std::vector<rt_session> many(101, {std::string(8, 'l'), std::string(8, 'n'),
                                     std::string(16, 'h'), 1, 1});
  w = rt_wire_v2(many);
  xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
  idle_list big = {};
  EXPECT_FALSE(xdr_idle_list(&x, &big));
  xdr_free(rusers_xdrproc(xdr_idle_list), reinterpret_cast<char *>(&big));
  xdr_destroy(&x);

  w = rt_wire_v3({{"u", "l", std::string(257, 'h'), 1, 2}});
  xdrmem_create(&x, w.data(), static_cast<u_int>(w.size()), XDR_DECODE);
  session_list_v3 l3 = {};
  ASSERT_TRUE(xdr_session_list_v3(&x, &l3));
  ASSERT_EQ(1u, l3.count);
  EXPECT_EQ(std::string(257, 'h'), l3.entries[0].host);
  xdr_free(rusers_xdrproc(xdr_session_list_v3), reinterpret_cast<char *>(&l3));
  xdr_destroy(&x);

  // A login list (not used by any procedure) encodes like a version 2
  // list without the idle times.
  login_entry e = {};
  memcpy(e.line, "console", 7);
  e.login_time = 9;
  login_entry *ep = &e;
  login_list ll = {&ep, 1};
  std::string want;
  rt_put_u32(&want, 1);
  rt_put_opaque(&want, std::string("console\0", 8));
  rt_put_opaque(&want, std::string(8, '\0'));
  rt_put_opaque(&want, std::string(16, '\0'));
  rt_put_u32(&want, 9);
  EXPECT_EQ(want, rt_encode(xdr_login_list, &ll));
}

}  // namespace
