#!/bin/sh
# The make targets' helpers: skip-summary lists each skipped test of a
# recorded run with its reason and nothing else; need-packages --list
# names each package of the purposes once, build's within every target's,
# and refuses a purpose packages.txt does not have.
# usage: tools_test.sh TOOLS-FOLDER
set -u
tools=$(cd "$1" && pwd)
fail=0
expect() {  # expect NAME WANTED GOT
	if [ "$2" = "$3" ]; then
		echo "ok: $1"
	else
		printf 'FAILED: %s\n    wanted:\n%s\n    got:\n%s\n' "$1" "$2" "$3"
		fail=$((fail + 1))
	fi
}

expect "skips with their reasons" "Skipped, each with its reason (2):
  A.Skips: needs root to make mount namespaces
  script.skip: no /run/systemd/, which only root may make" \
	"$("$tools/skip-summary" "$tools/testdata/skip-summary")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'x\n\n100%% tests passed, 0 tests failed out of 1\n' >"$work/ctest-summary.log"
expect "no skip" "No test was skipped." "$("$tools/skip-summary" "$work")"
expect "no run yet" "" "$("$tools/skip-summary" "$work/none")"

build=$("$tools/need-packages" --list)
expect "build by default" "$build" "$("$tools/need-packages" --list build)"
for purposes in "build check" "build check bench" "build demo" "build fuzz" \
	"build package" "check bench demo fuzz package build"; do
	# shellcheck disable=SC2086 # the purposes are words
	names=$("$tools/need-packages" --list $purposes)
	expect "$purposes: each package once" "" \
		"$(printf '%s\n' "$names" | sort | uniq -d)"
	expect "$purposes: the build set in it" "" \
		"$(printf '%s\n' "$build" | grep -vxF -e "$names")"
done
expect "procmail nowhere" "" \
	"$("$tools/need-packages" --list build check bench demo fuzz package | grep -x procmail)"
expect "rpcbind not for building" "" "$(printf '%s\n' "$build" | grep -x rpcbind)"
"$tools/need-packages" --list build nope >/dev/null 2>"$work/err"
expect "an unknown purpose fails" "1 need-packages: no purpose 'nope' in packages.txt (there are: build check bench demo fuzz package)" \
	"$? $(cat "$work/err")"
[ $fail -eq 0 ]
