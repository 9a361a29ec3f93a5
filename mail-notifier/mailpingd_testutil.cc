/*
 * Swaps chosen calls of the real system host for fakes, so that daemon code under test runs
 * without real alarms or pauses. The fakes record into the shared mp_f, which mp_fake_host clears
 * first. The fixture builds a host over a scratch folder and passes it to mailpingd_init.
 */
#include "mailpingd_testutil.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include "scratch.h"

mp_fake mp_f;

namespace {

unsigned fake_alarm(unsigned s)
{
  mp_f.alarms.push_back(s);
  return 0;
}

unsigned fake_sleep(unsigned)
{
  mp_f.sleeps++;
  return 0;
}

void *fake_realloc(void *p, size_t n)
{
  mp_f.reallocs++;
  // As with a real failed realloc, p is neither freed nor moved, so the caller still owns it.
  if (mp_f.fail_realloc) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, n);
}

int fake_notify(int, const char *state)
{
  mp_f.told.push_back(state);
  return mp_f.notify_status;
}

// These own the bytes behind the host's path pointers, so a second mp_fake_host call invalidates
// the paths of an earlier host.
std::string keep_utmp, keep_spool;

}  // namespace

mailpingd_host mp_fake_host(const std::string &dir, bool real_notify)
{
  mp_f = mp_fake();
  keep_utmp = dir + "/utmp";
  keep_spool = dir + "/spool";
  mailpingd_host h = mailpingd_system_host();
  h.sock_fd = -1;
  h.utmp_path = keep_utmp.c_str();
  h.spool_dir = keep_spool.c_str();
  h.notify_socket = nullptr;
  h.debug_mode = 0;  // whatever the build: a test turns it on itself
  h.alarm = fake_alarm;
  h.sleep = fake_sleep;
  h.realloc = fake_realloc;
  h.notify = fake_notify;
  h.windows = false;  // the host's own terminals stay out of the tests
  h.logind = lt_source;
  lt_world_reset();
  ts_world.running = false;
  h.notice = nt_fake_host(real_notify);
  h.notice.spool_dir = keep_spool.c_str();
  return h;
}

void mp_fixture::SetUp()
{
  dir_ = ts_scratch_make("mailpingd-test-");
  ASSERT_FALSE(dir_.empty());
  host_ = mp_fake_host(dir_);
  mailpingd_init(&host_);
  // Set after mp_fake_host, which resets nt_f, so idle time counts from the fake clock.
  mailpingd_g.last_activity = nt_f.now;
}

void mp_fixture::TearDown()
{
  mailpingd_init(&host_);
  EXPECT_EQ(0, ts_scratch_remove(dir_));
}

bool mp_readable(int fd, int timeout_ms)
{
  struct pollfd p = {fd, POLLIN, 0};
  // A timeout (0), a poll error (-1) or a hang-up without POLLIN all give false.
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}
