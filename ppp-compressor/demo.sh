#!/bin/sh
# demo: lzwppp: BSD-Compress through the loaded module
# The shipped capture of web and name-service traffic, and a text file cut
# into packets, each compressed and restored through the lzwppp module.
set -eu
# The programs of the build tree by their names; lzwpkt loads the module
# beside it.  The module's own path is given to modhost as seen from the
# build folder (installed, "modhost lzwppp.so" finds it by its name).
PATH="$BUILD/ppp-compressor:$BUILD/kernel-host:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "\$ modhost ppp-compressor/lzwppp.so"
(cd "$BUILD" && modhost ppp-compressor/lzwppp.so 2>&1)

here=$(cd "$(dirname "$0")" && pwd)
cd "$work"
cp "$here/testdata/traffic.pcap" traffic.pcap
for w in 9 12 15; do
	echo
	echo "\$ lzwpkt -w $w traffic.pcap"
	lzwpkt -w "$w" traffic.pcap
done

echo
echo "\$ lzwpkt --json -w 15 traffic.pcap"
lzwpkt --json -w 15 traffic.pcap

cp "$TOP/README.md" README.md
echo
echo "\$ lzwpkt -w 12 -s 1500 -o restored - < README.md | tail -n 3; cmp README.md restored"
lzwpkt -w 12 -s 1500 -o restored - <README.md | tail -n 3
cmp README.md restored && echo "restored file identical"
