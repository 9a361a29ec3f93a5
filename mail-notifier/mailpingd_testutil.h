// A fake host for the daemon's tests: the notices' fake (notice_testutil.h)
// for the clock, the log, fork and the notices, and recorded alarms,
// pauses and an allocation that can be made to fail.  Paths point into a
// temporary folder the fixture made.
#ifndef MAIL_NOTIFIER_MAILPINGD_TESTUTIL_H
#define MAIL_NOTIFIER_MAILPINGD_TESTUTIL_H

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "address_testutil.h"
#include "logind_testutil.h"
#include "mailpingd.h"
#include "notice_testutil.h"

struct mp_fake {
  std::vector<unsigned> alarms;
  int sleeps = 0;
  int reallocs = 0;
  bool fail_realloc = false;
  std::vector<std::string> told;  // what the daemon told the manager
  int notify_status = 0;          // what the fake sd_notify returns
};

extern mp_fake mp_f;

// The fake host over dir: utmp at dir/utmp, the spool dir/spool, terminals
// under "/dev/" and no windows of them, no debug lines, a service manager
// that records into
// mp_f.told, and logind from the session world (logind_testutil.h), which
// does not run until a test says so.  notify records into nt_f.notices
// unless real is set.  Resets mp_f, nt_f and ts_world.
mailpingd_host mp_fake_host(const std::string &dir, bool real_notify = false);

// A test with the fake host over a temporary folder, the process-wide
// values reset before and after.
class mp_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir_;
  mailpingd_host host_;
};

// Whether fd has something to read within timeout_ms.
bool mp_readable(int fd, int timeout_ms);

#endif
