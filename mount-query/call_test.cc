#include "call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "stub_script_testutil.h"

namespace {

// A client of the test's: each call takes the next answer of the script and
// is written down as "PROC/VERS".
struct answer {
  enum clnt_stat st;
  rpcvers_t low, high;  // of a version mismatch
};

// make() points cl_ops and cl_private back into this object, so it must stay in place afterwards:
// a copy's client would still work on the first object.
struct fake {
  CLIENT client;
  CLIENT::clnt_ops ops;
  std::vector<answer> script;
  size_t next = 0;
  u_long vers = MOUNTVERS;
  struct rpc_err err;
  std::string reply;  // the results of a successful call, as sent
  std::string calls;
  long timeout_ms = -1;  // of the last call
};

fake *of(CLIENT *c)
{
  return static_cast<fake *>(c->cl_private);
}

enum clnt_stat fake_call(CLIENT *c, rpcproc_t proc, xdrproc_t, void *,
                         xdrproc_t result, void *res, struct timeval t)
{
  fake *f = of(c);
  f->calls += std::to_string(proc) + "/" + std::to_string(f->vers) + " ";
  // Whole milliseconds, the rest cut off: 59 s and 999900 us give 59999.
  f->timeout_ms = t.tv_sec * 1000L + t.tv_usec / 1000;
  // A call beyond the end of the script times out, so a loop that asks too often still ends, and
  // the extra call shows in calls.
  answer a = f->next < f->script.size() ? f->script[f->next++]
                                        : answer{RPC_TIMEDOUT, 0, 0};
  f->err = rpc_err();
  f->err.re_status = a.st;
  f->err.re_vers.low = a.low;
  f->err.re_vers.high = a.high;
  if (a.st == RPC_SUCCESS) {
    XDR x;
    xdrmem_create(&x, f->reply.data(), static_cast<u_int>(f->reply.size()),
                  XDR_DECODE);
    // A reply that does not decode turns the scripted success into a failure, as a real transport
    // would report it.
    if (!result(&x, res)) f->err.re_status = RPC_CANTDECODERES;
  }
  return f->err.re_status;
}

void fake_geterr(CLIENT *c, struct rpc_err *e)
{
  *e = of(c)->err;
}

// Answers just the two requests that the fallback makes. A version set here is the one that
// fake_call writes down next, which is how "2/1 " becomes "2/1 2/3 ".
bool_t fake_control(CLIENT *c, u_int what, void *arg)
{
  u_long *v = static_cast<u_long *>(arg);
  if (what == CLGET_VERS)
    *v = of(c)->vers;
  else if (what == CLSET_VERS)
    of(c)->vers = *v;
  else
    return FALSE;
  return TRUE;
}

void make(fake *f, std::vector<answer> script)
{
  f->ops = CLIENT::clnt_ops();
  f->ops.cl_call = fake_call;
  f->ops.cl_geterr = fake_geterr;
  f->ops.cl_control = fake_control;
  f->client = CLIENT();
  f->client.cl_ops = &f->ops;
  f->client.cl_private = f;
  f->script = std::move(script);
}

TEST(ExportqCall, VersionFallbackAndFailures)
{
  const answer ok = {RPC_SUCCESS, 0, 0};
  struct {
    const char *name;
    bool exports;
    std::vector<answer> script;
    int result;
    std::string calls, err;
  } cases[] = {
      {"version 1 answers", false, {ok}, 0, "2/1 ", ""},
      {"version 1 refused, 3 admitted",
       false,
       {{RPC_PROGVERSMISMATCH, 3, 3}, ok},
       0,
       "2/1 2/3 ",
       ""},
      {"a range with 3 in it",
       true,
       {{RPC_PROGVERSMISMATCH, 2, 4}, ok},
       0,
       "5/1 5/3 ",
       ""},
      {"no version 3 admitted",
       false,
       {{RPC_PROGVERSMISMATCH, 2, 2}},
       -1,
       "2/1 ",
       "rpc mount dump: RPC: Program/version mismatch; low version = 2, high "
       "version = 2\n"},
      // Version 3 refused too: asked once, never round again.
      {"version 3 refused as well",
       true,
       {{RPC_PROGVERSMISMATCH, 3, 3}, {RPC_PROGVERSMISMATCH, 3, 3}},
       -1,
       "5/1 5/3 ",
       "rpc mount export: RPC: Program/version mismatch; low version = 3, "
       "high version = 3\n"},
      {"time-out",
       true,
       {{RPC_TIMEDOUT, 0, 0}},
       -1,
       "5/1 ",
       "rpc mount export: RPC: Timed out\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fake f;
    make(&f, c.script);
    stub_put_u32(&f.reply, 1);
    stub_put_string(&f.reply, c.exports ? "/e" : "h");
    if (c.exports) stub_put_u32(&f.reply, 0);  // no groups
    if (!c.exports) stub_put_string(&f.reply, "/d");
    stub_put_u32(&f.reply, 0);
    exportq_client client;
    client.client = &f.client;
    watchdog w;
    ASSERT_EQ(0, watchdog_start(&w, -1, 60000, ""));
    ts_capture err;
    int r;
    std::string got;
    if (c.exports) {
      export_entry *head = nullptr;
      r = exportq_fetch_exports(&client, &w, &head, err.f);
      if (head != nullptr) got = head->directory;
      xdr_free(mount_xdrproc(xdr_export_list), reinterpret_cast<char *>(&head));
    } else {
      exportq_collect lines;
      exportq_collect_init(&lines, EXPORTQ_LINE_PAIR, &exportq_system_host);
      r = exportq_fetch_mount_lines(&client, &w, &lines, err.f);
      if (lines.n > 0) got = lines.lines[0];
      exportq_collect_release(&lines);
    }
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(c.result == 0 ? (c.exports ? "/e" : "h:/d") : "", got);
    EXPECT_EQ(c.calls, f.calls);
    EXPECT_EQ(c.err, err.text());
    EXPECT_FALSE(w.running) << "the watch goes on after the call";
    // The call's time-out is what is left of the watch's.
    EXPECT_LE(f.timeout_ms, 60000);
    EXPECT_GT(f.timeout_ms, 50000);
    watchdog_stop(&w);
  }
}

}  // namespace
