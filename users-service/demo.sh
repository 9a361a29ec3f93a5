#!/bin/sh
# demo: rpc.whoserv, the rusers service
# The service answers questions about the demo's own sessions: two
# pseudo-terminals with login records for them, laid over the system's login
# database in a private mount namespace, with the host's logind hidden there.
# Without root it answers about the system's real sessions instead.  The
# host's files stay as they are.
# demo-needs: portmapper
# The standalone start registers with a portmapper, which tools/demo runs
# for this part alone in a network namespace of its own (root only), so
# the host's portmapper is never asked or changed.
set -u
bin="$BUILD/users-service/rpc.whoserv"
tool="$BUILD/users-service/whoserv_demo"

if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null ||
	[ "${TS_PRIVATE_NET:-}" != rpcbind ]; then
	echo "skipped: the demo's own sessions and the standalone start through a portmapper, which need root (a private login database, a network namespace)"
	echo "asking, as the super-server starts it, about this system's own sessions:"
	exec "$tool" query "$bin"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/utmp"
mkdir "$tmp/no-logind"
# The system library opens /var/run/utmp; bind onto the file it resolves to.
# A host without one gets none: in the namespace, the demo's folder stands
# in for the folder that would hold it.
target="$(readlink -f "$(dirname /var/run/utmp)")/utmp"
# shellcheck disable=SC2016 # expanded by the inner shell
unshare -m sh -c '
	mount -n --make-rprivate / || exit 1
	if [ -e "$2" ]; then
		mount -n --bind "$1/utmp" "$2"
	else
		mount -n --bind "$1" "$(dirname "$2")"
	fi || exit 1
	# The host'"'"'s logind sessions stay out of the demo'"'"'s answers.
	if [ -d /run/systemd ]; then
		mount -n --bind "$1/no-logind" /run/systemd || exit 1
	fi
	exec "$3" stage "$4" "$1/utmp"' sh "$tmp" "$target" "$tool" "$bin"
