/*
 * Tries the process runner on real programs, along with the helpers for terminals, login records,
 * the log socket and /proc. Tests that need a mount namespace check for that ability first.
 * Children forked here leave by exec or _exit, so they never carry on with the remaining tests.
 */
#include "run.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include "ci.h"
#include "devlog.h"
#include "proc.h"
#include "pty.h"
#include "scratch.h"
#include "utmp_file.h"

TEST(TsRun, CapturesStatusStreamsAndInput)
{
  ts_command command;
  command.argv = {"/bin/sh", "-c", "cat; echo oops >&2; exit 3"};
  command.input = std::string(200000, 'x');  // more than a pipe holds
  ts_result r = ts_run(command);
  EXPECT_EQ(3, r.status);
  // cat writes while it is still being fed, so this passes only if feeding and draining take
  // turns; writing all the input first would block both sides.
  EXPECT_EQ(command.input, r.out);
  EXPECT_EQ("oops\n", r.err);
}

TEST(TsRun, SeparatePathAndName)
{
  ts_command command;
  command.path = "/bin/sh";
  // No name follows the script, so the shell's $0 is the argv[0] it was given.
  command.argv = {"myname", "-c", "echo $0"};
  EXPECT_EQ("myname\n", ts_run(command).out);
  EXPECT_EQ("myname\n", ts_run_program("/bin/sh", command.argv).out);
}

TEST(TsRun, EnvironmentOverrides)
{
  ts_command command;
  // "${B-unset}" prints "unset" only for a missing variable, not for an empty one.
  command.argv = {"/bin/sh", "-c", "echo \"${A-unset}${B-unset}\""};
  command.env = {{"A", "1"}};
  command.unset_env = {"B"};
  EXPECT_EQ("1unset\n", ts_run(command).out);
}

TEST(TsRun, KillsAfterTimeout)
{
  ts_command command;
  command.argv = {"/bin/sleep", "30"};
  command.timeout_ms = 200;
  ts_result r = ts_run(command);
  EXPECT_TRUE(r.timed_out);
  // SIGKILL, as sent at the deadline; the sleep would otherwise outlast it by far.
  EXPECT_EQ(9, r.signal);
}

TEST(TsPty, SlaveOutputArrivesOnMaster)
{
  ts_pty pty;
  ASSERT_EQ(0, ts_pty_open(&pty));
  ts_command command;
  command.argv = {"/bin/sh", "-c", "printf hi > \"$T\""};
  command.env = {{"T", pty.slave_name}};
  EXPECT_EQ(0, ts_run(command).status);
  // The shell has exited by now; the slave descriptor held in pty keeps its output readable.
  EXPECT_EQ("hi", ts_pty_read(pty, 200));
  ts_pty_close(&pty);
}

TEST(TsUtmp, RecordsReadBackThroughTheLibrary)
{
  ts_scratch dir("ts-utmp-");
  ASSERT_NE("", dir.path);
  std::string path = dir.path + "/utmp";
  ASSERT_EQ(0, ts_utmp_write(
                   path, {ts_utmp_record(USER_PROCESS, "alice", "pts/7",
                                         "far.example", 100),
                          ts_utmp_record(DEAD_PROCESS, "", "pts/8", "", 0)}));
  // Points the C library at the test's file, so that its own reader judges the records and the
  // host's login file is left out.
  ASSERT_EQ(0, utmpname(path.c_str()));
  setutent();
  struct utmp *u = getutent();
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(USER_PROCESS, u->ut_type);
  EXPECT_STREQ("alice", u->ut_user);
  EXPECT_STREQ("pts/7", u->ut_line);
  u = getutent();
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(DEAD_PROCESS, u->ut_type);
  // The end of the file: two records were written and no more.
  EXPECT_EQ(nullptr, getutent());
  endutent();
}

TEST(TsDevlog, ReceivesSyslogLines)
{
  ts_scratch dir("ts-log-");
  ASSERT_NE("", dir.path);
  std::string path = dir.path + "/log";
  int fd = ts_devlog_open(path);
  ASSERT_GE(fd, 0);
  int c = socket(AF_UNIX, SOCK_DGRAM, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path.c_str());
  const char msg[] = "<30>Dec 21 09:00:00 prog[12]: hello there";
  // The terminating zero is left out of the datagram.
  ASSERT_EQ(static_cast<ssize_t>(sizeof msg - 1),
            sendto(c, msg, sizeof msg - 1, 0,
                   reinterpret_cast<struct sockaddr *>(&sa), sizeof sa));
  std::vector<std::string> got = ts_devlog_read(fd, 200);
  ASSERT_EQ(1u, got.size());
  // Only the message is left, without the priority, the time and the "prog[12]: " tag.
  EXPECT_EQ("hello there", ts_devlog_text(got[0]));
  close(c);
  close(fd);
}

TEST(TsProc, FindsChildrenAndTheirState)
{
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) _exit(0);
  // Until it is reaped, the child stands as a zombie.
  std::vector<ts_proc_entry> found;
  // Up to 500 tries 2 ms apart give the child about a second to exit.
  for (int i = 0; i < 500; i++) {
    found = ts_children(getpid());
    if (!found.empty() && found[0].state == 'Z') break;
    usleep(2000);
  }
  // Counts on this process having no other child at this point.
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(kid, found[0].pid);
  EXPECT_EQ('Z', found[0].state);
  waitpid(kid, nullptr, 0);
  EXPECT_TRUE(ts_children(getpid()).empty());
}

// A process is known by its executable's identity, whatever path names it.
TEST(TsProc, KnowsTheFileAChildRuns)
{
  ts_scratch dir("ts_proc_");
  ASSERT_NE("", dir.path);
  std::string link = dir.path + "/another-name";
  ASSERT_EQ(0, symlink("/bin/sleep", link.c_str()));
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    execl("/bin/sleep", "sleep", "5", static_cast<char *>(nullptr));
    _exit(127);
  }
  // Until the exec, the child runs this test's binary.
  bool seen = false;
  for (int i = 0; i < 500 && !seen; i++, usleep(2000))
    for (const ts_proc_entry &e : ts_children(getpid()))
      seen = seen || (e.pid == kid && ts_runs_file(e, "/bin/sleep"));
  EXPECT_TRUE(seen);
  for (const ts_proc_entry &e : ts_children(getpid())) {
    // The link leads to the same device and inode as /bin/sleep, so a comparison of path texts
    // would fail here.
    EXPECT_TRUE(ts_runs_file(e, link));
    EXPECT_FALSE(ts_runs_file(e, "/bin/true"));
    EXPECT_FALSE(ts_runs_file(e, dir.path + "/no-such-file"));
  }
  // Ends the sleep early; the waitpid after it leaves no zombie for tests that count children.
  kill(kid, SIGKILL);
  waitpid(kid, nullptr, 0);
}

TEST(TsRun, NoMountPointIsMadeInTheHostsDev)
{
  TS_REQUIRE(ts_can_unshare(), "needs root to make mount namespaces");
  ts_command command;
  command.argv = {"/bin/true"};
  command.binds = {{"/dev/null", "/dev/ts-run-no-such-node"}};
  ts_result r = ts_run(command);
  // The program was never executed: the setup of its mounts ended the child.
  EXPECT_EQ(127, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("missing mount point /dev/ts-run-no-such-node"))
      << r.err;
  // Looks at the host's /dev itself, as this process never entered the new namespace.
  EXPECT_NE(0, access("/dev/ts-run-no-such-node", F_OK));
}

// Under a chroot into a plain folder, / is not a mount point; bind mounts
// still work there, and the program keeps its working directory.
TEST(TsRun, BindsWorkWhenRootIsNoMountPoint)
{
  TS_REQUIRE(geteuid() == 0 && ts_can_unshare(),
             "needs root to make mount namespaces");
  ts_scratch dir("ts_run_chroot_");
  ASSERT_NE("", dir.path);
  const std::string &root = dir.path;
  // The child's findings come back through this pipe, since a failed expectation in a forked child
  // would not be counted in the parent.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A namespace of this test's own, so that nothing below reaches the host.
    close(report[0]);
    // Messages printed on descriptor 2 now reach the parent, which shows them if the child fails.
    dup2(report[1], 2);
    auto fail = [](const char *what) {
      dprintf(2, "%s: %s\n", what, strerror(errno));
      _exit(1);
    };
    if (unshare(CLONE_NEWNS) != 0) fail("unshare");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      fail("private");
    for (const char *d : {"/usr", "/data"}) mkdir((root + d).c_str(), 0755);
    if (mount("/usr", (root + "/usr").c_str(), nullptr, MS_BIND | MS_REC,
              nullptr) != 0)
      fail("bind /usr");
    // With these links, /bin/sh and the libraries it loads are found through the bound /usr.
    for (const char *l : {"bin", "lib", "lib64", "sbin"})
      if (symlink((std::string("usr/") + l).c_str(),
                  (root + "/" + l).c_str()) != 0)
        fail(l);
    FILE *f = fopen((root + "/data/source").c_str(), "w");
    if (f == nullptr) fail("source");
    fputs("bound\n", f);
    fclose(f);
    // The working directory is set to /data so that pwd can show whether it survives the runner's
    // change of root.
    if (chroot(root.c_str()) != 0 || chdir("/data") != 0) fail("chroot");
    ts_command command;
    command.argv = {"/bin/sh", "-c", "cat /target; pwd"};
    command.binds = {{"/data/source", "/target"}};
    ts_result r = ts_run(command);
    // "bound" proves that the bind took effect, and "/data" that the directory was kept.
    if (r.status != 0 || r.out != "bound\n/data\n") {
      dprintf(2, "status %d out '%s' err '%s'\n", r.status, r.out.c_str(),
              r.err.c_str());
      _exit(1);
    }
    // The bind was private to the program's namespace: here /target is
    // the empty mount point.
    struct stat st;
    // The runner created /target as an empty file to mount on; a size other than 0 would mean that
    // the bound file shows here too.
    if (stat("/target", &st) != 0 || st.st_size != 0) {
      dprintf(2, "/target is not the empty mount point\n");
      _exit(1);
    }
    _exit(0);
  }
  // While the parent held this end, the read below could not reach end of file.
  close(report[1]);
  // The child's report ends when it does; it is killed if it takes longer
  // than its program's own time-out allows.
  std::string err;
  char buf[512];
  struct pollfd p = {report[0], POLLIN, 0};
  bool ended = false;
  // Each wait may last 20 seconds, twice the runner's default time-out, so the runner gives up
  // first.
  while (!ended && poll(&p, 1, 20000) == 1) {
    ssize_t n = read(report[0], buf, sizeof buf);
    if (n > 0) err.append(buf, static_cast<size_t>(n));
    ended = n <= 0;
  }
  close(report[0]);
  // Without the kill, the waitpid below could wait on a stuck child without end.
  if (!ended) kill(pid, SIGKILL);
  int st = 0;
  ASSERT_EQ(pid, waitpid(pid, &st, 0));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << err;
}

// The program sees an empty /run/systemd where the host has one, and the
// host gains none where it has not.
TEST(TsRun, HideLogindLeavesNoSessionsInView)
{
  ts_scratch dir("ts_run_nologind_");
  ASSERT_NE("", dir.path);
  ts_command command;
  // ls -A names whatever the folder holds, so "end" alone means that the program saw nothing
  // there.
  command.argv = {"/bin/sh", "-c", "ls -A /run/systemd 2>/dev/null; echo end"};
  bool host_has = access("/run/systemd", F_OK) == 0;
  ts_hide_logind(&command, dir.path);
  // Without the folder on the host no bind is asked for, and the run is left out.
  EXPECT_EQ(host_has ? 1u : 0u, command.binds.size());
  if (host_has) {
    TS_REQUIRE(ts_can_unshare(), "needs root to make mount namespaces");
    ts_result r = ts_run(command);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("end\n", r.out);
  }
  // The answer must be the same as before the call, whichever it was.
  EXPECT_EQ(host_has, access("/run/systemd", F_OK) == 0);
}
