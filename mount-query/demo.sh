#!/bin/sh
# demo: exportq, a file server's mount and export lists
# Serves a small mount list and export list on loopback with the test MOUNT
# server and asks it in every mode.  Needs a portmapper: one is started only
# when none answers and we are root, and only that one is ended.
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${BUILD:?}/mount-query
work=$(mktemp -d)
rpcbind_pid= stub_pid=

cleanup() {
	[ -n "$stub_pid" ] && kill "$stub_pid" 2>/dev/null && wait "$stub_pid" 2>/dev/null
	[ -n "$rpcbind_pid" ] && kill "$rpcbind_pid" 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT

answers() { rpcinfo -p 127.0.0.1 >/dev/null 2>&1; }
if ! answers; then
	if [ "$(id -u)" -ne 0 ]; then
		echo "no portmapper answers on loopback, and only root may start one" >&2
		exit 1
	fi
	mkdir -p /run/rpcbind
	rpcbind -f -w </dev/null >/dev/null 2>&1 &
	rpcbind_pid=$!
	i=0
	until answers; do
		i=$((i + 1)); [ $i -gt 100 ] && { echo "rpcbind did not start" >&2; exit 1; }
		sleep 0.05
	done
fi

"$bin/mountd_stub" "$here/demo.script" >"$work/stub.out" &
stub_pid=$!
i=0
until grep -q '^ready$' "$work/stub.out" 2>/dev/null; do
	i=$((i + 1)); [ $i -gt 100 ] && { echo "the test server did not start" >&2; exit 1; }
	sleep 0.05
done

status=0
for args in "127.0.0.1" "-d 127.0.0.1" "-a 127.0.0.1" "-e 127.0.0.1" \
            "--all --no-headers 127.0.0.1"; do
	echo "\$ exportq $args"
	# shellcheck disable=SC2086
	"$bin/exportq" $args || status=1
	echo
done
echo "\$ exportq 10.0.0.256    # a mistyped address is not the broadcast address"
(cd "$bin" && ./exportq 10.0.0.256 2>&1)
exit $status
