#!/bin/sh
# demo: mailpingd, new-mail notices on the user's terminal
# A message is delivered by procmail, which sends "user@offset" to the
# daemon on a loopback UDP port; the notice and the first lines of the
# message appear on the user's pseudo-terminal.  The daemon runs in a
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
