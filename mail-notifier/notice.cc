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

#include "mailpingd.h"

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

void handle_notice(char *text)
{
  const char *user;
  long offset;
  if (notice_parse(text, &user, &offset) != 0) return;
  const mailpingd_state &g = mailpingd_g;
  for (int32_t i = g.session_count - 1; i >= 0; i--) {
    const struct utmp *u = &g.session_cache[i];
    // A record of an ended session may name a terminal someone else now
    // holds: never write a former user's mail there.
    if (u->ut_type != USER_PROCESS) continue;
    if (strncmp(u->ut_user, user, NOTICE_NAME) == 0) g.host->notify(u, offset);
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

[[noreturn]] void notice_child(const char *path, const char *user, long offset)
{
  const mailpingd_state &g = mailpingd_g;
  signal(SIGALRM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  alarm(g.host->child_seconds);

  int fd = notice_open_tty(path);
  FILE *tty = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (tty == nullptr) {
    if (g.debug_mode) mailpingd_log(LOG_ERR, "fopen of tty %s failed", path);
    _exit(255);
  }
  const char *eol = notice_line_end(fd);
  fprintf(tty, "%s\aNew mail for %s@%.*s\a has arrived:%s----%s", eol, user,
          static_cast<int>(sizeof g.own_host_name), g.own_host_name, eol, eol);
  write_excerpt(tty, user, offset, eol);
  fclose(tty);
  // _exit: the daemon's stdio buffers are not the child's to flush.
  _exit(0);
}

}  // namespace

void notify_terminal(const struct utmp *record, long offset)
{
  const mailpingd_state &g = mailpingd_g;
  char line[NOTICE_NAME + 1], user[NOTICE_NAME + 1];
  copy_name(line, record->ut_line);
  copy_name(user, record->ut_user);
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s%s", g.host->dev_dir, line);

  if (strchr(line, '.') != nullptr) {
    mailpingd_log(LOG_AUTH | LOG_NOTICE, "'.' in \"%s\"", path);
    return;
  }
  struct stat st;
  // Only a terminal device whose owner allows it (owner-execute) is told.
  if (stat(path, &st) != 0 || !(st.st_mode & S_IXUSR) ||
      !S_ISCHR(st.st_mode)) {
    if (g.debug_mode)
      mailpingd_log(LOG_DEBUG, "%s: wrong mode on %s", user, path);
    return;
  }
  if (g.debug_mode)
    mailpingd_log(LOG_DEBUG, "notify %s on %s\n", user, path);
  if (g.host->fork() != 0) return;  // the parent, also when fork failed
  notice_child(path, user, offset);
}

void write_excerpt(FILE *tty, const char *user, long offset, const char *eol)
{
  struct passwd *pw = getpwnam(user);
  if (pw == nullptr) {
    mailpingd_log(LOG_AUTH | LOG_NOTICE, "%s not in passwd file", user);
    return;
  }
  // The mailbox is read with the user's rights only.
  if (setgid(pw->pw_gid) != 0 || initgroups(user, pw->pw_gid) != 0 ||
      setuid(pw->pw_uid) != 0)
    return;
  FILE *mbox = fopen(user, "r");
  if (mbox == nullptr) return;
  fseek(mbox, offset, SEEK_SET);  // a failed seek reads from the start
  notice_copy_excerpt(mbox, tty, eol);
  fclose(mbox);
}
