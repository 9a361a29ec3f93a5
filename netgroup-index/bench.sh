#!/bin/sh
# tripleidx against input size: netgroup files of 10k, 100k and 1M triples,
# where every group lists the same admin user and the wildcard triple
# (,,example.org), as real files do.  Prints each run time, the growth per
# doubling of the input (linear is 2.0; the goal is at most about 2.2), and
# the ratio to LC_ALL=C sort --parallel=1 on the same file (the goal for the
# 1M file: under 3).  Exits 1 when a goal is missed.
set -eu
bin=${1:?usage: bench.sh path/to/tripleidx}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Ten triples a group: eight users of its own, the shared admin, the
# wildcard.
generate()
{
	awk -v n="$1" 'BEGIN {
		for (g = 0; g * 10 < n; g++) {
			line = "group" g
			for (i = 0; i < 8; i++)
				line = line " (host" g ",user" (g * 8 + i) ",example.org)"
			print line " (host" g ",admin,example.org) (,,example.org)"
		}
	}'
}

# Nanoseconds that one run of a command takes on the file.
run_time()
{
	start=$(date +%s%N)
	"$@" <"$file" >/dev/null
	end=$(date +%s%N)
	echo $((end - start))
}

# Seven runs each of tripleidx and sort, taking turns, and the fastest of
# each in $t and $s: on a shared machine the others only ever add time,
# and taking turns lets both meet the same machine.
time_both()
{
	t= s=
	for run in 1 2 3 4 5 6 7; do
		x=$(run_time "$bin" -u)
		if [ -z "$t" ] || [ "$x" -lt "$t" ]; then t=$x; fi
		x=$(run_time env LC_ALL=C sort --parallel=1)
		if [ -z "$s" ] || [ "$x" -lt "$s" ]; then s=$x; fi
	done
}

status=0
prev=
printf '%10s %12s %12s %10s %10s\n' triples tripleidx-s sort-s per-2x vs-sort
for n in 10000 100000 1000000; do
	file=$tmp/netgroup.$n
	generate "$n" >"$file"
	time_both
	per=$(awk -v t="$t" -v p="${prev:-0}" 'BEGIN {
		if (p == 0) print "-"; else printf "%.2f", exp(log(t / p) * log(2) / log(10)) }')
	ratio=$(awk -v t="$t" -v s="$s" 'BEGIN { printf "%.2f", t / s }')
	printf '%10d %12.3f %12.3f %10s %10s\n' "$n" \
		"$(awk -v t="$t" 'BEGIN { print t / 1e9 }')" \
		"$(awk -v s="$s" 'BEGIN { print s / 1e9 }')" "$per" "$ratio"
	if [ "$per" != "-" ] && awk -v p="$per" 'BEGIN { exit !(p > 2.2) }'; then
		echo "growth per doubling above 2.2 at $n triples" >&2
		status=1
	fi
	if [ "$n" = 1000000 ] && awk -v r="$ratio" 'BEGIN { exit !(r >= 3) }'; then
		echo "1M triples take 3 times sort's time or more" >&2
		status=1
	fi
	prev=$t
done
echo "(each file: a line a group of ten triples, eight users of its own; sort"
echo " orders the lines, tripleidx indexes every triple, 80% of them new keys)"
exit $status
