#include "client.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"

namespace {

// What the library's lookups leave, read as an answer or none.
TEST(ExportqClient, AskedOf)
{
  struct {
    enum clnt_stat stat, call;
    exportq_asked asked;
  } cases[] = {
      {RPC_PROGNOTREGISTERED, RPC_SUCCESS, EXPORTQ_UNREGISTERED},
      {RPC_PMAPFAILURE, RPC_TIMEDOUT, EXPORTQ_UNANSWERED},
      {RPC_PMAPFAILURE, RPC_CANTSEND, EXPORTQ_UNANSWERED},
      {RPC_PMAPFAILURE, RPC_CANTRECV, EXPORTQ_UNANSWERED},
      {RPC_PMAPFAILURE, RPC_SYSTEMERROR, EXPORTQ_UNANSWERED},
      // Something answered on the port, but wrongly.
      {RPC_PMAPFAILURE, RPC_CANTDECODERES, EXPORTQ_ASK_FAILED},
      {RPC_PMAPFAILURE, RPC_PROGUNAVAIL, EXPORTQ_ASK_FAILED},
      {RPC_PMAPFAILURE, RPC_AUTHERROR, EXPORTQ_ASK_FAILED},
      // Failures of our own, not of the portmapper's.
      {RPC_SYSTEMERROR, RPC_SUCCESS, EXPORTQ_ASK_FAILED},
      {RPC_UNKNOWNPROTO, RPC_SUCCESS, EXPORTQ_ASK_FAILED},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.asked, exportq_asked_of(c.stat, c.call))
        << c.stat << " " << c.call;
  }
}

TEST(ExportqClient, Voice)
{
  ts_capture err;
  exportq_voice v;
  exportq_voice_make(&v, err.f, "exportq", "nfs4only");
  EXPECT_FALSE(v.visible);  // a memory stream is no terminal
  EXPECT_EQ("mount clntudp_create: RPC: Timed out\n", v.late);
  EXPECT_EQ(
      "exportq: no portmapper answered on nfs4only (an NFSv4-only server may "
      "run none)\n",
      v.unanswered);
  EXPECT_EQ(v.late + v.unanswered, v.late_unanswered);
}

}  // namespace
