// The demo's stage: mailpingd in a private world (world_testutil.h) where alice
// is logged in on a fresh pseudo-terminal; a message is delivered to her
// mailbox by procmail, which sends the notice, and what her terminal shows
// is printed.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "run.h"
#include "utmp_file.h"
#include "world_testutil.h"

namespace {

// The first line is the mbox separator, and the blank line ends the headers.
const char kMessage[] =
    "From ann@far.example Mon Dec 21 09:00:00 2026\n"
    "From: Ann <ann@far.example>\n"
    "To: alice\n"
    "Subject: lunch on Friday?\n"
    "\n"
    "Hello Alice,\n"
    "shall we meet at noon, at the usual place?\n"
    "Ann\n";

// Returns 0 only when the terminal's text contains the notice's heading; the excerpt is not
// checked. Failures return -1 at once and leave the cleanup to main.
int stage(mp_world *w)
{
  if (mp_world_make(w) != 0) return -1;
  std::string line = mp_world_pty(w, MP_ALICE, 0700, OPOST | ONLCR, 0);
  if (line.empty()) return -1;
  if (mp_world_utmp(w, {ts_utmp_record(USER_PROCESS, "alice", line, "", 0)}) !=
      0)
    return -1;
  // The mailbox starts empty, so the size taken before delivery is 0 and the datagram reads
  // "alice@0", as printed below.
  if (mp_world_mailbox(w, "alice", "", MP_ALICE) != 0) return -1;
  if (mp_world_spawn(w, MAILPINGD_BIN, {"mailpingd"}, true) != 0) return -1;
  printf(
      "alice is logged in on /dev/%s (owner-execute set: chmod u+x "
      "\"$(tty)\")\n",
      line.c_str());

  std::string mbox = mp_world_spool(w) + "/alice";
  std::string rc = w->dir + "/procmailrc";
  FILE *f = fopen(rc.c_str(), "w");
  if (f == nullptr) return -1;
  // OFFSET is taken before the first recipe appends the message. That recipe's c flag lets
  // processing go on to the second, which sends the notice; /dev/udp is a bash redirection, hence
  // SHELL.
  fprintf(
      f,
      "SHELL=/bin/bash\nMBOX=%s\nOFFSET=`stat -c %%s $MBOX`\n"
      ":0c:\n$MBOX\n"
      ":0 i\n| cat >/dev/null; printf 'alice@%%s' $OFFSET >/dev/udp/127.0.0.1/%d\n",
      mbox.c_str(), w->port);
  // Closing flushes the buffered recipes to disk before procmail reads them.
  fclose(f);
  printf(
      "procmail delivers a message from Ann and sends \"alice@0\" to "
      "127.0.0.1:%d\n",
      w->port);
  ts_command command;
  command.argv = {"/usr/bin/procmail", "-m", rc};
  command.input = kMessage;
  ts_result r = ts_run(command);
  if (r.status != 0) {
    fprintf(stderr, "procmail failed: %s", r.err.c_str());
    return -1;
  }
  std::string shown = mp_world_read(w, line, 500);
  printf("alice's terminal shows:\n");
  // Drops the terminal's carriage returns and bells, leaving plain lines.
  for (char c : shown)
    if (c != '\r' && c != '\a') putchar(c);
  return shown.find("New mail for alice@") == std::string::npos ? -1 : 0;
}

}  // namespace

int main()
{
  mp_world w;
  int status = stage(&w) == 0 ? 0 : 1;
  // Runs after a failed stage too, whichever step it stopped at.
  mp_world_free(&w);
  return status;
}
