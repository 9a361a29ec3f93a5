#!/bin/sh
# demo: tintsetup, listing colours for the shell
# The shell code tintsetup writes for a Bourne shell from the shipped
# database, then that code evaluated and a listing made through its ls.
set -eu
: "${BUILD:?}" "${TOP:?}"
tint="$BUILD/colour-setup/tintsetup"
db="$TOP/colour-setup/DIR_COLORS"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

mkdir "$work/photos"
ln -s photos "$work/pictures"
ln -s gone "$work/stale-link"
mkfifo "$work/queue"
printf '#!/bin/sh\n' >"$work/run.sh"
chmod 755 "$work/run.sh"
for f in backup.tar notes.txt song.mp3 logo.png; do : >"$work/$f"; done

echo "\$ TERM=xterm tintsetup -s DIR_COLORS"
TERM=xterm "$tint" -s "$db"
echo
# The database asks for colour only on a terminal (COLOR tty), so the
# listing asks for it outright, to show through a pipe as well.
echo "\$ eval \"\$(tintsetup -s DIR_COLORS)\"; ls --color=always -1"
TERM=xterm sh -c 'eval "$("$1" -s "$2")" && cd "$3" && ls --color=always -1' \
	sh "$tint" "$db" "$work"
