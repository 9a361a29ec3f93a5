#include "notice.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

void notice_log(const notice_host *host, int priority, const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  host->vlog(priority, format, ap);
  va_end(ap);
}

int notice_parse(char *text, const char **user, long *offset)
{
  char *at = strchr(text, '@');
  if (at == nullptr) return -1;
  *at = '\0';
  *user = text;
  *offset = strtol(at + 1, nullptr, 10);
  return 0;
}

unsigned char notice_clean(unsigned char c)
{
  // The program sets no locale, so these are the POSIX locale's classes.
  int low = c & 0x7f;
  if (!isprint(low) && !isspace(low)) low |= 0x40;
  return static_cast<unsigned char>(low);
}

void notice_copy_excerpt(FILE *mbox, FILE *out, const char *eol)
{
  int lines = NOTICE_LINES;
  int chars = NOTICE_CHARS;
  bool in_header = true;
  char line[NOTICE_LINE_MAX];
  while (fgets(line, sizeof line, mbox) != nullptr) {
    if (in_header) {
      if (line[0] == '\n') {
        in_header = false;
        continue;
      }
      if (line[0] == ' ' || line[0] == '\t') continue;
      if (strncasecmp(line, "From:", 5) != 0 &&
          strncasecmp(line, "Subject:", 8) != 0)
        continue;
    }
    if (lines <= 0 || chars <= 0) {
      fprintf(out, "...more...%s", eol);
      return;
    }
    for (const char *p = line; *p != '\0' && *p != '\n'; p++) {
      putc(notice_clean(static_cast<unsigned char>(*p)), out);
      chars--;
    }
    fputs(eol, out);
    lines--;
  }
  fprintf(out, "----%s", eol);
}

const char *notice_line_end(int fd)
{
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return "\r\n";
  return (t.c_oflag & OPOST) && (t.c_oflag & ONLCR) ? "\n" : "\r\n";
}

int notice_open_tty(const char *path)
{
  // Not blocking while opening: a name that leads to a FIFO must not hang.
  int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!isatty(fd)) {
    close(fd);
    errno = ENOTTY;
    return -1;
  }
  // Writes block again, so a slow terminal is waited for (the child's
  // alarm bounds it).
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

// Whether path is dir + "/" + more, dir without its trailing slashes.
// Returns the length of dir so taken, or 0.
size_t beneath(const char *dir, const char *path, size_t len)
{
  if (dir == nullptr || dir[0] != '/') return 0;
  size_t d = strlen(dir);
  while (d > 0 && dir[d - 1] == '/') d--;
  if (len <= d + 1 || memcmp(dir, path, d) != 0 || path[d] != '/') return 0;
  // The root folder: its name is the slash itself.
  return d == 0 ? 1 : d;
}

bool is_mailbox(const char *dir, const char *user, const char *path, size_t len)
{
  size_t d = beneath(dir, path, len);
  if (d == 0) return false;
  const char *name = path + d + (d == 1 ? 0 : 1);  // d == 1: the root
  size_t rest = len - static_cast<size_t>(name - path);
  size_t u = strnlen(user, NOTICE_NAME);
  return rest == u && memcmp(name, user, u) == 0;
}

}  // namespace

int notice_place(const notice_host *host, const char *user, const char *home,
                 const char *path, size_t len, bool cut, notice_mail *mail,
                 const char **reason)
{
  mail->from = NOTICE_FROM_NONE;
  mail->path[0] = '\0';
  mail->base_len = 0;
  if (len == 0 && !cut) {
    mail->from = NOTICE_FROM_SPOOL;
    return 0;
  }
  // Only whole paths are looked at: never one cut at the datagram's end,
  // at a NUL or at the length limit.
  if (cut || len > NOTICE_PATH_MAX) {
    *reason = "longer than 1023 bytes";
    return -1;
  }
  if (memchr(path, '\0', len) != nullptr) {
    *reason = "holds a NUL";
    return -1;
  }
  if (path[0] != '/') {
    *reason = "not absolute";
    return -1;
  }
  // What delivery agents send for the spool reads as the bare form does.
  if (is_mailbox(host->spool_dir, user, path, len) ||
      is_mailbox(host->spool_alias, user, path, len)) {
    mail->from = NOTICE_FROM_SPOOL;
    return 0;
  }
  const char *const dirs[] = {home, host->spool_dir, host->spool_alias};
  size_t base = 0;
  for (const char *dir : dirs)
    if ((base = beneath(dir, path, len)) > 0) break;
  if (base == 0) {
    *reason = "outside the home and spool folders";
    return -1;
  }
  memcpy(mail->path, path, len);
  mail->path[len] = '\0';
  mail->base_len = base;
  mail->from = NOTICE_FROM_FILE;
  return 0;
}

int notice_open_mail(const notice_mail *mail, int flags, uid_t uid,
                     const char **reason)
{
  *reason = "not a file";
  if (mail->from != NOTICE_FROM_FILE) return -1;
  char base[NOTICE_PATH_MAX + 1];
  memcpy(base, mail->path, mail->base_len);
  base[mail->base_len] = '\0';
  const char *rel = mail->path + mail->base_len;
  while (*rel == '/') rel++;
  int dir = open(base, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *reason = "its folder cannot be opened";
    return -1;
  }
  struct open_how how;
  memset(&how, 0, sizeof how);
  bool look = (flags & O_PATH) != 0;
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC |
                                    (look ? 0 : O_NOCTTY | O_NONBLOCK));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // A rename anywhere during the look-up makes the kernel give up with
  // EAGAIN rather than risk an escape; a few tries ride that out.
  long got;
  int tries = 0;
  do {
    got = syscall(SYS_openat2, dir, rel, &how, sizeof how);
  } while (got < 0 && errno == EAGAIN && ++tries < 8);
  int saved = errno;
  close(dir);
  if (got < 0) {
    *reason = saved == ELOOP                        ? "a link on the way"
              : saved == EXDEV                      ? "leaves its folder"
              : saved == ENOENT || saved == ENOTDIR ? "not found"
              : saved == EACCES                     ? "unreadable"
                                                    : "cannot be opened";
    return -1;
  }
  int fd = static_cast<int>(got);
  struct stat st;
  *reason = nullptr;
  if (fstat(fd, &st) != 0)
    *reason = "cannot be opened";
  else if (!S_ISREG(st.st_mode))
    *reason = "not a regular file";
  else if (st.st_uid != uid)
    *reason = "not the user's";
  else if (look && !(st.st_mode & S_IRUSR))
    *reason = "unreadable";
  if (*reason != nullptr) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

template <size_t N>
void copy_name(char (&to)[NOTICE_NAME + 1], const char (&from)[N])
{
  static_assert(N == NOTICE_NAME, "login record fields are 32 bytes");
  memcpy(to, from, NOTICE_NAME);
  to[NOTICE_NAME] = '\0';
}

// A line that a datagram or a login record can cause: a burst of each
// kind a period, then a count of those held back before the next.
void rated_log(const notice_host *host, lograte *rate, int priority,
               const char *format, ...) __attribute__((format(printf, 4, 5)));
void rated_log(const notice_host *host, lograte *rate, int priority,
               const char *format, ...)
{
  unsigned long held;
  if (!lograte_pass(rate, host->now(), NOTICE_LOG_PERIOD, NOTICE_LOG_BURST,
                    &held))
    return;
  int saved = errno;
  if (held > 0)
    notice_log(host, priority, "%lu line(s) like the next one not logged",
               held);
  errno = saved;
  va_list ap;
  va_start(ap, format);
  host->vlog(priority, format, ap);
  va_end(ap);
}

// The mail of one datagram, placed when its first terminal is found, so
// that a user with no terminal costs no look-up.  A path that is refused
// is said once, and its notices come without an excerpt.
void place_mail(const notice_host *host, notice_state *state, const char *user,
                const char *path, size_t len, bool cut, notice_mail *mail)
{
  char name[NOTICE_NAME + 1];
  snprintf(name, sizeof name, "%s", user);
  struct passwd *pw = getpwnam(name);
  if (pw == nullptr) {
    // notify_terminal says so; nothing of any file is shown.
    mail->from = NOTICE_FROM_NONE;
    return;
  }
  const char *reason = nullptr;
  if (notice_place(host, name, pw->pw_dir, path, len, cut, mail, &reason) ==
      0) {
    if (mail->from != NOTICE_FROM_FILE) return;
    // A first look with the daemon's rights, so that the reason is logged
    // here and not in each child; the child opens it again as the user.
    int fd = notice_open_mail(mail, O_PATH, pw->pw_uid, &reason);
    if (fd >= 0) {
      close(fd);
      return;
    }
    mail->from = NOTICE_FROM_NONE;
  }
  rated_log(host, &state->path_log, LOG_AUTH | LOG_NOTICE,
            "mail path of %s refused: %s", name, reason);
}

}  // namespace

void handle_notice(const notice_host *host, notice_state *state,
                   const notice_terminals *terminals, const char *data,
                   size_t n)
{
  bool cut = n > NOTICE_DATAGRAM_MAX;
  if (cut) n = NOTICE_DATAGRAM_MAX;
  char text[NOTICE_TEXT_MAX + 1];
  size_t t = n < size_t{NOTICE_TEXT_MAX} ? n : size_t{NOTICE_TEXT_MAX};
  memcpy(text, data, t);
  text[t] = '\0';
  const char *user;
  notice_mail mail;
  if (notice_parse(text, &user, &mail.offset) != 0) return;
  mail.from = NOTICE_FROM_SPOOL;
  // The path runs from the first colon after the at sign to the end of
  // the datagram, past the 99 bytes the name and the offset come from.
  size_t at = strlen(user);
  const char *colon =
      static_cast<const char *>(memchr(data + at + 1, ':', n - at - 1));
  bool placed = colon == nullptr;
  const char *path = colon != nullptr ? colon + 1 : nullptr;
  size_t path_len = colon != nullptr ? n - static_cast<size_t>(path - data) : 0;

  const char *told[NOTICE_TOLD_MAX];
  int told_count = 0;
  auto notify = [&](const struct utmp *u) {
    if (!placed) {
      place_mail(host, state, user, path, path_len, cut, &mail);
      placed = true;
    }
    host->notify(host, state, u, &mail);
  };
  for (int32_t i = terminals->session_count - 1; i >= 0; i--) {
    const struct utmp *u = &terminals->sessions[i];
    // A record of an ended session may name a terminal someone else now
    // holds: never write a former user's mail there.
    if (u->ut_type != USER_PROCESS) continue;
    if (strncmp(u->ut_user, user, NOTICE_NAME) != 0) continue;
    if (told_count < NOTICE_TOLD_MAX) told[told_count++] = u->ut_line;
    notify(u);
  }
  for (int32_t i = 0; i < terminals->window_count; i++) {
    const struct utmp *u = &terminals->windows[i];
    if (strncmp(u->ut_user, user, NOTICE_NAME) != 0) continue;
    bool named = false;
    for (int k = 0; k < told_count && !named; k++)
      named = strncmp(told[k], u->ut_line, NOTICE_NAME) == 0;
    if (!named) notify(u);
  }
}

void notice_child_ended(notice_state *state, pid_t pid)
{
  for (notice_child &c : state->children)
    if (c.pid == pid && pid > 0) {
      c.pid = 0;
      state->live--;
      return;
    }
}

namespace {

bool child_on(const notice_state *state, dev_t tty)
{
  for (const notice_child &c : state->children)
    if (c.pid != 0 && c.tty == tty) return true;
  return false;
}

void remember_child(notice_state *state, pid_t pid, dev_t tty)
{
  for (notice_child &c : state->children)
    if (c.pid == 0) {
      c.pid = pid;
      c.tty = tty;
      state->live++;
      return;
    }
}

[[noreturn]] void run_child(const notice_host *host, const notice_state *state,
                            const char *path, const notice_user *who,
                            dev_t device, bool bell_only,
                            const notice_mail *mail)
{
  signal(SIGALRM, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  alarm(host->child_seconds);

  int fd = notice_open_tty(path);
  // The terminal opened must be the one checked and still the user's: a
  // name moved to another device, or a terminal given to someone else, in
  // between gets nothing.
  struct stat st;
  if (fd >= 0 &&
      (fstat(fd, &st) != 0 || st.st_uid != who->uid || st.st_rdev != device))
    _exit(255);
  FILE *tty = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (tty == nullptr) {
    if (state->debug_mode)
      notice_log(host, LOG_ERR, "fopen of tty %s failed", path);
    _exit(255);
  }
  if (bell_only) {
    fputs("\a\a", tty);
    fclose(tty);
    _exit(0);
  }
  const char *eol = notice_line_end(fd);
  fprintf(tty, "%s\aNew mail for %s@%.*s\a has arrived:%s----%s", eol,
          who->name, static_cast<int>(sizeof state->host_name),
          state->host_name, eol, eol);
  write_excerpt(tty, who, mail, eol);
  fclose(tty);
  // _exit: the daemon's stdio buffers are not the child's to flush.
  _exit(0);
}

}  // namespace

void notify_terminal(const notice_host *host, notice_state *state,
                     const struct utmp *record, const notice_mail *mail)
{
  char line[NOTICE_NAME + 1], user[NOTICE_NAME + 1];
  copy_name(line, record->ut_line);
  copy_name(user, record->ut_user);
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s%s", host->dev_dir, line);

  if (strchr(line, '.') != nullptr) {
    rated_log(host, &state->dot_log, LOG_AUTH | LOG_NOTICE, "'.' in \"%s\"",
              path);
    return;
  }
  struct stat st;
  // Only a terminal device whose owner allows it is told: the notice with
  // owner-execute, two bells with group-execute alone.
  if (stat(path, &st) != 0 || !(st.st_mode & (S_IXUSR | S_IXGRP)) ||
      !S_ISCHR(st.st_mode)) {
    if (state->debug_mode)
      notice_log(host, LOG_DEBUG, "%s: wrong mode on %s", user, path);
    return;
  }
  struct passwd *pw = getpwnam(user);
  if (pw == nullptr) {
    rated_log(host, &state->passwd_log, LOG_AUTH | LOG_NOTICE,
              "%s not in passwd file", user);
    return;
  }
  notice_user who = {user, pw->pw_uid, pw->pw_gid};
  // One user's mail never shows on another user's terminal, also when the
  // line leads there through a link; the child checks again after its
  // open.
  if (st.st_uid != who.uid) {
    if (state->debug_mode)
      notice_log(host, LOG_DEBUG, "%s: %s is not the user's", user, path);
    return;
  }
  // A terminal that takes no output holds one child, however many
  // datagrams name it.
  if (child_on(state, st.st_rdev)) {
    if (state->debug_mode)
      notice_log(host, LOG_DEBUG, "%s: %s busy", user, path);
    return;
  }
  if (state->live >= NOTICE_CHILDREN) {
    rated_log(host, &state->busy_log, LOG_WARNING,
              "%d notices under way: %s on %s skipped", state->live, user,
              path);
    return;
  }
  if (state->debug_mode)
    notice_log(host, LOG_DEBUG, "notify %s on %s\n", user, path);
  pid_t pid = host->fork();
  if (pid < 0) return;  // that terminal skipped, nothing logged
  if (pid > 0) {
    remember_child(state, pid, st.st_rdev);
    return;
  }
  run_child(host, state, path, &who, st.st_rdev, !(st.st_mode & S_IXUSR), mail);
}

void notice_read_mail(FILE *tty, const notice_user *user,
                      const notice_mail *mail, const char *eol)
{
  FILE *in = nullptr;
  if (mail->from == NOTICE_FROM_SPOOL) {
    in = fopen(user->name, "r");
  } else if (mail->from == NOTICE_FROM_FILE) {
    const char *reason;
    int fd = notice_open_mail(mail, O_RDONLY, user->uid, &reason);
    in = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (in == nullptr && fd >= 0) close(fd);
  }
  if (in == nullptr) return;
  fseek(in, mail->offset, SEEK_SET);  // a failed seek reads from the start
  notice_copy_excerpt(in, tty, eol);
  fclose(in);
}

void write_excerpt(FILE *tty, const notice_user *user, const notice_mail *mail,
                   const char *eol)
{
  // The mail is read with the user's rights only.
  if (setgid(user->gid) != 0 || initgroups(user->name, user->gid) != 0 ||
      setuid(user->uid) != 0)
    return;
  notice_read_mail(tty, user, mail, eol);
}
