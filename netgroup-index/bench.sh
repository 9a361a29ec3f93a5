#!/bin/sh
# tripleidx against its yardstick, on files made here:
#  - the main case: 1M triples over about 45,000 groups of 4 to 40 triples,
#    users and hosts reused across groups (a few of them in most groups),
#    some nesting (roles that list teams, teams that name a role), empty
#    and '-' fields; run with -u and with -h, and the peak memory of the
#    run against the file's size;
#  - the same kind of file at 250k, 500k and 1M triples: the run time per
#    doubling (linear is 2.0);
#  - a chain of nested groups 250k, 500k and 1M deep with one triple at the
#    bottom: per doubling, and 1M deep beside the yardstick.
# The yardstick (yardstick_bench.cc) does work of the same kind and size:
# it maps the same file and parses every member of every group once, each
# triple's key and each nested group's name looked up in a table of the
# texts seen, and added when new; tripleidx does at least that for each
# member, and its time above the yardstick's is its own work.
# Every figure is CPU time (user and system, the kernel's account of the
# process), not wall time, which other jobs stretch by a factor of two or
# more; and each figure judged is the best of $rounds rounds, since a busy
# machine slows even a process's CPU time (a busy sibling thread of its
# core, a shared cache), by a little in most rounds and by much in a few,
# but never speeds it.  In a round every command of a section runs once,
# in turn, the order reversed every other round.  A ratio is that of the
# two commands' best rounds.
# The targets guard against regression: each sits above this machine's
# runs, loaded and quiet, by a margin that a 25% slowdown of tripleidx
# breaks (see each one below).  Prints each figure, its yardstick, the
# ratio and the target; exits 1 naming every missed target.
set -eu
usage="usage: bench.sh TRIPLEIDX YARDSTICK CPUTIME_BENCH"
bin=${1:?$usage}
yard=${2:?$usage}
cputime=${3:?$usage}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
missed=

# The main case with about $1 triples.
generate_main()
{
	awk -v n="$1" 'BEGIN {
		srand(7)
		groups = int(n / 22.2); if (groups < 10) groups = 10
		users = int(groups / 2) + 10; hosts = int(groups / 8) + 10
		split("example.org corp.example.org lab.example.org eu.example.org", dom, " ")
		roles = int(groups / 10)
		for (g = 0; g < groups; g++) {
			line = (g < groups - roles ? "team" : "role") g
			k = 4 + int(rand() * 37)
			for (i = 0; i < k; i++) {
				r = rand()
				h = "host" int(rand() * rand() * hosts)
				u = "user" int(rand() * rand() * users)
				d = dom[1 + int(rand() * rand() * 4)]
				if (r < 0.04) h = ""
				else if (r < 0.07) h = "-"
				else if (r < 0.12) u = ""
				else if (r < 0.15) u = "-"
				else if (r < 0.17) d = ""
				line = line " (" h "," u "," d ")"
			}
			if (g >= groups - roles) {
				m = 1 + int(rand() * 3)
				for (i = 0; i < m; i++)
					line = line " team" int(rand() * (groups - roles))
			} else if (rand() < 0.05) {
				line = line " role" (groups - roles + int(rand() * roles))
			}
			print line
		}
	}'
}

# A chain $1 deep, the top group first.
generate_chain()
{
	awk -v n="$1" 'BEGIN {
		for (i = 0; i < n - 1; i++) print "g" i " g" (i + 1)
		print "g" (n - 1) " (host,user,example.org)"
	}'
}

# CPU nanoseconds of one run of a command with $file on standard input.
run_time()
{
	"$cputime" "$@" <"$file" | awk '{ print $1 }'
}

rounds=15
times=$tmp/times

# One run of the command after "label file", its time kept as the label's
# in round $round.
timed()
{
	label=$1 file=$2
	shift 2
	echo "$label $round $(run_time "$@")" >>"$times"
}

# $rounds rounds of the section's commands, one "label file command..."
# each, given as the lines of $1.
run_rounds()
{
	: >"$times"
	round=1
	while [ $round -le $rounds ]; do
		printf '%s\n' "$1" | awk -v back=$((round % 2 == 0)) '
			{ l[NR] = $0 }
			END { for (i = 1; i <= NR; i++) print l[back ? NR + 1 - i : i] }' >"$tmp/order"
		while read -r label f cmd; do
			# shellcheck disable=SC2086 # the command's words
			timed "$label" "$f" $cmd </dev/null
		done <"$tmp/order"
		round=$((round + 1))
	done
}

# The best round's time of a label, in nanoseconds.
best()
{
	awk -v l="$1" '$1 == l { print $3 }' "$times" | sort -n | head -n 1
}

# Label $1's best round over label $2's.
pratio()
{
	ratio "$(best "$1")" "$(best "$2")"
}

sec() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
miss() { missed="$missed
  $1"; }

# Targets, set from 6 bench runs at a load of 15 to 28 on 15 cores, and
# checked with a tripleidx that spins for a quarter of its CPU time before
# it exits (a 25% slower program, but for its exit's own work), 3 runs.
# The main case's ratio to the yardstick: with -u 1.82 to 1.99, and 2.30
# to 2.36 slower; 2.15 is 8% above the highest.  With -h 2.14 to 2.26, and
# 2.60 to 2.69 slower; 2.45 is 8% above the highest.
target_u=2.15
target_h=2.45
# Peak memory over the input's size: 2.27 to 2.33, nearly exact; 2.5 is
# 7% above the highest.
memory_target=2.5
# Growth per doubling of the file size, 500k to 1M: 1.95 to 2.33 in 11
# runs; 2.5 is 7% above the highest, and a 25% slower 1M run makes 2.7.
size_target=2.5
# Growth per doubling of the chain, 500k to 1M: 2.17 to 2.37 in 11 runs;
# 2.6 is 10% above the highest, and a 25% slower 1M run makes 2.8.
chain_target=2.6
# The 1M deep chain against the yardstick is shown but not judged: its
# best rounds moved by 10% between runs (the kernel zeroing the 200 MB
# that the chain's records take), as much as a slowdown's margin.

echo "judged: each command's best round of $rounds, in CPU time (user + system)"
echo "main case: 1M triples, tripleidx against the yardstick's parse of the same file"
file=$tmp/main.1000000
generate_main 1000000 >"$file"
size=$(wc -c <"$file")
run_rounds "u $file $bin -u
yard-u $file $yard -u $file
h $file $bin -h
yard-h $file $yard -h $file"
printf '  %-4s %12s %12s %8s %8s\n' mode tripleidx-s yardstick-s ratio target
for mode in -u -h; do
	m=${mode#-}
	r=$(pratio "$m" "yard-$m")
	if [ "$m" = u ]; then target=$target_u; else target=$target_h; fi
	printf '  %-4s %12s %12s %8s %8s\n' "$mode" "$(sec "$(best "$m")")" \
		"$(sec "$(best "yard-$m")")" "$r" "$target"
	if above "$r" "$target"; then
		miss "main case $mode: $r times the yardstick's CPU time (target $target)"
	fi
	kb=$( { /usr/bin/time -f %M "$bin" "$mode" <"$file" >/dev/null; } 2>&1)
	m=$(ratio $((kb * 1024)) "$size")
	printf '  %-4s peak memory %d KB, input %d KB: %s times (target %s)\n' \
		"$mode" "$kb" $((size / 1024)) "$m" "$memory_target"
	if above "$m" "$memory_target"; then
		miss "main case $mode: peak memory $m times the input (target $memory_target)"
	fi
done

# Growth per doubling from label $2 to label $3 against linear growth and
# the target $4; $1 names it.
grow()
{
	g=$(pratio "$3" "$2")
	printf '    per doubling %s (linear 2.00, target %s)\n' "$g" "$4"
	if above "$g" "$4"; then miss "$1: $g per doubling (target $4)"; fi
}

echo "file size: the main case at 250k, 500k and 1M triples"
for n in 250000 500000; do generate_main "$n" >"$tmp/main.$n"; done
run_rounds "$(for n in 250000 500000 1000000; do
	echo "t$n $tmp/main.$n $bin -u"
	echo "y$n $tmp/main.$n $yard -u $tmp/main.$n"
done)"
prev=
for n in 250000 500000 1000000; do
	printf '  %8d triples: %s s (yardstick %s s, ratio %s)\n' "$n" \
		"$(sec "$(best "t$n")")" "$(sec "$(best "y$n")")" "$(pratio "t$n" "y$n")"
	# Only the largest doubling is judged: the smaller runs are too short
	# for a steady figure, and a slowdown that grows with size shows most
	# there.
	if [ "$n" = 1000000 ]; then
		grow "file size at $n triples" "t$prev" "t$n" "$size_target"
	elif [ -n "$prev" ]; then
		printf '    per doubling %s (linear 2.00)\n' "$(pratio "t$n" "t$prev")"
	fi
	prev=$n
done

echo "nesting: a chain of groups, one triple at the bottom"
for n in 250000 500000 1000000; do generate_chain "$n" >"$tmp/chain.$n"; done
run_rounds "$(for n in 250000 500000 1000000; do
	echo "c$n $tmp/chain.$n $bin -u"
done)
yard-c $tmp/chain.1000000 $yard -u $tmp/chain.1000000"
prev=
for n in 250000 500000 1000000; do
	printf '  %8d deep: %s s\n' "$n" "$(sec "$(best "c$n")")"
	if [ "$n" = 1000000 ]; then
		grow "chain depth at $n" "c$prev" "c$n" "$chain_target"
	elif [ -n "$prev" ]; then
		printf '    per doubling %s (linear 2.00)\n' "$(pratio "c$n" "c$prev")"
	fi
	prev=$n
done
printf '  1M deep: %s s, yardstick on the same file %s s, ratio %s (not judged)\n' \
	"$(sec "$(best c1000000)")" "$(sec "$(best yard-c)")" "$(pratio c1000000 yard-c)"

if [ -n "$missed" ]; then
	echo "missed targets:$missed" >&2
	exit 1
fi
echo "every target met"
