#!/bin/sh
# Each program once on this terminal and once through a pipe.
for program in "$@"; do
	name=${program##*/}
	printf '\n== %s on the terminal\n' "$name"
	"$program"
	printf '\n== %s | cat\n' "$name"
	"$program" | cat
done
