#!/bin/sh
# Whole-process time of tintsetup on the shipped database against /bin/true,
# side by side; it runs at every shell start-up, so the goal is at most 1.5
# times the time of a program that does nothing.  The machine may be
# shared: five rounds of both programs, and the goal is checked on the
# median of the rounds' ratios of medians.
# usage: bench.sh TINTSETUP DATABASE
set -eu
tint=$1
db=$2
goal=1.5
runs=200
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export TERM=xterm PATH=/usr/bin:/bin

# One round: prints "tintsetup-seconds true-seconds" (medians).
round() {
	if command -v hyperfine >/dev/null 2>&1; then
		hyperfine -N --warmup 30 --runs $runs --export-csv "$work/t.csv" \
			"$tint -b $db" /bin/true >&2
		awk -F, 'NR == 2 { t = $4 } NR == 3 { print t, $4 }' "$work/t.csv"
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
for _ in 1 2 3 4 5; do
	round >>"$work/rounds"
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
	printf "tintsetup / true: %.2f (goal: at most %.1f)\n", m, goal
	exit (m <= goal) ? 0 : 1
}' "$work/rounds"
