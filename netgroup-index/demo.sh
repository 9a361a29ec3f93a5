#!/bin/sh
# demo: tripleidx, the reverse netgroup index
# The sample netgroup file, then its index by user and by host.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$BUILD/netgroup-index/tripleidx
data=$here/testdata/netgroup

echo "\$ cat netgroup"
cat "$data"
echo
echo "\$ tripleidx -u < netgroup"
"$bin" -u <"$data"
echo
echo "\$ tripleidx -h < netgroup"
"$bin" -h <"$data"
