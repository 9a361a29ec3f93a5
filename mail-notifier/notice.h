// mailpingd: the notices of one datagram.  handle_notice finds the user's
// sessions in the cache; notify_terminal forks a child per terminal that
// writes "New mail for ..." and write_excerpt's few lines of the message.
#ifndef MAIL_NOTIFIER_NOTICE_H
#define MAIL_NOTIFIER_NOTICE_H

#include <stdio.h>
#include <utmp.h>

enum {
  NOTICE_LINES = 7,     // excerpt lines at most
  NOTICE_CHARS = 560,   // excerpt characters, counted at the start of a line
  NOTICE_LINE_MAX = 8192,
  NOTICE_NAME = 32,     // ut_user and ut_line, NUL-padded, no NUL when full
};

// Splits "user@offset" in place: ends the text at the first at sign and
// reads the offset after it with strtol's rules (leading blanks and a sign
// taken, reading stops at a non-digit, no digits give 0).  Returns 0 with
// *user the text before the at sign (possibly empty), or -1 when there is
// no at sign.
int notice_parse(char *text, const char **user, long *offset);

// One byte as the terminal gets it: its low 7 bits, OR 0x40 unless
// printable or white space in the POSIX locale.
unsigned char notice_clean(unsigned char c);

// Copies the excerpt of the message at mbox's position to out: its From:
// and Subject: header lines, then body lines, each cleaned and ended with
// eol, within NOTICE_LINES and NOTICE_CHARS; then "...more..." when the
// budget ran out or "----" at the end of the file.
void notice_copy_excerpt(FILE *mbox, FILE *out, const char *eol);

// The line end a terminal needs: "\n" when its output flags have both
// OPOST and ONLCR, else "\r\n" (also when its attributes cannot be read).
const char *notice_line_end(int fd);

// Opens a terminal for writing with the daemon's rights: nothing is
// created or truncated, it never becomes the controlling terminal, and
// only a terminal device is accepted.  Returns a blocking descriptor, or
// -1 (errno ENOTTY when path is no terminal).
int notice_open_tty(const char *path);

// One datagram, with SIGALRM blocked: every cached user-process record of
// the named user, last first, goes to the host's notify.
void handle_notice(char *text);

// The checks of one terminal of the cache, then a child that writes the
// notice and the excerpt on it.  The parent returns at once.
void notify_terminal(const struct utmp *record, long offset);

// In the child: takes on the user's identity, then writes the excerpt of
// the message at offset in the mailbox named by the user in the working
// directory.  Writes nothing when the user is unknown, the identity cannot
// be taken or the mailbox cannot be opened.
void write_excerpt(FILE *tty, const char *user, long offset, const char *eol);

#endif
