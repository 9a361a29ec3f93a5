#!/bin/sh
# demo: rpc.whoserv, the rusers service
# The service answers questions about the demo's own sessions: two
# pseudo-terminals with login records for them, laid over the system's login
# database in a private mount namespace.  Without root it answers about the
# system's real sessions instead.
set -u
bin="$BUILD/users-service/rpc.whoserv"
tool="$BUILD/users-service/whoserv_demo"

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
	echo "not root: no private login database; asking about this system's own sessions"
	exec "$tool" query "$bin"
fi
if ! rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then
	echo "(no portmapper answers: the standalone part will say so)"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/utmp"
# The system library opens /var/run/utmp; bind onto the file it resolves to.
target="$(readlink -f "$(dirname /var/run/utmp)")/utmp"
[ -e "$target" ] || : >"$target"
unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1" "$2" && exec "$3" stage "$4" "$1"' \
	sh "$tmp/utmp" "$target" "$tool" "$bin"
