// The real binary as the super-server starts it: a UDP socket on
// descriptor 0, in a private world (mp_world.h) of login records, spool,
// users, /dev/log and pseudo-terminals.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ci.h"
#include "mp_world.h"
#include "proc.h"
#include "rows.h"
#include "utmp_file.h"

namespace {

const char kBin[] = MAILPINGD_BIN;

std::string host_name()
{
  char name[65] = {};
  gethostname(name, 64);
  return name;
}

std::string notice(const std::string &user, const char *eol)
{
  return std::string(eol) + "\aNew mail for " + user + "@" + host_name() +
         "\a has arrived:" + eol + "----" + eol;
}

bool has(const std::vector<std::string> &v, const std::string &s)
{
  return std::find(v.begin(), v.end(), s) != v.end();
}

const char kMailbox[] =
    "From zed Mon Dec 21 08:00:00 2026\nFrom: zed\nSubject: old\n\nold body\n\n"
    "From ann@far.example Mon Dec 21 09:00:00 2026\n"
    "Received: from far.example\nFrom: Ann <ann@far.example>\n"
    "To: alice\nSubject: lunch \x1b[2J\n\nAt noon?\n\xe9t\xe9\n";

class MailpingdE2E : public ::testing::Test {
 protected:
  void SetUp() override
  {
    TS_REQUIRE(geteuid() == 0 && ts_can_unshare(),
               "needs root to make mount namespaces");
    ASSERT_EQ(0, mp_world_make(&w_));
  }
  void TearDown() override { mp_world_free(&w_); }
  mp_world w_;
};

TEST(MailpingdRows, DescriptorZeroMustBeASocket)
{
  ts_check_row(kBin, "mailpingd",
               {"stdin is a pipe", {}, "", 1, "",
                "mailpingd: getsockname: Socket operation on non-socket.\n"});
}

TEST_F(MailpingdE2E, MissingSpoolIsFatal)
{
  ASSERT_EQ(0, mkdir((w_.dir + "/nospool").c_str(), 0755));
  ts_command command;
  command.path = kBin;
  command.argv = {"mailpingd"};
  command.stdin_fd = w_.sock;
  command.binds = mp_world_binds(&w_);
  command.binds.push_back({w_.dir + "/nospool", "/var/spool"});
  ts_result r = ts_run(command);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(std::vector<std::string>{"chdir: /var/spool/mail: No such file or "
                                     "directory"},
            mp_world_log(&w_, 200));
}

TEST_F(MailpingdE2E, NoticesOnEveryPermittedTerminalOfTheUser)
{
  std::string nl = mp_world_pty(&w_, 0720, OPOST | ONLCR, 0);
  std::string crnl = mp_world_pty(&w_, 0720, OPOST, ONLCR);
  std::string raw = mp_world_pty(&w_, 0720, ONLCR, OPOST);
  std::string denied = mp_world_pty(&w_, 0620, OPOST | ONLCR, 0);
  std::string bobs = mp_world_pty(&w_, 0720, OPOST | ONLCR, 0);
  std::string ended = mp_world_pty(&w_, 0720, OPOST | ONLCR, 0);
  ASSERT_FALSE(ended.empty());
  // A regular file in the world's /dev, with the owner-execute bit.
  std::string notatty = w_.dir + "/dev/notatty";
  int fd = open(notatty.c_str(), O_WRONLY | O_CREAT, 0700);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(5, write(fd, "keep\n", 5));
  close(fd);
  ASSERT_EQ(0, mp_world_utmp(&w_, {
      ts_utmp_record(USER_PROCESS, "alice", nl, "", 100),
      ts_utmp_record(USER_PROCESS, "alice", crnl, "", 100),
      ts_utmp_record(USER_PROCESS, "alice", raw, "", 100),
      ts_utmp_record(USER_PROCESS, "alice", denied, "", 100),
      ts_utmp_record(USER_PROCESS, "bob", bobs, "", 100),
      ts_utmp_record(DEAD_PROCESS, "alice", ended, "", 100),
      ts_utmp_record(USER_PROCESS, "alice", "../etc/shadow", "", 100),
      ts_utmp_record(USER_PROCESS, "alice", "notatty", "", 100),
  }));
  ASSERT_EQ(0, mp_world_mailbox(&w_, "alice", kMailbox, MP_ALICE));
  long offset = strstr(kMailbox, "From ann") - kMailbox;
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));
  ASSERT_EQ(0, mp_send(w_.port, ""));  // ignored, no pause
  ASSERT_EQ(0, mp_send(w_.port, "no at sign"));
  ASSERT_EQ(0, mp_send(w_.port, "alice@" + std::to_string(offset)));

  // Every terminal shows "\r\n" line ends: where the terminal adds the
  // carriage return itself the daemon writes "\n" alone.
  const std::string want =
      notice("alice", "\r\n") +
      "From: Ann <ann@far.example>\r\nSubject: lunch [[2J\r\n"
      "At noon?\r\niti\r\n----\r\n";
  for (const std::string &line : {nl, crnl, raw}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(want, mp_world_read(&w_, line, 300));
  }
  for (const std::string &line : {denied, bobs, ended}) {
    SCOPED_TRACE(line);
    EXPECT_EQ("", mp_world_read(&w_, line, 50));
  }
  std::vector<std::string> log = mp_world_log(&w_, 100);
  EXPECT_TRUE(has(log, "'.' in \"/dev/../etc/shadow\"")) << ::testing::PrintToString(log);
  FILE *f = fopen(notatty.c_str(), "r");
  char buf[16] = {};
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(5u, fread(buf, 1, sizeof buf, f));
  fclose(f);
  EXPECT_STREQ("keep\n", buf);

  ts_result r = mp_world_stop(&w_);
  EXPECT_EQ(SIGTERM, r.signal);
  EXPECT_EQ("", r.err);
}

TEST_F(MailpingdE2E, NoticeAloneWhenTheExcerptCannotBeRead)
{
  std::string a = mp_world_pty(&w_, 0700, OPOST | ONLCR, 0);
  std::string c = mp_world_pty(&w_, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(0, mp_world_utmp(&w_, {
      ts_utmp_record(USER_PROCESS, "alice", a, "", 100),
      ts_utmp_record(USER_PROCESS, "carol", c, "", 100)}));
  // Root's file under alice's name: alice may not read it.
  ASSERT_EQ(0, mp_world_mailbox(&w_, "alice", kMailbox, 0));
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));
  ASSERT_EQ(0, mp_send(w_.port, "alice@0"));
  ASSERT_EQ(0, mp_send(w_.port, "carol@0"));
  EXPECT_EQ(notice("alice", "\r\n"), mp_world_read(&w_, a, 300));
  EXPECT_EQ(notice("carol", "\r\n"), mp_world_read(&w_, c, 100));
  EXPECT_TRUE(has(mp_world_log(&w_, 100), "carol not in passwd file"));
  ts_result r = mp_world_stop(&w_);
  EXPECT_EQ("", r.err);
}

TEST_F(MailpingdE2E, MailDeliveredByProcmailIsAnnounced)
{
  TS_REQUIRE(access("/usr/bin/procmail", X_OK) == 0,
             "needs procmail (Debian package procmail)");
  std::string t = mp_world_pty(&w_, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(0, mp_world_utmp(&w_, {ts_utmp_record(USER_PROCESS, "alice", t, "", 100)}));
  ASSERT_EQ(0, mp_world_mailbox(&w_, "alice", kMailbox, MP_ALICE));
  std::string mbox = mp_world_spool(&w_) + "/alice";
  // The delivery agent's part: note where the new message will begin,
  // deliver it under the mailbox lock, then send "user@offset".
  std::string rc = w_.dir + "/procmailrc";
  FILE *f = fopen(rc.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fprintf(f,
          "SHELL=/bin/bash\n"
          "LOGFILE=%s/procmail.log\n"
          "MBOX=%s\n"
          "OFFSET=`stat -c %%s $MBOX`\n"
          ":0c:\n$MBOX\n"
          ":0 i\n| cat >/dev/null; printf 'alice@%%s' $OFFSET >/dev/udp/127.0.0.1/%d\n",
          w_.dir.c_str(), mbox.c_str(), w_.port);
  fclose(f);
  ASSERT_EQ(0, mp_world_spawn(&w_, kBin, {"mailpingd"}, true));

  ts_command command;
  command.argv = {"/usr/bin/procmail", "-m", rc};
  command.input =
      "From bob@near.example Mon Dec 21 10:00:00 2026\n"
      "From: Bob <bob@near.example>\nSubject: the report\nTo: alice\n\n"
      "Here it is.\n";
  ts_result r = ts_run(command);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(notice("alice", "\r\n") +
                "From: Bob <bob@near.example>\r\nSubject: the report\r\n"
                "Here it is.\r\n\r\n----\r\n",  // procmail ends it with a blank line
            mp_world_read(&w_, t, 300));
}

// Ids of the processes whose command is mailpingd among pid's children.
std::vector<pid_t> mailpingd_children(pid_t pid)
{
  std::vector<pid_t> found;
  for (const ts_proc_entry &e : ts_children(pid)) {
    pid_t kid = e.pid;
    FILE *f = fopen(("/proc/" + std::to_string(kid) + "/comm").c_str(), "r");
    if (f == nullptr) continue;
    char buf[64] = {};
    if (fgets(buf, sizeof buf, f) != nullptr && strcmp(buf, "mailpingd\n") == 0)
      found.push_back(kid);
    fclose(f);
  }
  return found;
}

bool port_taken(int port)
{
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool taken = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 &&
               errno == EADDRINUSE;
  close(s);
  return taken;
}

TEST_F(MailpingdE2E, StartedByTheSuperServer)
{
  TS_REQUIRE(access("/usr/sbin/inetd", X_OK) == 0,
             "needs inetd (Debian package openbsd-inetd)");
  std::string t = mp_world_pty(&w_, 0700, OPOST | ONLCR, 0);
  ASSERT_EQ(0, mp_world_utmp(&w_, {ts_utmp_record(USER_PROCESS, "bob", t, "", 100)}));
  ASSERT_EQ(0, mp_world_mailbox(&w_, "bob", "From: x\n\nhello bob\n", MP_BOB));
  // The super-server binds the port itself: free the world's.
  int port = w_.port;
  close(w_.sock);
  w_.sock = -1;
  std::string conf = w_.dir + "/inetd.conf";
  FILE *f = fopen(conf.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fprintf(f, "127.0.0.1:%d dgram udp wait root %s mailpingd\n", port, kBin);
  fclose(f);
  ASSERT_EQ(0, mp_world_spawn(&w_, "/usr/sbin/inetd", {"inetd", "-i", conf}, false));
  for (int i = 0; i < 200 && !port_taken(port); i++) usleep(10000);
  ASSERT_TRUE(port_taken(port));

  ASSERT_EQ(0, mp_send(port, "bob@0"));
  EXPECT_EQ(notice("bob", "\r\n") + "From: x\r\nhello bob\r\n----\r\n",
            mp_world_read(&w_, t, 300));
  // One daemon serves the next datagram too.
  std::vector<pid_t> daemons = mailpingd_children(w_.proc.pid);
  ASSERT_EQ(1u, daemons.size());
  ASSERT_EQ(0, mp_send(port, "bob@0"));
  EXPECT_EQ(notice("bob", "\r\n") + "From: x\r\nhello bob\r\n----\r\n",
            mp_world_read(&w_, t, 300));
  EXPECT_EQ(daemons, mailpingd_children(w_.proc.pid));

  kill(daemons[0], SIGTERM);
  ts_result r = mp_world_stop(&w_);
  EXPECT_FALSE(r.timed_out);
}

// The one test in real time: the daemon leaves by itself two minutes after
// start when no datagram comes.
TEST(MailpingdSlow, ExitsAfterTwoIdleMinutes)
{
  TS_REQUIRE(geteuid() == 0 && ts_can_unshare(),
             "needs root to make mount namespaces");
  mp_world w;
  ASSERT_EQ(0, mp_world_make(&w));
  ASSERT_EQ(0, mp_world_utmp(&w, {}));
  // Timed by the wall clock, as the daemon counts: a step of that clock
  // (a machine resumed from a snapshot) then moves both alike.
  struct timespec t0, t1;
  clock_gettime(CLOCK_REALTIME, &t0);
  ts_command command;
  command.path = kBin;
  command.argv = {"mailpingd"};
  command.stdin_fd = w.sock;
  command.binds = mp_world_binds(&w);
  command.timeout_ms = 150000;
  ts_result r = ts_run(command);
  clock_gettime(CLOCK_REALTIME, &t1);
  double s = static_cast<double>(t1.tv_sec - t0.tv_sec) +
             static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
  EXPECT_EQ(0, r.status);
  EXPECT_FALSE(r.timed_out);
  EXPECT_GE(s, 119.5);
  EXPECT_LE(s, 136.0);
  mp_world_free(&w);
}

}  // namespace
