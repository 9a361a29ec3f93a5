#include "notice.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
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

void handle_notice(const notice_host *host, notice_state *state,
                   const struct utmp *sessions, int32_t count, char *text)
{
  const char *user;
  long offset;
  if (notice_parse(text, &user, &offset) != 0) return;
  for (int32_t i = count - 1; i >= 0; i--) {
    const struct utmp *u = &sessions[i];
    // A record of an ended session may name a terminal someone else now
    // holds: never write a former user's mail there.
    if (u->ut_type != USER_PROCESS) continue;
    if (strncmp(u->ut_user, user, NOTICE_NAME) == 0)
      host->notify(host, state, u, offset);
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
                            dev_t device, long offset)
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
  const char *eol = notice_line_end(fd);
  fprintf(tty, "%s\aNew mail for %s@%.*s\a has arrived:%s----%s", eol,
          who->name, static_cast<int>(sizeof state->host_name),
          state->host_name, eol, eol);
  write_excerpt(tty, who, offset, eol);
  fclose(tty);
  // _exit: the daemon's stdio buffers are not the child's to flush.
  _exit(0);
}

}  // namespace

void notify_terminal(const notice_host *host, notice_state *state,
                     const struct utmp *record, long offset)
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
  // Only a terminal device whose owner allows it (owner-execute) is told.
  if (stat(path, &st) != 0 || !(st.st_mode & S_IXUSR) || !S_ISCHR(st.st_mode)) {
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
  run_child(host, state, path, &who, st.st_rdev, offset);
}

void write_excerpt(FILE *tty, const notice_user *user, long offset,
                   const char *eol)
{
  // The mailbox is read with the user's rights only.
  if (setgid(user->gid) != 0 || initgroups(user->name, user->gid) != 0 ||
      setuid(user->uid) != 0)
    return;
  FILE *mbox = fopen(user->name, "r");
  if (mbox == nullptr) return;
  fseek(mbox, offset, SEEK_SET);  // a failed seek reads from the start
  notice_copy_excerpt(mbox, tty, eol);
  fclose(mbox);
}
