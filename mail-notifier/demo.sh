#!/bin/sh
# demo: mailpingd, new-mail notices on the user's terminal
# A message is filed into the user's Maildir by procmail, which sends
# "user@offset:path" to the daemon on a loopback UDP port; the notice and
# the first lines of the message appear on the user's login terminal and
# on a terminal window that no session names, and a window opted in for
# bells only gets two bells.  The daemon runs in a
# private mount namespace (its own utmp, spool, users and /dev/log), so
# this needs root.
set -u
stage="$BUILD/mail-notifier/mailpingd-demo"
if [ "$(id -u)" -ne 0 ]; then
	echo "skipped: the demo needs root to make a private mount namespace"
	exit 0
fi
if [ ! -x /usr/bin/procmail ]; then
	echo "skipped: needs procmail (apt-get install procmail)"
	exit 0
fi
exec "$stage"
