/*
 * Stands in for the clock, alarms, pauses, log, fork, allocation and notices of the daemon's host,
 * and supplies the file and address helpers its tests need. The fakes take their settings from
 * mp_f and record into it. The fixture builds the host first, then hands it to mailpingd_init, and
 * only then sets the last activity from the fake clock.
 */
#include "mp_fake.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "notice.h"

mp_fake mp_f;

std::ostream &operator<<(std::ostream &os, const mp_notice &n)
{
  return os << n.line << "/" << n.user << "@" << n.offset;
}

namespace {

time_t fake_now() { return mp_f.now; }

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
  if (mp_f.fail_realloc) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, n);
}

void fake_vlog(int pri, const char *format, va_list ap)
{
  // %m, as syslog has it.
  std::string f, err = strerror(errno);
  // vsnprintf sees the format with %m already replaced, so with errno ENOENT "chdir: %m" becomes
  // "chdir: No such file or directory".
  for (const char *p = format; *p; p++) {
    if (p[0] == '%' && p[1] == 'm') {
      f += err;
      p++;
    } else {
      f += *p;
    }
  }
  char buf[2048];
  vsnprintf(buf, sizeof buf, f.c_str(), ap);
  mp_f.log.push_back(std::to_string(pri) + " " + buf);
}

void fake_notify(const struct utmp *u, long offset)
{
  sigset_t now;
  // With a null set this changes nothing and only reads the current mask.
  sigprocmask(SIG_BLOCK, nullptr, &now);
  if (!sigismember(&now, SIGALRM)) mp_f.alarm_open_in_notify = true;
  // A utmp field that fills its 32 bytes has no closing NUL, so the length is bounded.
  mp_f.notices.push_back({std::string(u->ut_line, strnlen(u->ut_line, 32)),
                          std::string(u->ut_user, strnlen(u->ut_user, 32)),
                          offset});
}

pid_t fake_fork()
{
  mp_f.forks++;
  if (mp_f.fail_fork) {
    errno = EAGAIN;
    return -1;
  }
  return fork();
}

// They keep the path text alive while the host holds bare pointers to it; the next mp_fake_host
// call replaces both.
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
  h.now = fake_now;
  h.alarm = fake_alarm;
  h.sleep = fake_sleep;
  h.realloc = fake_realloc;
  h.vlog = fake_vlog;
  h.fork = fake_fork;
  h.notify = real_notify ? notify_terminal : fake_notify;
  return h;
}

void mp_fixture::SetUp()
{
  dir_ = mp_tempdir();
  ASSERT_FALSE(dir_.empty());
  host_ = mp_fake_host(dir_);
  mailpingd_init(&host_);
  mailpingd_g.last_activity = mp_f.now;
}

void mp_fixture::TearDown()
{
  mailpingd_init(&host_);
  mp_rmtree(dir_);
}

socklen_t mp_sockaddr(const char *addr, int port, struct sockaddr_storage *ss)
{
  memset(ss, 0, sizeof *ss);
  auto *in = reinterpret_cast<sockaddr_in *>(ss);
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(ss);
  if (inet_pton(AF_INET, addr, &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof *in;
  }
  if (inet_pton(AF_INET6, addr, &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof *in6;
  }
  return 0;
}

std::string mp_tempdir()
{
  // A writable array, because mkdtemp puts the chosen name over the X's.
  char dir[] = "/tmp/mailpingd-test-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  return dir;
}

void mp_rmtree(const std::string &dir)
{
  // An empty name comes from a failed mp_tempdir: SetUp then stops, but gtest still runs TearDown.
  if (dir.empty() || dir.find("/tmp/") != 0) return;
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) perror("rm");
}

int mp_write_file(const std::string &path, const std::string &data)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  size_t n = fwrite(data.data(), 1, data.size(), f);
  // fclose comes first because buffered bytes may fail to reach the disk only then.
  return fclose(f) == 0 && n == data.size() ? 0 : -1;
}

std::string mp_read_file(const std::string &path)
{
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  // An int, so that byte 0xff stays distinct from EOF.
  int c;
  while ((c = getc(f)) != EOF) s += static_cast<char>(c);
  fclose(f);
  return s;
}
