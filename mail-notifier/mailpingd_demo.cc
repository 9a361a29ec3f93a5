// The demo's stage: mailpingd in a private world (world_testutil.h) where
// alice is logged in on one pseudo-terminal and has two terminal windows
// that no session names, one opted in for the notice and one for bells
// only; procmail delivers a message into her Maildir and sends the path
// form of the notice, and what each terminal shows is printed.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "run.h"
#include "utmp_file.h"
#include "world_testutil.h"

namespace {

// Procmail reads this on standard input: the first line, "From " without a colon, is the mailbox
// envelope, and the empty line ends the headers.
const char kMessage[] =
    "From ann@far.example Mon Dec 21 09:00:00 2026\n"
    "From: Ann <ann@far.example>\n"
    "To: alice\n"
    "Subject: lunch on Friday?\n"
    "\n"
    "Hello Alice,\n"
    "shall we meet at noon, at the usual place?\n"
    "Ann\n";

// Makes terminal output readable: carriage returns, which ONLCR adds before each newline, are
// dropped, and bells are held back. They are printed only when text holds nothing else, so "\a\a"
// gives "<bell><bell> (and nothing else)", while those inside a full notice vanish.
void show(const char *what, const std::string &text)
{
  printf("%s:\n", what);
  std::string bells;
  for (char c : text)
    if (c == '\a')
      bells += "<bell>";
    else if (c != '\r')
      putchar(c);
  if (text.find_first_not_of('\a') == std::string::npos)
    printf("    %s (and nothing else)\n", bells.c_str());
}

// Returns 0 only when all three terminals showed what was expected, and -1 at the first step that
// fails. It frees nothing itself: main does that on either result.
int stage(mp_world *w)
{
  if (mp_world_make(w) != 0) return -1;
  std::string login = mp_world_pty(w, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string window = mp_world_pty(w, MP_ALICE, 0700, OPOST | ONLCR, 0);
  std::string bell = mp_world_pty(w, MP_ALICE, 0610, OPOST | ONLCR, 0);
  if (bell.empty()) return -1;
  // Only the login terminal gets a record, which leaves the other two as windows. All this stands
  // before the daemon starts, since a window opened later is told only after its next tick.
  if (mp_world_utmp(w, {ts_utmp_record(USER_PROCESS, "alice", login, "", 0)}) !=
      0)
    return -1;
  if (mp_world_spawn(w, MAILPINGD_BIN, {"mailpingd"}, true) != 0) return -1;
  printf("alice is logged in on /dev/%s (chmod u+x \"$(tty)\": the notice)\n",
         login.c_str());
  printf(
      "her terminal windows, which no session names: /dev/%s (chmod u+x: "
      "the notice), /dev/%s (chmod g+x alone: two bells)\n",
      window.c_str(), bell.c_str());

  const std::string home = mp_world_home(w, MP_ALICE);
  const std::string rc = home + "/.procmailrc";
  FILE *f = fopen(rc.c_str(), "w");
  if (f == nullptr) return -1;
  fprintf(f, "COMSAT=%d@127.0.0.1\n:0\n$HOME/Maildir/\n", w->port);
  // Closing flushes the recipe to disk before procmail reads it.
  fclose(f);
  printf(
      "procmail files a message from Ann into ~/Maildir/ and sends "
      "\"alice@0:%s/Maildir/new/<its file>\" to 127.0.0.1:%d\n",
      home.c_str(), w->port);
  ts_command command = mp_world_command(w);
  // setpriv switches to alice's ids before it runs procmail, so the delivery happens with her
  // rights.
  command.path = "/usr/bin/setpriv";
  command.argv = {"setpriv", "--reuid=" + std::to_string(MP_ALICE),
                  "--regid=" + std::to_string(MP_ALICE), "--clear-groups",
                  "/usr/bin/procmail"};
  // HOME leads procmail to the .procmailrc written above and expands $HOME in its recipe.
  command.env = {{"HOME", home}, {"LOGNAME", "alice"}};
  command.input = kMessage;
  ts_result r = ts_run(command);
  if (r.status != 0) {
    fprintf(stderr, "procmail failed: %s", r.err.c_str());
    return -1;
  }
  std::string on_login = mp_world_read(w, login, 500);
  std::string on_window = mp_world_read(w, window, 200);
  std::string on_bell = mp_world_read(w, bell, 200);
  show("the login terminal shows", on_login);
  show("the terminal window shows the same", on_window);
  show("the bell-only window gets", on_bell);
  printf("(mailpingd --sessions-only leaves the windows out)\n");
  // The match stops at "@" because the host name after it varies by machine.
  bool ok = on_login.find("New mail for alice@") != std::string::npos &&
            on_window == on_login && on_bell == "\a\a";
  return ok ? 0 : -1;
}

}  // namespace

int main()
{
  mp_world w;
  int status = stage(&w) == 0 ? 0 : 1;
  mp_world_free(&w);
  return status;
}
