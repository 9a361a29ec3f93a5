# shellcheck shell=sh
# What the as-installed tests share: one check a line of the report, waits
# with bounds, and the helpers they start (ended, by their ids, on exit).
# Sourced by each test; $tests is the folder of this file.
tests=$(cd "$(dirname "$0")" && pwd)
util=$tests/testutil
work=${AUTOPKGTEST_TMP:-$(mktemp -d)}
fail=0
helpers=''
end_helpers() {
	for pid in $helpers; do
		kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
	done
	[ -n "${AUTOPKGTEST_TMP:-}" ] || rm -rf "$work"
}
trap end_helpers EXIT
trap 'exit 1' INT TERM HUP

check() {  # check NAME COMMAND...: runs the command, reports, counts failures
	name=$1
	shift
	if out=$("$@" 2>&1); then
		echo "ok: $name"
	else
		echo "FAILED: $name"
		printf '%s\n' "$out" | sed 's/^/    /'
		fail=$((fail + 1))
	fi
}
retry() {  # retry COMMAND...: the command, once a half second for 10 seconds
	r=0
	# Only the last attempt's words are shown.
	until said=$("$@" 2>&1); do
		r=$((r + 1))
		[ $r -lt 20 ] || { printf '%s\n' "$said"; return 1; }
		sleep 0.5
	done
	printf '%s\n' "$said"
}
die() {
	echo "FAILED: $1"
	exit 1
}
finish() {  # the closing line, and the status
	if [ $fail -ne 0 ]; then
		echo "$(basename "$0"): $fail failed"
		exit 1
	fi
	echo "$(basename "$0"): all passed"
}

start_helper() {  # start_helper OUTPUT COMMAND...: in the background
	out=$1
	shift
	: >"$out"
	"$@" </dev/null >"$out" 2>&1 &
	last_helper=$!
	helpers="$helpers $last_helper"
}
wait_for() {  # wait_for FILE PATTERN: until a line of FILE matches, 10 seconds
	n=0
	until tr -d '\r' <"$1" 2>/dev/null | grep -q "$2" || [ $n -ge 50 ]; do
		sleep 0.2
		n=$((n + 1))
	done
	tr -d '\r' <"$1" 2>/dev/null | grep -q "$2"
}
end_helper() {  # end_helper PID: its status, once it ends (20 seconds at most)
	n=0
	while kill -0 "$1" 2>/dev/null && [ $n -lt 100 ]; do
		sleep 0.2
		n=$((n + 1))
	done
	kill -0 "$1" 2>/dev/null && kill -KILL "$1"
	wait "$1"
}
# A terminal that the test reads, from testutil's watch: watch_terminal NAME
# MODE USER SECONDS OUT TEXT... starts it and sets $term_line to its line
# and $last_helper to the watch's id.
watch_terminal() {
	name=$1 mode=$2
	shift 2
	start_helper "$work/$name.out" "$util" watch --mode "$mode" "$@"
	wait_for "$work/$name.out" '^pts/' || { cat "$work/$name.out"; die "no terminal for $name"; }
	# shellcheck disable=SC2034 # the caller's
	term_line=$(sed -n 1p "$work/$name.out")
}

# Processes of a program, by their executable.
running() {
	# shellcheck disable=SC2016 # expanded by this shell's child
	sh -c 'for p in /proc/[0-9]*; do readlink "$p/exe"; done 2>/dev/null' |
		grep -c "^$1\$"
}
# Port 512 bound on IPv4 loopback (0100007F:0200) and on IPv6 loopback.
port_512_bound() {
	awk '
		$2 == "0100007F:0200" { v4 = 1 }
		$2 == "00000000000000000000000001000000:0200" { v6 = 1 }
		END { exit !(v4 && v6) }' /proc/net/udp /proc/net/udp6
}
port_512_free() {
	awk '$2 ~ /:0200$/ { print; found = 1 } END { exit found }' /proc/net/udp /proc/net/udp6
}
registered() { rpcinfo -u localhost 100002 3 | grep -q 'ready and waiting'; }
unregistered() { rpcinfo -u localhost 100002 3 2>&1 | grep -q 'Program not registered'; }

# The notifier answers from its copy of the sessions and terminals, which it
# refreshes every 15 seconds; a daemon that starts afresh, as the next
# datagram's does after an idle exit, loads them at once.  So the checks
# after a change of sessions or terminals do not wait on that period.
fresh_notifier() { systemctl stop mailpingd.service mailpingd-ipv6.service 2>/dev/null; }

# alice, with a home for her folders.
add_alice() {
	id alice >/dev/null 2>&1 || useradd -m -s /bin/sh alice || die "cannot add alice"
}
