// A fake host for the library's tests: a settable clock, recorded alarms,
// pauses, log lines and notices, and an allocation that can be made to
// fail.  Paths point into a temporary folder the fixture made.
#ifndef MAIL_NOTIFIER_MP_FAKE_H
#define MAIL_NOTIFIER_MP_FAKE_H

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <ostream>
#include <string>
#include <vector>

#include "mailpingd.h"

struct mp_notice {
  std::string line;
  std::string user;
  long offset;
  bool operator==(const mp_notice &o) const
  {
    return line == o.line && user == o.user && offset == o.offset;
  }
};
std::ostream &operator<<(std::ostream &os, const mp_notice &n);

struct mp_fake {
  time_t now = 1000000;
  std::vector<unsigned> alarms;
  int sleeps = 0;
  int reallocs = 0;
  bool fail_realloc = false;
  std::vector<std::string> log;  // "PRI text", %m expanded
  std::vector<mp_notice> notices;
  bool alarm_open_in_notify = false;  // SIGALRM was not blocked in a notify
  int forks = 0;
  bool fail_fork = false;
};

extern mp_fake mp_f;

// The fake host over dir: utmp at dir/utmp, the spool dir/spool, terminals
// under "/dev/".  notify records into mp_f.notices unless real is set.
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

// Fills *ss with a numeric IPv4 or IPv6 address and port; returns its
// length, or 0 when the text is no address.
socklen_t mp_sockaddr(const char *addr, int port, struct sockaddr_storage *ss);

// A temporary folder, removed with everything in it by mp_rmtree.
std::string mp_tempdir();
void mp_rmtree(const std::string &dir);

// Writes a file whole, or returns -1.
int mp_write_file(const std::string &path, const std::string &data);
std::string mp_read_file(const std::string &path);

#endif
