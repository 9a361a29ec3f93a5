// A private world for the real binary: in its own mount namespace it sees a
// login file written by the test at /var/run/utmp, a mail spool at
// /var/spool/mail, a user database with the users alice and bob and their
// homes, and a /dev that holds only a /dev/log listener and the
// pseudo-terminals.  It sees no
// logind but the one a test gives it (mp_world_session): the host's is
// hidden.  Nothing is created outside the world's temporary folder.
#ifndef MAIL_NOTIFIER_WORLD_TESTUTIL_H
#define MAIL_NOTIFIER_WORLD_TESTUTIL_H

#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>
#include <utmp.h>

#include <string>
#include <utility>
#include <vector>

#include "address_testutil.h"
#include "pty.h"
#include "run.h"

// alice's and bob's ids, this test process's own (made from its process
// id), so that worlds side by side never share a user: a daemon that
// looks for a user's terminals among all pseudo-terminals finds only its
// own world's.
extern const uid_t MP_ALICE, MP_BOB;

struct mp_world {
  std::string dir;  // the temporary folder
  int devlog = -1;  // receives the syslog lines
  int sock = -1;    // the daemon's UDP socket on 127.0.0.1
  int port = 0;
  std::vector<ts_pty> ptys;
  ts_proc proc;
  bool running = false;
  bool logind = false;  // the world has a logind of its own
};

// A session as logind keeps it in its sessions folder; an empty tty is
// a session without a terminal.
struct mp_session {
  std::string id;
  uid_t uid;
  std::string user, cls, state, tty;
};

// Makes the folder, the user database, the /dev/log listener and the
// socket.  Returns 0 or -1.
int mp_world_make(mp_world *w);

// The home folder of alice or bob, owned by them (the same path inside
// the world and out).
std::string mp_world_home(const mp_world *w, uid_t uid);

// A new pseudo-terminal of the world owned by owner, with the given
// permission bits and output flags; returns its line ("pts/N"), or "" on
// failure.
std::string mp_world_pty(mp_world *w, uid_t owner, mode_t mode,
                         tcflag_t oflag_set, tcflag_t oflag_clear);
// The pair behind that line, or null.
ts_pty *mp_world_find_pty(mp_world *w, const std::string &line);
// What has arrived on the terminal of that line until quiet_ms pass
// without more, 5 seconds at most.
std::string mp_world_read(mp_world *w, const std::string &line, int quiet_ms);

int mp_world_utmp(mp_world *w, const std::vector<struct utmp> &recs);
// Gives the world a logind of its own, the first time (a /run/systemd with
// a seats folder, where sd-login then reads), and writes the session's
// file as logind does: a new file moved into place.  Returns 0 or -1.
int mp_world_session(mp_world *w, const mp_session &s);
// Removes the session's file, as logind does when it ends.
int mp_world_end_session(mp_world *w, const std::string &id);
// Writes a mailbox owned by uid, mode 0600.
int mp_world_mailbox(mp_world *w, const std::string &user,
                     const std::string &text, uid_t uid);
std::string mp_world_spool(const mp_world *w);

// A command that runs in the world: the bind mounts that make it, and the
// host's logind hidden unless the world has its own.  Every run in the
// world starts from it, so that none sees the host's sessions.
ts_command mp_world_command(const mp_world *w);

// Starts path with argv and the variables env on top of the test's own
// inside the world; the daemon's socket becomes its descriptor 0 when
// with_socket is set.
int mp_world_spawn(
    mp_world *w, const std::string &path, const std::vector<std::string> &argv,
    bool with_socket,
    const std::vector<std::pair<std::string, std::string>> &env = {});
// Sends a datagram to port on a loopback address (numeric, v4 or v6).
int mp_send(int port, const std::string &text, const char *addr = "127.0.0.1");

// The daemon's children that are still alive (zombies left out).
std::vector<pid_t> mp_world_live_children(const mp_world *w);
// Ends what mp_world_spawn started (SIGTERM, by its id) and collects it.
ts_result mp_world_stop(mp_world *w);
// The syslog texts received until quiet_ms pass without more, 5 seconds at
// most.
std::vector<std::string> mp_world_log(mp_world *w, int quiet_ms);
// Stops what runs, closes everything and removes the folder.
void mp_world_free(mp_world *w);

#endif
