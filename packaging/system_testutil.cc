// The hands of check-system inside the container: terminals that take
// notices, login records, a datagram from a chosen address, and rusers
// calls.
//
//   system_testutil login USER SECONDS TEXT...
//     Makes a pseudo-terminal for USER that takes notices (owner-execute
//     bit set), writes a login record for it, prints its line ("pts/N"),
//     then prints whatever reaches the terminal until every TEXT has come
//     and one more second has passed, or SECONDS have passed.  The login
//     record is ended on exit.  Status 0 when every TEXT came.
//   system_testutil tty USER SECONDS TEXT...
//     The same terminal without a login record: no session names it, so
//     no notice may reach it.
//   system_testutil record USER LINE | unrecord LINE
//     Writes a login record of USER on LINE, or ends the one on LINE.
//   system_testutil send FROM TO PORT TEXT
//     Sends TEXT as one UDP datagram from address FROM to TO:PORT.
//   system_testutil ask PORT VERSION PROCEDURE
//     Calls rusers (version 2 or 3) on 127.0.0.1:PORT: procedure 1 prints
//     the number it answers, procedure 2 one line "USER LINE HOST" for
//     each session listed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <string>

namespace {

int fail(const char *what)
{
  fprintf(stderr, "system_testutil: %s: %s\n", what, strerror(errno));
  return 2;
}

double now_seconds()
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// False when the login-records file could not be written (errno says why).
bool write_record(const char *line, const char *user, short type)
{
  struct utmp u;
  memset(&u, 0, sizeof u);
  u.ut_type = type;
  u.ut_pid = getpid();
  strncpy(u.ut_line, line, sizeof u.ut_line);
  strncpy(u.ut_id, line + strlen(line) - (strlen(line) > 4 ? 4 : strlen(line)),
          sizeof u.ut_id);
  strncpy(u.ut_user, user, sizeof u.ut_user);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  u.ut_tv.tv_sec = static_cast<int32_t>(tv.tv_sec);
  setutent();
  bool ok = pututline(&u) != nullptr;
  endutent();
  return ok;
}

int watch(const char *user, bool record, int seconds, char **texts, int ntexts)
{
  struct passwd *pw = getpwnam(user);
  if (pw == nullptr) {
    fprintf(stderr, "system_testutil: no user %s\n", user);
    return 2;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return fail("posix_openpt");
  const char *slave_path = ptsname(master);
  if (slave_path == nullptr) return fail("ptsname");
  std::string path = slave_path;
  // Held open so that the terminal lives while nobody else has it open.
  int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) return fail(path.c_str());
  struct group *tty = getgrnam("tty");
  if (chown(path.c_str(), pw->pw_uid, tty ? tty->gr_gid : pw->pw_gid) != 0 ||
      chmod(path.c_str(), 0720) != 0)
    return fail(path.c_str());
  const char *line = path.c_str() + strlen("/dev/");
  if (record && !write_record(line, user, USER_PROCESS))
    return fail("pututline");
  printf("%s\n", line);
  fflush(stdout);

  std::string got;
  double end = now_seconds() + seconds;
  double settle = 0;
  for (;;) {
    double t = now_seconds();
    if (t >= end || (settle > 0 && t >= settle)) break;
    double until = settle > 0 && settle < end ? settle : end;
    struct pollfd p = {master, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>((until - t) * 1000) + 1);
    if (n < 0 && errno != EINTR) return fail("poll");
    if (n <= 0) continue;
    char buf[4096];
    ssize_t r = read(master, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
    if (settle == 0) {
      bool all = true;
      for (int i = 0; i < ntexts; i++)
        if (got.find(texts[i]) == std::string::npos) all = false;
      if (all) settle = now_seconds() + 1;
    }
  }
  if (record) write_record(line, "", DEAD_PROCESS);
  fwrite(got.data(), 1, got.size(), stdout);
  fflush(stdout);
  close(slave);
  close(master);
  return settle > 0 ? 0 : 1;
}

bool address(const char *text, int port, struct sockaddr_storage *a,
             socklen_t *len)
{
  memset(a, 0, sizeof *a);
  auto *in = reinterpret_cast<struct sockaddr_in *>(a);
  auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(a);
  if (inet_pton(AF_INET, text, &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *in;
    return true;
  }
  if (inet_pton(AF_INET6, text, &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *in6;
    return true;
  }
  fprintf(stderr, "system_testutil: not an address: %s\n", text);
  return false;
}

int send_datagram(const char *from, const char *to, int port, const char *text)
{
  struct sockaddr_storage src, dst;
  socklen_t src_len, dst_len;
  if (!address(from, 0, &src, &src_len) || !address(to, port, &dst, &dst_len))
    return 2;
  int s = socket(src.ss_family, SOCK_DGRAM, 0);
  if (s < 0) return fail("socket");
  if (bind(s, reinterpret_cast<struct sockaddr *>(&src), src_len) != 0)
    return fail(from);
  if (sendto(s, text, strlen(text), 0,
             reinterpret_cast<struct sockaddr *>(&dst), dst_len) < 0)
    return fail("sendto");
  close(s);
  return 0;
}

// Reads the reply's words in order; any read past its end fails the rest.
struct reply_reader {
  const unsigned char *p;
  size_t left;
  bool ok;
};

uint32_t take_word(reply_reader *r)
{
  if (!r->ok || r->left < 4) {
    r->ok = false;
    return 0;
  }
  uint32_t w;
  memcpy(&w, r->p, 4);
  r->p += 4;
  r->left -= 4;
  return ntohl(w);
}

// An XDR string or opaque of at most MAX bytes, padded to a word.
std::string take_text(reply_reader *r, uint32_t max)
{
  uint32_t len = take_word(r);
  size_t padded = (static_cast<size_t>(len) + 3) & ~static_cast<size_t>(3);
  if (!r->ok || len > max || padded > r->left) {
    r->ok = false;
    return "";
  }
  std::string text(reinterpret_cast<const char *>(r->p), len);
  r->p += padded;
  r->left -= padded;
  // Version 2's fixed fields are padded with NULs.
  return text.substr(0, text.find('\0'));
}

int ask(int port, uint32_t version, uint32_t procedure)
{
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return fail("socket");
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // xid, CALL, RPC version 2, program, version, procedure, two AUTH_NULLs
  uint32_t call[10] = {htonl(static_cast<uint32_t>(getpid())),
                       0,
                       htonl(2),
                       htonl(100002),
                       htonl(version),
                       htonl(procedure),
                       0,
                       0,
                       0,
                       0};
  if (sendto(s, call, sizeof call, 0, reinterpret_cast<struct sockaddr *>(&to),
             sizeof to) < 0)
    return fail("sendto");
  struct pollfd p = {s, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) {
    fprintf(stderr, "system_testutil: no answer from port %d\n", port);
    return 1;
  }
  static unsigned char buf[65536];
  ssize_t n = recv(s, buf, sizeof buf, 0);
  close(s);
  if (n < 0) return fail("recv");
  reply_reader r = {buf, static_cast<size_t>(n), true};
  // xid, REPLY, MSG_ACCEPTED, verifier (flavour, length 0), SUCCESS
  uint32_t head[6];
  for (uint32_t &w : head) w = take_word(&r);
  if (!r.ok || htonl(head[0]) != call[0] || head[1] != 1 || head[2] != 0 ||
      head[4] != 0 || head[5] != 0) {
    fprintf(stderr, "system_testutil: not a successful reply to our call\n");
    return 1;
  }
  uint32_t entries = take_word(&r);
  if (procedure == 1) {
    printf("%u\n", entries);
    return r.ok ? 0 : 1;
  }
  for (uint32_t i = 0; r.ok && i < entries && i < 100; i++) {
    std::string user, line, host;
    if (version == 3) {
      user = take_text(&r, 32);
      line = take_text(&r, 32);
      host = take_text(&r, 257);
      for (int k = 0; k < 3; k++) take_word(&r);  // type, time, idle
    } else {
      line = take_text(&r, 8);
      user = take_text(&r, 8);
      host = take_text(&r, 16);
      for (int k = 0; k < 2; k++) take_word(&r);  // time, idle
    }
    if (r.ok) printf("%s %s %s\n", user.c_str(), line.c_str(), host.c_str());
  }
  if (!r.ok) {
    fprintf(stderr, "system_testutil: a reply cut short or malformed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  std::string what = argc > 1 ? argv[1] : "";
  if ((what == "login" || what == "tty") && argc >= 4)
    return watch(argv[2], what == "login", atoi(argv[3]), argv + 4, argc - 4);
  if (what == "record" && argc == 4)
    return write_record(argv[3], argv[2], USER_PROCESS) ? 0 : fail("pututline");
  if (what == "unrecord" && argc == 3)
    return write_record(argv[2], "", DEAD_PROCESS) ? 0 : fail("pututline");
  if (what == "send" && argc == 6)
    return send_datagram(argv[2], argv[3], atoi(argv[4]), argv[5]);
  if (what == "ask" && argc == 5)
    return ask(atoi(argv[2]), static_cast<uint32_t>(atoi(argv[3])),
               static_cast<uint32_t>(atoi(argv[4])));
  fprintf(stderr,
          "usage: system_testutil login|tty USER SECONDS TEXT... | "
          "record USER LINE | unrecord LINE | send FROM TO PORT TEXT | "
          "ask PORT VERSION PROCEDURE\n");
  return 2;
}
