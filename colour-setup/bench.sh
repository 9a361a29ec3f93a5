#!/bin/sh
# Whole-process time of tintsetup on the shipped database against /bin/true,
# side by side; it runs at every shell start-up, so it must stay near the
# time of a program that does nothing.  The machine may be shared: seven
# rounds of both programs, the order reversed every other round, and the
# goal is checked on the median of the rounds' ratios of medians.
# The goal guards against regression: the median of 5 bench runs was 1.18
# (rounds 1.12 to 1.27, medians 1.16 to 1.20) at a load of 3 to 7 on 15
# cores; 1.35 is 14% above it, and a 25% slower tintsetup shows 1.48.
# usage: bench.sh TINTSETUP DATABASE
set -eu
tint=$1
db=$2
goal=1.35
runs=200
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export TERM=xterm PATH=/usr/bin:/bin

# One round: prints "tintsetup-seconds true-seconds" (medians).
round() {
	if command -v hyperfine >/dev/null 2>&1; then
		if [ "$1" = first ]; then
			set -- "$tint -b $db" /bin/true
		else
			set -- /bin/true "$tint -b $db"
		fi
		hyperfine -N --warmup 30 --runs $runs --export-csv "$work/t.csv" \
			"$@" >&2
		awk -F, -v t="$tint -b $db" '
			NR > 1 && $1 == t { a = $4 } NR > 1 && $1 == "/bin/true" { b = $4 }
			END { print a, b }' "$work/t.csv"
	else
		# The same figures without hyperfine: each run timed alone.
		for cmd in "$tint -b $db" /bin/true; do
			i=0
			while [ $i -lt $runs ]; do
				s=$(date +%s%N); $cmd >/dev/null; e=$(date +%s%N)
				echo $((e - s))
				i=$((i + 1))
			done | sort -n | awk -v n=$runs 'NR == int(n / 2) + 1 { print $1 / 1e9 }'
		done | paste -s -d ' '
	fi
}

command -v hyperfine >/dev/null 2>&1 ||
	echo "hyperfine not found: timing each run with date(1)"
for r in 1 2 3 4 5 6 7; do
	if [ $((r % 2)) -eq 1 ]; then round first; else round second; fi >>"$work/rounds"
done
awk -v goal=$goal '{
	ratio[NR] = $1 / $2
	printf "round %d: tintsetup %.3f ms, /bin/true %.3f ms (medians), ratio %.2f\n", NR, $1 * 1000, $2 * 1000, ratio[NR]
}
END {
	for (i = 2; i <= NR; i++)
		for (j = i; j > 1 && ratio[j - 1] > ratio[j]; j--) {
			t = ratio[j]; ratio[j] = ratio[j - 1]; ratio[j - 1] = t
		}
	m = ratio[int((NR + 1) / 2)]
	printf "tintsetup / true: %.2f (goal: at most %.2f)\n", m, goal
	exit (m <= goal) ? 0 : 1
}' "$work/rounds"
