#!/bin/sh
# The two halves of check-reproducible on packages of a few files: deb-diff
# names each kind of difference between two archives, and repack makes the
# same bytes of two trees that differ only in umask and times.
# usage: repack_test.sh PACKAGING-SOURCE-FOLDER CONFIGURED-CHANGELOG
set -u
here=$(cd "$1" && pwd) changelog=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC
unset SOURCE_DATE_EPOCH
fail=0
expect() {  # expect NAME WANTED GOT: the check passes when the two agree
	if [ "$2" = "$3" ]; then
		echo "ok: $1"
	else
		printf 'FAILED: %s\n    wanted:\n%s\n    got:\n%s\n' "$1" "$2" "$3"
		fail=$((fail + 1))
	fi
}

# tree FOLDER UMASK TIME [PACKAGE]: a package tree as an install step leaves
# it, every mode from the umask and every time TIME.
tree() {
	(
		umask "$2"
		mkdir -p "$1/DEBIAN" "$1/usr/bin" "$1/usr/share/doc/tiny"
		printf 'Package: %s\nVersion: 1\nArchitecture: all\nMaintainer: T <t@example.org>\nDescription: tiny\n' \
			"${4:-tiny}" >"$1/DEBIAN/control"
		printf '#!/bin/sh\n' >"$1/usr/bin/tiny"
		chmod u+x "$1/usr/bin/tiny"
		echo notes >"$1/usr/share/doc/tiny/notes"
	)
	chmod 755 "$1/DEBIAN"
	find "$1" -exec touch -h -d "@$3" {} +
}
build() {  # build TREE DEB [DPKG-DEB-OPTION...]
	t=$1 d=$2
	shift 2
	SOURCE_DATE_EPOCH=${epoch:-1000000000} dpkg-deb --root-owner-group "$@" -b "$t" "$d" >/dev/null
}

# deb-diff: one change to a copy of a package, and the lines that name it.
tree "$work/a" 022 1000000000
build "$work/a" "$work/a.deb"
while IFS='|' read -r name change option expected; do
	rm -rf "$work/b" && cp -a "$work/a" "$work/b"
	(cd "$work/b" && eval "$change")
	# shellcheck disable=SC2086 # no option, or one
	build "$work/b" "$work/b.deb" $option
	got=$(cd "$work" && "$here/deb-diff" a.deb b.deb 2>&1; echo "status $?")
	expect "deb-diff names: $name" "${expected:+a.deb and b.deb differ:
  $expected
}status $([ -n "$expected" ] && echo 1 || echo 0)" "$got"
done <<'EOF'
the same bytes|:|||
a file's content|echo more >>usr/share/doc/tiny/notes||data.tar.xz: usr/share/doc/tiny/notes: content
a file's time (dpkg-deb clamps only later ones)|touch -d @999999999 usr/bin/tiny||data.tar.xz: usr/bin/tiny: mtime 1000000000 against 999999999
a file's mode|chmod 700 usr/bin/tiny||data.tar.xz: usr/bin/tiny: mode 0744 against 0700
a file only in one|touch -d @1000000000 usr/bin/more||data.tar.xz: usr/bin/more: only in B
a control file's content|sed -i s/1/2/ DEBIAN/control||control.tar.xz: control: content
other members|:|-Zgzip|members: debian-binary control.tar.xz data.tar.xz against debian-binary control.tar.gz data.tar.gz
EOF

# An archive member's header: the same tree at another SOURCE_DATE_EPOCH.
epoch=1000000005 build "$work/a" "$work/b.deb"
got=$(cd "$work" && "$here/deb-diff" a.deb b.deb | grep -c 'header: time 1000000000 against 1000000005')
expect "deb-diff names: the members' times" 3 "$got"
got=$("$here/deb-diff" "$work/a.deb" "$work/none.deb" 2>&1; echo "status $?")
expect "deb-diff: an unreadable package is status 1" \
	"deb-diff: $work/none.deb: No such file or directory
status 1" "$got"

# repack: two builds of one tree, under umasks 022 and 077, a day apart, give
# the same bytes, every time the changelog's, modes those of umask 022.
for run in 1:022:1700000000 2:077:1700086400; do
	IFS=: read -r n mask when <<-EOF
		$run
	EOF
	tree "$work/r$n" "$mask" "$when" tiny-dbgsym
	echo 'Build-Ids: bb aa cc' >>"$work/r$n/DEBIAN/control"
	build "$work/r$n" "$work/r$n.deb"
	expect "repack exits 0 (umask $mask)" 0 "$("$here/repack" "$work/r$n.deb" >&2; echo $?)"
done
expect "repack: the same bytes whatever the umask and the clock" "" \
	"$("$here/deb-diff" "$work/r1.deb" "$work/r2.deb")"
stamp=$(date -u -d "@$(dpkg-parsechangelog -l "$changelog" -STimestamp)" '+%Y-%m-%d %H:%M')
want="drwxr-xr-x root/root $stamp ./
drwxr-xr-x root/root $stamp ./usr/
drwxr-xr-x root/root $stamp ./usr/bin/
-rwxr-xr-x root/root $stamp ./usr/bin/tiny
drwxr-xr-x root/root $stamp ./usr/share/
drwxr-xr-x root/root $stamp ./usr/share/doc/
drwxr-xr-x root/root $stamp ./usr/share/doc/tiny/
-rw-r--r-- root/root $stamp ./usr/share/doc/tiny/notes
lrwxrwxrwx root/root $stamp ./usr/share/doc/tiny-dbgsym -> tiny"
got=$(dpkg-deb -c "$work/r2.deb" |
	awk '{ line = $1 " " $2; for (i = 4; i <= NF; i++) line = line " " $i; print line }')
expect "repack: times, modes, owners and order" "$want" "$got"
cp "$work/r1.deb" "$work/given.deb"
SOURCE_DATE_EPOCH=1234567890 "$here/repack" "$work/given.deb"
expect "repack: a SOURCE_DATE_EPOCH in the environment wins" "2009-02-13 23:31" \
	"$(dpkg-deb -c "$work/given.deb" | awk '{ print $4, $5 }' | sort -u)"
dpkg-deb -e "$work/r2.deb" "$work/r2.control"
got=$(cd "$work/r2" && cat ../r2.control/md5sums && grep Build-Ids ../r2.control/control)
want="$(cd "$work/r2" && md5sum usr/bin/tiny usr/share/doc/tiny/notes)
Build-Ids: aa bb cc"
expect "repack: checksums from the root, build IDs in order" "$want" "$got"

if [ $fail -ne 0 ]; then
	echo "repack_test: $fail failed"
	exit 1
fi
echo "repack_test: all passed"
