# shellcheck shell=sh
# Sourced by check-system and check-install: a throw-away container booted
# with systemd from a cached root (packaging/system-root), with a network
# of its own, so that its rpcbind, port 512 and mail are apart from the
# host's.  The caller sets $tool (its name, for messages) and calls, in
# order: container_root RELEASE, then container_fetch PACKAGE..., then
# container_boot; `inside COMMAND...` runs a command in the booted
# container.  Everything it started is ended on exit.
: "${tool:?}"
path=/usr/sbin:/usr/bin:/sbin:/bin
here=$(cd "$(dirname "$0")" && pwd)

skip() {
	if [ "${CI:-}" = true ]; then
		echo "$tool: FAILED: cannot run under CI: $1"
		exit 1
	fi
	echo "$tool: skipped: $1"
	exit 0
}
die() {
	echo "$tool: FAILED: $1"
	exit 1
}

[ "$(id -u)" = 0 ] || skip "needs root (debootstrap, systemd-nspawn)"
for need in debootstrap systemd-nspawn nsenter chroot mount ip; do
	command -v "$need" >/dev/null || skip "$need is not installed"
done

run='' root='' nspawn='' leader='' overlay=no
container_teardown() {
	# Only what this script started: the container (its manager is asked
	# to power off first), then its overlay.
	if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
		kill -TERM "$nspawn" 2>/dev/null
		n=0
		while kill -0 "$nspawn" 2>/dev/null && [ $n -lt 100 ]; do
			sleep 0.2
			n=$((n + 1))
		done
		if kill -0 "$nspawn" 2>/dev/null; then
			kill -KILL "$nspawn" 2>/dev/null
			[ -n "$leader" ] && kill -KILL "$leader" 2>/dev/null
		fi
		wait "$nspawn" 2>/dev/null
	fi
	if [ "$overlay" = yes ]; then
		umount "$root" 2>/dev/null || umount -l "$root" 2>/dev/null
	fi
	[ -n "$run" ] && rm -rf "$run"
}
trap container_teardown EXIT
trap 'exit 1' INT TERM HUP

# container_root RELEASE: an overlay of the release's cached root, in $root.
container_root() {
	base=$("$here/system-root" "$1")
	case $? in
	0) ;;
	3) skip "$("$here/system-root" "$1" 2>&1 >/dev/null)" ;;
	*) die "no root for Debian $1" ;;
	esac
	run=$(mktemp -d /var/tmp/quellar-check.XXXXXX)
	root=$run/merged
	mkdir -p "$run/upper" "$run/work" "$root"
	if mount -t overlay overlay \
		-o "lowerdir=$base,upperdir=$run/upper,workdir=$run/work" "$root" 2>/dev/null; then
		overlay=yes
	else
		cp -a "$base/." "$root/" || die "cannot copy the container's root"
	fi
	# As on an installed host, localhost has its names.
	if [ ! -s "$root/etc/hosts" ]; then
		printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
	fi
	mkdir -p "$root/srv/quellar-check"
}
in_root() { chroot "$root" env -i PATH=$path DEBIAN_FRONTEND=noninteractive "$@"; }

# container_fetch PACKAGE...: what installing the packages (names, or files
# under the root) needs, into the root's apt cache.  Inside, the container
# has no network but its own loopback.
container_fetch() {
	# shellcheck disable=SC2317 # called below
	fetch() {
		timeout 600 chroot "$root" env -i PATH=$path apt-get -q -y --download-only \
			install "$@" >"$run/fetch.log" 2>&1
	}
	if ! fetch "$@"; then
		timeout 600 in_root apt-get -q update >/dev/null 2>&1
		fetch "$@" || { cat "$run/fetch.log"; die "cannot fetch the packages' dependencies"; }
	fi
	# apt keeps a copy of a package installed from a file among them,
	# which would confuse a later install from the file.
	rm -f "$root"/var/cache/apt/archives/quellar-tools_*.deb
}

# container_boot: boots the root, until its systemd is up (60 seconds).
container_boot() {
	timeout 60 systemd-nspawn --register=no --keep-unit --private-network -q -D "$root" \
		/bin/true >"$run/probe.log" 2>&1 ||
		skip "cannot start a container here: $(tail -n 1 "$run/probe.log")"
	systemd-nspawn --register=no --keep-unit --private-network -D "$root" -b \
		</dev/null >"$run/console.log" 2>&1 &
	nspawn=$!
	n=0
	while [ -z "$leader" ] && [ $n -lt 200 ]; do
		leader=$(container_init)
		[ -n "$leader" ] || sleep 0.1
		n=$((n + 1))
	done
	[ -n "$leader" ] || { cat "$run/console.log"; die "the container did not start"; }
	state='' n=0
	while [ $n -lt 120 ]; do
		state=$(inside systemctl is-system-running 2>/dev/null)
		case $state in running | degraded) return 0 ;; esac
		sleep 0.5
		n=$((n + 1))
	done
	tail -n 30 "$run/console.log"
	die "the container's systemd did not finish booting in 60 seconds ($state)"
}
# The leader is the child of systemd-nspawn that is process 1 of its own
# namespace: nspawn may first fork a helper that is gone a moment later.
container_init() {
	for pid in $(ps -o pid= --ppid "$nspawn"); do
		if awk '$1 == "NSpid:" && $NF == 1 { found = 1 } END { exit !found }' \
			"/proc/$pid/status" 2>/dev/null; then
			echo "$pid"
			return
		fi
	done
}
# A command in the container; none may take more than $inside_limit seconds
# (five minutes unless the caller says otherwise).
inside() {
	timeout "${inside_limit:-300}" nsenter -t "$leader" -a -- \
		env -i PATH=$path DEBIAN_FRONTEND=noninteractive "$@"
}
