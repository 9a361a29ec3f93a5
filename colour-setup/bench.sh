#!/bin/sh
# tintsetup on the shipped database against cat of the same database: it
# runs at every shell start-up, so a whole run must stay near that of a
# program that does work of the same kind and size (start, read the file,
# write as much).
# The figure is each run's CPU time (user and system, the kernel's account
# of the process), not its wall time, which other jobs stretch; and what is
# judged is each command's best run of all rounds, since a busy machine
# slows even a process's CPU time (a busy sibling thread of its core, a
# shared cache), by a little in most runs and by much in a few, but never
# speeds it.  Seven rounds of $runs runs of each command, the order
# reversed every other round.
# The goal guards against regression: at a load of 22 to 30 on 15 cores,
# three bench runs showed 0.79 to 0.81; 0.90 is 11% above the highest,
# and a tintsetup made 25% slower showed 0.99.
# usage: bench.sh TINTSETUP DATABASE CPUTIME_BENCH
set -eu
tint=$1
db=$2
cputime=$3
goal=0.90
runs=100
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export TERM=xterm PATH=/usr/bin:/bin

# $runs runs of the command, each one's CPU nanoseconds as "LABEL CPU".
runs_of() {
	label=$1
	shift
	"$cputime" -n $runs "$@" </dev/null | awk -v l="$label" '{ print l, $1 }'
}

for r in 1 2 3 4 5 6 7; do
	if [ $((r % 2)) -eq 1 ]; then
		runs_of tintsetup "$tint" -b "$db"
		runs_of cat cat "$db"
	else
		runs_of cat cat "$db"
		runs_of tintsetup "$tint" -b "$db"
	fi
done >"$work/runs"

echo "judged: each command's best run of 7 x $runs, in CPU time (user + system)"
awk -v goal=$goal '
	{ n[$1]++; v[$1, n[$1]] = $2 }
	function sorted(l,   i, j, t) {
		for (i = 1; i <= n[l]; i++) s[i] = v[l, i]
		for (i = 2; i <= n[l]; i++)
			for (j = i; j > 1 && s[j - 1] > s[j]; j--) {
				t = s[j]; s[j] = s[j - 1]; s[j - 1] = t
			}
	}
	END {
		sorted("tintsetup"); tb = s[1]; tm = s[int((n["tintsetup"] + 1) / 2)]
		sorted("cat"); cb = s[1]; cm = s[int((n["cat"] + 1) / 2)]
		printf "tintsetup: best %.3f ms, median %.3f ms\n", tb / 1e6, tm / 1e6
		printf "cat:       best %.3f ms, median %.3f ms\n", cb / 1e6, cm / 1e6
		printf "tintsetup / cat, best runs: %.2f (goal: at most %.2f)\n", tb / cb, goal
		if (tb / cb > goal) {
			printf "missed target: tintsetup takes %.2f times the CPU time of cat (goal %.2f)\n", tb / cb, goal > "/dev/stderr"
			exit 1
		}
	}' "$work/runs"
