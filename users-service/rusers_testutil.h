// Test-only helpers for the users service: the wire formats written out by
// hand (independently of the XDR routines under test), a raw ONC RPC call
// over UDP that returns the reply's bytes, a libtirpc client with buffers
// for the largest reply, login records of user sessions, the shared fake
// session world as a source of sessions, a stand-in for the service
// manager's socket, and the fixture of the units' tests (ProcTest: a
// scratch folder with a login records file, terminals, the session world,
// and the handlers' storage).
#ifndef USERS_SERVICE_RUSERS_TESTUTIL_H
#define USERS_SERVICE_RUSERS_TESTUTIL_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <paths.h>
#include <rpc/rpc.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <string>
#include <utility>
#include <vector>

#include "rusers_logind.h"
#include "rusers_proc.h"
#include "scratch.h"
#include "session_world.h"
#include "tty_idle.h"
#include "utmp_file.h"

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

// Parses a reply datagram to the call of the given xid into *reply.
// Returns 0; returns -1 when it is no reply to that call.
int rt_parse_reply(const std::string &datagram, uint32_t xid, rt_reply *reply);

// Sends one call (AUTH_NONE, no arguments unless args) to 127.0.0.1:port
// from a fresh socket and waits up to timeout_ms for its reply.  Returns 0;
// returns -1 when no reply came or it does not parse.
int rt_call_raw(int port, uint32_t prog, uint32_t vers, uint32_t proc,
                rt_reply *reply, int timeout_ms = 3000,
                const std::string &args = "");

// A UDP client of program 100002 at 127.0.0.1:port with buffers for the
// largest reply; null on failure.
CLIENT *rt_client(int port, unsigned long vers);

// 127.0.0.1:port.
struct sockaddr_in rt_loopback(int port);

// Returns a UDP socket bound to an ephemeral port of 127.0.0.1, its port
// in *port; returns -1 on failure.
int rt_udp_socket(int *port);

// A login record of a user session (type 7).
struct utmp rt_user(const std::string &user, const std::string &line,
                    const std::string &host, int32_t login_time);

// Where the system library opens its default login database: the path it
// names with any symbolic links of its folder resolved (a bind mount must
// land on the real file).
std::string rt_utmp_target();

// The session world of test-support (ts_world) as the service's source of
// sessions.
extern const rusers_session_source rt_fake_sessions;

// Returns a datagram socket bound where NOTIFY_SOCKET=name points ('@':
// the abstract namespace), standing in for the service manager's; returns
// -1 on failure.
int rt_notify_listen(const std::string &name);

// The built rpc.whoserv.
extern const char *const rt_whoserv_binary;

// The clock of ProcTest.
constexpr time_t kNow = 1700000000;
inline time_t rt_fake_clock(time_t *t)
{
  if (t != nullptr) *t = kNow;
  return kNow;
}

// Returns the tests' one storage of the handlers (several megabytes, so
// static rather than on the stack).
rusers_proc_ctx *rt_proc_storage();

// Returns obj as routine encodes it (which must succeed).
template <typename T>
std::string rt_encode(bool_t (*routine)(XDR *, T *), T *obj)
{
  std::string buf(70000, '\0');
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  EXPECT_TRUE(routine(&x, obj));
  buf.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  return buf;
}

// A scratch directory with a utmp file and a "dev" folder of terminals.
// logind runs once the test sets ts_world.running, its sessions those of
// the session world.
struct ProcTest : ::testing::Test {
  std::string dir, utmp, dev;
  rusers_env env = rusers_system_env;
  rusers_proc_ctx *ctx = rt_proc_storage();

  void SetUp() override
  {
    dir = ts_scratch_make("rusers_proc_");
    ASSERT_NE("", dir);
    utmp = dir + "/utmp";
    dev = dir + "/dev/";
    ASSERT_EQ(mkdir(dev.c_str(), 0755), 0);
    env.onepass_path = utmp.c_str();
    env.dev_dir = dev.c_str();
    env.clock = rt_fake_clock;
    env.sessions = &rt_fake_sessions;
    ts_world_reset();
    ts_world.running = false;
    ctx->scan.env = &env;
    utmpname(utmp.c_str());
  }
  void TearDown() override
  {
    utmpname(_PATH_UTMP);
    EXPECT_EQ(0, ts_scratch_remove(dir));
  }

  // A terminal under dev whose last access was idle seconds before kNow.
  void terminal(const std::string &line, long idle)
  {
    std::string path = dev + line;
    if (line.find('/') != std::string::npos)
      mkdir((dev + line.substr(0, line.find('/'))).c_str(), 0755);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0620);
    ASSERT_GE(fd, 0);
    close(fd);
    struct timespec times[2] = {{kNow - idle, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  void write(const std::vector<struct utmp> &recs)
  {
    ASSERT_EQ(ts_utmp_write(utmp, recs), 0);
  }

  int count()
  {
    return *static_cast<int *>(count_sessions(ctx, nullptr, nullptr));
  }
  std::string v3()
  {
    return rt_encode(xdr_session_list_v3, list_sessions_v3(ctx, 0));
  }
  std::string v2()
  {
    return rt_encode(xdr_idle_list, list_sessions_idle(ctx, 0));
  }
  unsigned idle(const char *line)
  {
    return terminal_idle_minutes(env.dev_dir, env.clock, line);
  }
};

#endif
