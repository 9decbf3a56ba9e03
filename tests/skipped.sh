#!/bin/sh
# The tests that skipped in the ctest run whose log is $1, under each
# reason; nothing where that run wrote no log.
[ -r "$1" ] || exit 0
exec awk -f "$(dirname "$0")/skipped.awk" "$1"
