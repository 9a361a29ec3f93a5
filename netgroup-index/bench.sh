#!/bin/sh
# tripleidx against its yardsticks, on files made here:
#  - the main case: 1M triples over about 45,000 groups of 4 to 40 triples,
#    users and hosts reused across groups (a few of them in most groups),
#    some nesting (roles that list teams, teams that name a role), empty
#    and '-' fields; run with -u and with -h against
#    LC_ALL=C sort --parallel=1 on the same file (target: at most 1.5x), and
#    the peak memory of the run against the file's size (target: 2.5x);
#  - the same kind of file at 250k, 500k and 1M triples: the run time per
#    doubling (linear is 2.0; target: at most 2.1);
#  - a chain of nested groups 250k, 500k and 1M deep with one triple at the
#    bottom: per doubling (target: at most 2.1), and 1M deep under 2 s.
# Each time is the fastest of five runs, tripleidx and its yardstick taking
# turns: on a shared machine the others only ever add time.  Prints each
# figure, its yardstick and the ratio; exits 1 naming every missed target.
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

# The fastest of five runs of tripleidx with option $1 in $t, and of sort
# in $s when $2 is "sort".
time_runs()
{
	t="" s=""
	for _ in 1 2 3 4 5; do
		x=$(run_time "$bin" "$1")
		if [ -z "$t" ] || [ "$x" -lt "$t" ]; then t=$x; fi
		if [ "${2:-}" = sort ]; then
			x=$(run_time env LC_ALL=C sort --parallel=1)
			if [ -z "$s" ] || [ "$x" -lt "$s" ]; then s=$x; fi
		fi
	done
}

sec() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
miss() { missed="$missed
  $1"; }

echo "main case: 1M triples, tripleidx against LC_ALL=C sort --parallel=1"
file=$tmp/main.1000000
generate_main 1000000 >"$file"
size=$(wc -c <"$file")
printf '  %-4s %12s %12s %8s %8s\n' mode tripleidx-s sort-s ratio target
for mode in -u -h; do
	time_runs "$mode" sort
	r=$(ratio "$t" "$s")
	printf '  %-4s %12s %12s %8s %8s\n' "$mode" "$(sec "$t")" "$(sec "$s")" "$r" 1.50
	if above "$r" 1.5; then miss "main case $mode: $r times sort's time (target 1.5)"; fi
	kb=$( { /usr/bin/time -f %M "$bin" "$mode" <"$file" >/dev/null; } 2>&1)
	m=$(ratio $((kb * 1024)) "$size")
	printf '  %-4s peak memory %d KB, input %d KB: %s times (target 2.50)\n' \
		"$mode" "$kb" $((size / 1024)) "$m"
	if above "$m" 2.5; then miss "main case $mode: peak memory $m times the input (target 2.5)"; fi
done

# Growth per doubling of $2 (the time at $1) against linear growth.
grow()
{
	what=$1 prev=$2 now=$3
	g=$(ratio "$now" "$prev")
	printf '    per doubling %s (linear 2.00, target 2.10)\n' "$g"
	if above "$g" 2.1; then miss "$what: $g per doubling (target 2.1)"; fi
}

echo "file size: the main case at 250k, 500k and 1M triples"
prev=
for n in 250000 500000 1000000; do
	file=$tmp/main.$n
	[ -f "$file" ] || generate_main "$n" >"$file"
	time_runs -u sort
	printf '  %8d triples: %s s (sort %s s, ratio %s)\n' "$n" "$(sec "$t")" \
		"$(sec "$s")" "$(ratio "$t" "$s")"
	if [ -n "$prev" ]; then grow "file size at $n triples" "$prev" "$t"; fi
	prev=$t
done

echo "nesting: a chain of groups, one triple at the bottom"
prev=
for n in 250000 500000 1000000; do
	file=$tmp/chain.$n
	generate_chain "$n" >"$file"
	time_runs -u
	printf '  %8d deep: %s s\n' "$n" "$(sec "$t")"
	if [ -n "$prev" ]; then grow "chain depth at $n" "$prev" "$t"; fi
	prev=$t
done
printf '  1M deep: %s s (target under 2 s)\n' "$(sec "$t")"
if above "$t" 2000000000; then miss "1M deep chain: $(sec "$t") s (target 2 s)"; fi

if [ -n "$missed" ]; then
	echo "missed targets:$missed" >&2
	exit 1
fi
echo "every target met"
