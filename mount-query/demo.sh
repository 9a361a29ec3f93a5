#!/bin/sh
# demo: exportq, a file server's mount and export lists
# demo-needs: portmapper
# Serves a small mount list and export list on loopback with the test MOUNT
# server and asks it in every mode.  The server registers with a
# portmapper, which tools/demo runs for this part alone in a network
# namespace of its own (root only), so the host's portmapper is never
# asked or changed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${BUILD:?}/mount-query
if [ "${TS_PRIVATE_NET:-}" != rpcbind ]; then
	echo "skipped: the test server registers with a portmapper, which only root can run apart from the host's (in a network namespace)"
	exit 77
fi
work=$(mktemp -d)
stub_pid=

# shellcheck disable=SC2317  # called by the trap
cleanup() {
	if [ -n "$stub_pid" ]; then
		kill "$stub_pid" 2>/dev/null && wait "$stub_pid" 2>/dev/null
	fi
	rm -rf "$work"
}
trap cleanup EXIT

"$bin/mountd_stub" "$here/demo.script" >"$work/stub.out" &
stub_pid=$!
i=0
until grep -q '^ready$' "$work/stub.out" 2>/dev/null; do
	i=$((i + 1)); [ $i -gt 100 ] && { echo "the test server did not start" >&2; exit 1; }
	sleep 0.05
done

# The program is called by its name, as a user would.
PATH="$bin:$PATH"
status=0
for args in "127.0.0.1" "-d 127.0.0.1" "-a 127.0.0.1" "-e 127.0.0.1" \
            "--all --no-headers 127.0.0.1"; do
	echo "\$ exportq $args"
	# shellcheck disable=SC2086
	exportq $args || status=1
	echo
done
echo "\$ exportq --json -e 127.0.0.1"
exportq --json -e 127.0.0.1 || status=1
echo
echo "\$ exportq 10.0.0.256    # a mistyped address is not the broadcast address"
exportq 10.0.0.256 2>&1
echo

# An NFSv4-only server: no MOUNT service, no portmapper, the exports read
# from its pseudo-root on port 2049.  It runs in a network namespace of
# its own, so that the host's port 2049 is never taken.
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
	echo "(skipped the NFSv4-only server: it needs root and unshare(1) for a network namespace of its own)"
	exit $status
fi
echo "\$ exportq -e 127.0.0.1    # an NFSv4-only server, walked from its pseudo-root"
# shellcheck disable=SC2016  # expanded by the inner shell
unshare -n sh -c '
	ip link set lo up || exit 1
	"$1/nfs4d_stub" "$2" >/dev/null & pid=$!
	i=0
	until exportq -4 --no-headers 127.0.0.1 >/dev/null 2>&1; do
		i=$((i + 1)); [ $i -gt 100 ] && { echo "the NFSv4 test server did not start" >&2; kill $pid; exit 1; }
		sleep 0.05
	done
	exportq -e 127.0.0.1; st=$?
	echo
	echo "\$ exportq -4 --json ::1"
	exportq -4 --json ::1 || st=1
	kill $pid; wait $pid 2>/dev/null
	exit $st' sh "$bin" "$here/demo-nfs4.script" || status=1
exit $status
