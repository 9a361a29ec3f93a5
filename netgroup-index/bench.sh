#!/bin/sh
# tripleidx against its yardsticks, on files made here:
#  - the main case: 1M triples over about 45,000 groups of 4 to 40 triples,
#    users and hosts reused across groups (a few of them in most groups),
#    some nesting (roles that list teams, teams that name a role), empty
#    and '-' fields; run with -u and with -h against
#    LC_ALL=C sort --parallel=1 on the same file, and the peak memory of
#    the run against the file's size;
#  - the same kind of file at 250k, 500k and 1M triples: the run time per
#    doubling (linear is 2.0);
#  - a chain of nested groups 250k, 500k and 1M deep with one triple at the
#    bottom: per doubling, and the time 1M deep against the same sort on
#    the same file (the time alone moves with the machine's load by more
#    than a quarter).
# The targets guard against regression: each is the median of this
# machine's runs when it was set, with a margin that its noise stays within
# and that a 25% slowdown breaks (see each one below).  sort's ratio is
# not a goal: sort moves 45,000 lines, tripleidx indexes 1.3M triples.
# Each figure is the median of $rounds rounds; in a round every command of
# a section runs once, in turn, the order reversed every other round, so
# a change of the machine's load reaches each of them alike.  A ratio is
# the median of the rounds' own ratios.  Prints each figure, its yardstick,
# the ratio and the target; exits 1 naming every missed target.
set -eu
bin=${1:?usage: bench.sh path/to/tripleidx}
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

# Nanoseconds of one run of a command with $file on standard input.
run_time()
{
	start=$(date +%s%N)
	"$@" <"$file" >/dev/null
	end=$(date +%s%N)
	echo $((end - start))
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

# The median time of a label, in nanoseconds.
med()
{
	awk -v l="$1" '$1 == l { print $3 }' "$times" | sort -n |
		awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# The median over the rounds of label $1's time over label $2's.
pratio()
{
	awk -v a="$1" -v b="$2" '
		$1 == a { x[$2] = $3 } $1 == b { y[$2] = $3 }
		END { for (r in x) printf "%.6f\n", x[r] / y[r] }' "$times" |
		sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'
}

sec() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
miss() { missed="$missed
  $1"; }

# Targets, set from 7 bench runs at a load of 2 to 5 on 15 cores, two of
# them while the whole machine ran 2.5 times slower: the ratios held.
# The main case's ratio to sort: with -u median 3.82 (runs 3.69 to 3.93),
# 4.4 is 15% above it and a 25% slower tripleidx makes 4.78; with -h
# median 3.63 (3.44 to 3.98), 4.2 is 16% above it, slower 4.54.
target_u=4.4
target_h=4.2
# Peak memory over the input's size: 2.27 to 2.33, nearly exact; 2.5 is
# 7% above the highest.
memory_target=2.5
# Growth per doubling of the file size, 500k to 1M: median 1.99 (1.97 to
# 2.11); 2.3 is 16% above it, and a 25% slower 1M run makes 2.49.
size_target=2.3
# Growth per doubling of the chain, 500k to 1M: median 2.23 (2.17 to
# 2.31); 2.55 is 14% above it, and a 25% slower 1M run makes 2.79.
chain_target=2.55
# The 1M deep chain's ratio to sort: median 2.9 (2.76 to 3.13); 3.4 is
# 17% above it, and a 25% slower chain makes 3.63.
deep_target=3.4

echo "main case: 1M triples, tripleidx against LC_ALL=C sort --parallel=1"
file=$tmp/main.1000000
generate_main 1000000 >"$file"
size=$(wc -c <"$file")
run_rounds "u $file $bin -u
sort-u $file env LC_ALL=C sort --parallel=1
h $file $bin -h
sort-h $file env LC_ALL=C sort --parallel=1"
printf '  %-4s %12s %12s %8s %8s\n' mode tripleidx-s sort-s ratio target
for mode in -u -h; do
	m=${mode#-}
	r=$(pratio "$m" "sort-$m")
	if [ "$m" = u ]; then target=$target_u; else target=$target_h; fi
	printf '  %-4s %12s %12s %8s %8s\n' "$mode" "$(sec "$(med "$m")")" \
		"$(sec "$(med "sort-$m")")" "$r" "$target"
	if above "$r" "$target"; then
		miss "main case $mode: $r times sort's time (target $target)"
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
	echo "s$n $tmp/main.$n env LC_ALL=C sort --parallel=1"
done)"
prev=
for n in 250000 500000 1000000; do
	printf '  %8d triples: %s s (sort %s s, ratio %s)\n' "$n" \
		"$(sec "$(med "t$n")")" "$(sec "$(med "s$n")")" "$(pratio "t$n" "s$n")"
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
sort-c $tmp/chain.1000000 env LC_ALL=C sort --parallel=1"
prev=
for n in 250000 500000 1000000; do
	printf '  %8d deep: %s s\n' "$n" "$(sec "$(med "c$n")")"
	if [ "$n" = 1000000 ]; then
		grow "chain depth at $n" "c$prev" "c$n" "$chain_target"
	elif [ -n "$prev" ]; then
		printf '    per doubling %s (linear 2.00)\n' "$(pratio "c$n" "c$prev")"
	fi
	prev=$n
done
r=$(pratio c1000000 sort-c)
printf '  1M deep: %s s, sort of the same file %s s, ratio %s (target %s)\n' \
	"$(sec "$(med c1000000)")" "$(sec "$(med sort-c)")" "$r" "$deep_target"
if above "$r" "$deep_target"; then
	miss "1M deep chain: $r times sort's time (target $deep_target)"
fi

if [ -n "$missed" ]; then
	echo "missed targets:$missed" >&2
	exit 1
fi
echo "every target met"
