/*
 * Builds a small private system in a scratch folder and runs a program inside it, with bind mounts
 * laying the folder's run, spool, dev and account files over the real paths. mp_world_make comes
 * first; terminals, sessions and mailboxes are then added to the same mp_world, and mp_world_spawn
 * starts the program. Datagrams go in through mp_send, and the effects are read back from the pty
 * masters and the log socket. mp_world_free stops the program and removes the folder.
 */
#include "world_testutil.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "devlog.h"
#include "proc.h"
#include "scratch.h"
#include "utmp_file.h"

// Two ids per process, so test processes with different pids never share a user: pid 1234 gives
// 102468 and 102469, pid 1235 starts at 102470.
const uid_t MP_ALICE = 100000 + 2 * static_cast<uid_t>(getpid());
const uid_t MP_BOB = MP_ALICE + 1;

namespace {

int write_text(const std::string &path, const std::string &data)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  size_t n = fwrite(data.data(), 1, data.size(), f);
  // fclose is checked because buffered bytes may reach the file only then; it stands first so that
  // a short write still closes the file.
  return fclose(f) == 0 && n == data.size() ? 0 : -1;
}

}  // namespace

// Returns -1 at the first step that fails and leaves what was made so far in place. Giving the
// homes to other users needs root's rights.
int mp_world_make(mp_world *w)
{
  w->dir = ts_scratch_make("mailpingd-world-");
  if (w->dir.empty()) return -1;
  // The users' children walk into the spool: the folder must be open.
  if (chmod(w->dir.c_str(), 0755) != 0) return -1;
  // mkdir makes one level at a time, so "/dev" must come before "/dev/pts".
  for (const char *sub :
       {"/run", "/spool", "/dev", "/dev/pts", "/pts", "/no-logind", "/home"})
    if (mkdir((w->dir + sub).c_str(), 0755) != 0) return -1;
  for (uid_t uid : {MP_ALICE, MP_BOB})
    if (mkdir(mp_world_home(w, uid).c_str(), 0755) != 0 ||
        chown(mp_world_home(w, uid).c_str(), uid, uid) != 0)
      return -1;
  const std::string alice = std::to_string(MP_ALICE),
                    bob = std::to_string(MP_BOB);
  // Of the two users only alice is in the mail group, so group access can be told apart from
  // ownership.
  if (write_text(w->dir + "/passwd",
                 "root:x:0:0:root:/root:/bin/sh\nalice:x:" + alice + ":" +
                     alice + ":Alice:" + mp_world_home(w, MP_ALICE) +
                     ":/bin/sh\nbob:x:" + bob + ":" + bob +
                     ":Bob:" + mp_world_home(w, MP_BOB) + ":/bin/sh\n") != 0 ||
      write_text(w->dir + "/group", "root:x:0:\nalice:x:" + alice +
                                        ":\nbob:x:" + bob +
                                        ":\nmail:x:8:alice\n") != 0)
    return -1;
  w->devlog = ts_devlog_open(w->dir + "/dev/log");
  if (w->devlog < 0) return -1;
  w->sock = socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back; worlds
  // running side by side do not collide.
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (w->sock < 0 ||
      bind(w->sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(w->sock, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return -1;
  w->port = ntohs(a.sin_port);
  return 0;
}

std::string mp_world_home(const mp_world *w, uid_t uid)
{
  // Any uid other than MP_ALICE gets bob's home.
  return w->dir + (uid == MP_ALICE ? "/home/alice" : "/home/bob");
}

// Returns the terminal's name as a utmp line has it, "pts/7" for "/dev/pts/7", or an empty string
// on failure.
std::string mp_world_pty(mp_world *w, uid_t owner, mode_t mode,
                         tcflag_t oflag_set, tcflag_t oflag_clear)
{
  ts_pty p;
  if (ts_pty_open(&p) != 0) return "";
  struct termios t;
  // A group of -1 leaves the terminal's group as it was.
  if (fchown(p.slave, owner, static_cast<gid_t>(-1)) != 0 ||
      fchmod(p.slave, mode) != 0 || tcgetattr(p.slave, &t) != 0) {
    ts_pty_close(&p);
    return "";
  }
  // Clearing comes last, so a flag given in both sets ends up off.
  t.c_oflag = (t.c_oflag | oflag_set) & ~oflag_clear;
  if (tcsetattr(p.slave, TCSANOW, &t) != 0) return "";
  w->ptys.push_back(p);
  return p.slave_name.substr(strlen("/dev/"));
}

ts_pty *mp_world_find_pty(mp_world *w, const std::string &line)
{
  for (ts_pty &p : w->ptys)
    if (p.slave_name == "/dev/" + line) return &p;
  return nullptr;
}

namespace {

double now_ms()
{
  // The monotonic clock keeps the time limit right when the system's date is changed.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 +
         static_cast<double>(ts.tv_nsec) / 1e6;
}

// Reads fd until quiet_ms pass without more, within 5 seconds; read_one
// takes one piece and returns false at the end.
template <typename F>
void read_until_quiet(int fd, int quiet_ms, F read_one)
{
  const double until = now_ms() + 5000;
  while (now_ms() < until) {
    struct pollfd p = {fd, POLLIN, 0};
    // Each piece read starts the quiet time afresh. The limit is tested only before a poll, so
    // with quiet_ms at 200 a wait begun at 4990 ms can end at 5190.
    if (poll(&p, 1, quiet_ms) <= 0 || !(p.revents & POLLIN)) return;
    if (!read_one()) return;
  }
}

}  // namespace

std::string mp_world_read(mp_world *w, const std::string &line, int quiet_ms)
{
  ts_pty *p = mp_world_find_pty(w, line);
  // A marker instead of an empty string, so that a mistyped line does not pass for a silent
  // terminal.
  if (p == nullptr) return "<no such terminal>";
  std::string got;
  read_until_quiet(p->master, quiet_ms, [&] {
    char buf[4096];
    ssize_t n = read(p->master, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
    return true;
  });
  return got;
}

int mp_world_utmp(mp_world *w, const std::vector<struct utmp> &recs)
{
  return ts_utmp_write(w->dir + "/run/utmp", recs);
}

int mp_world_session(mp_world *w, const mp_session &s)
{
  const std::string root = w->dir + "/run/systemd";
  // The first session makes the folders and sets logind, which mp_world_command reads when it is
  // called: add a session before the spawn if the program is to find logind.
  if (!w->logind) {
    for (const char *sub : {"", "/seats", "/sessions"})
      if (mkdir((root + sub).c_str(), 0755) != 0) return -1;
    w->logind = true;
  }
  // The fields logind writes that sd-login reads, in its key=value form.
  std::string text =
      "# This is private data. Do not parse.\nUID=" + std::to_string(s.uid) +
      "\nUSER=" + s.user + "\nACTIVE=1\nSTATE=" + s.state +
      "\nREMOTE=0\nTYPE=tty\nCLASS=" + s.cls + "\n";
  if (!s.tty.empty()) text += "TTY=" + s.tty + "\n";
  const std::string path = root + "/sessions/" + s.id;
  // The record is written under a draft name and renamed, so a reader finds the old record or the
  // whole new one, never half. Calling again with the same id replaces the session, for example
  // with a new state.
  const std::string draft = root + "/sessions/.#" + s.id;
  if (write_text(draft, text) != 0) return -1;
  return rename(draft.c_str(), path.c_str());
}

int mp_world_end_session(mp_world *w, const std::string &id)
{
  // The logind flag stays set, so a world whose last session ended still has logind, only without
  // sessions.
  return unlink((w->dir + "/run/systemd/sessions/" + id).c_str());
}

std::string mp_world_spool(const mp_world *w)
{
  return w->dir + "/spool";
}

int mp_world_mailbox(mp_world *w, const std::string &user,
                     const std::string &text, uid_t uid)
{
  std::string path = mp_world_spool(w) + "/" + user;
  if (write_text(path, text) != 0) return -1;
  if (chown(path.c_str(), uid, uid) != 0) return -1;
  // The mode is set outright because the one fopen gives depends on the umask.
  return chmod(path.c_str(), 0600);
}

namespace {

// The bind mounts that make the world.
std::vector<ts_bind> mp_world_binds(const mp_world *w)
{
  // The world's /dev hides the real terminals: their file system is kept
  // aside in the world's folder first and brought back into it after.
  return {
      {w->dir + "/run", "/run"},  // /var/run leads there
      {w->dir + "/spool", "/var/spool/mail"},
      {w->dir + "/passwd", "/etc/passwd"},
      {w->dir + "/group", "/etc/group"},
      {"/dev/pts", w->dir + "/pts"},
      {w->dir + "/dev", "/dev"},
      {w->dir + "/pts", "/dev/pts"},
  };
}

}  // namespace

ts_command mp_world_command(const mp_world *w)
{
  ts_command command;
  command.binds = mp_world_binds(w);
  if (!w->logind) ts_hide_logind(&command, w->dir + "/no-logind");
  return command;
}

int mp_world_spawn(mp_world *w, const std::string &path,
                   const std::vector<std::string> &argv, bool with_socket,
                   const std::vector<std::pair<std::string, std::string>> &env)
{
  ts_command command = mp_world_command(w);
  command.path = path;
  command.argv = argv;
  command.env = env;
  // The daemon hears of a service manager only when the test says so.
  bool manager = false;
  for (const auto &v : env) manager = manager || v.first == "NOTIFY_SOCKET";
  if (!manager) command.unset_env = {"NOTIFY_SOCKET"};
  command.stdin_fd = with_socket ? w->sock : -1;
  // running is set only after a successful spawn, so mp_world_stop never signals a pid that was
  // not started.
  if (ts_spawn(command, &w->proc) != 0) return -1;
  w->running = true;
  return 0;
}

int mp_send(int port, const std::string &text, const char *addr)
{
  struct sockaddr_storage ss;
  socklen_t len = mp_sockaddr(addr, port, &ss);
  if (len == 0) return -1;
  // A new socket for each call, of the family mp_sockaddr chose for the address.
  int s = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  ssize_t n = sendto(s, text.data(), text.size(), 0,
                     reinterpret_cast<sockaddr *>(&ss), len);
  close(s);
  return n == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

std::vector<pid_t> mp_world_live_children(const mp_world *w)
{
  std::vector<pid_t> live;
  if (!w->running) return live;
  for (const ts_proc_entry &e : ts_children(w->proc.pid))
    if (e.state != 'Z') live.push_back(e.pid);
  return live;
}

ts_result mp_world_stop(mp_world *w)
{
  if (!w->running) return ts_result();
  kill(w->proc.pid, SIGTERM);
  // Cleared so that a second stop, such as the one in mp_world_free, returns an empty result and
  // does not signal a pid that may belong to another process by then.
  w->running = false;
  return ts_finish(&w->proc, 5000);
}

std::vector<std::string> mp_world_log(mp_world *w, int quiet_ms)
{
  std::vector<std::string> texts;
  read_until_quiet(w->devlog, quiet_ms, [&] {
    char buf[8192];
    ssize_t n = recv(w->devlog, buf, sizeof buf, 0);
    // Unlike in mp_world_read, a length of 0 does not end the reading: it is taken as an empty
    // message.
    if (n < 0) return false;
    texts.push_back(ts_devlog_text(std::string(buf, static_cast<size_t>(n))));
    return true;
  });
  return texts;
}

void mp_world_free(mp_world *w)
{
  // The program is stopped before its terminals and sockets are closed and its folder is removed.
  mp_world_stop(w);
  for (ts_pty &p : w->ptys) ts_pty_close(&p);
  w->ptys.clear();
  if (w->devlog >= 0) close(w->devlog);
  if (w->sock >= 0) close(w->sock);
  // With both at -1, a second call does not close descriptors that may have been reused.
  w->devlog = w->sock = -1;
  if (ts_scratch_remove(w->dir) != 0) perror(w->dir.c_str());
}
