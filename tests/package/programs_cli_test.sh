#!/bin/sh
# Every program answers --version with "<program> <version>" and --help with
# its usage, both on standard output with status 0, and without a display
# (the window opens none for them).
#   programs_cli_test.sh VERSION PROGRAM...
set -u
version=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
for program in "$@"; do
    name=$(basename "$program")
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version > "$scratch/out" 2> "$scratch/err"
    rc=$?
    [ "$rc" -eq 0 ] || { echo "$name --version: exit $rc"; cat "$scratch/err"; fail=1; }
    [ "$(cat "$scratch/out")" = "$name $version" ] || { echo "$name --version printed:"; cat "$scratch/out"; fail=1; }

    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help > "$scratch/out" 2> "$scratch/err"
    rc=$?
    [ "$rc" -eq 0 ] || { echo "$name --help: exit $rc"; cat "$scratch/err"; fail=1; }
    grep -q "^Usage: $name" "$scratch/out" || { echo "$name --help: no Usage: line on standard output"; fail=1; }
    grep -q -- "--version" "$scratch/out" || { echo "$name --help does not mention --version"; fail=1; }
    [ -s "$scratch/err" ] && { echo "$name --help wrote to standard error:"; cat "$scratch/err"; fail=1; }
done
exit $fail
