#!/bin/sh
# demo: lzwppp: BSD-Compress through the loaded module
# A capture of web and name-service traffic, and a text file cut into
# packets, each compressed and restored through the lzwppp module.
set -eu
bin="$BUILD/ppp-compressor"
mod="$bin/lzwppp.so"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "\$ modhost lzwppp.so"
"$BUILD/kernel-host/modhost" "$mod" 2>&1

"$bin/make_capture" "$work/traffic.pcap" 400
for w in 9 12 15; do
	echo
	echo "\$ lzwpkt -w $w traffic.pcap"
	"$bin/lzwpkt" -m "$mod" -w "$w" "$work/traffic.pcap"
done

echo
echo "\$ lzwpkt -w 12 -s 1500 -o restored lzwppp.cc; cmp lzwppp.cc restored"
"$bin/lzwpkt" -m "$mod" -w 12 -s 1500 -o "$work/restored" "$TOP/ppp-compressor/lzwppp.cc" |
	tail -n 3
cmp "$TOP/ppp-compressor/lzwppp.cc" "$work/restored" && echo "restored file identical"
