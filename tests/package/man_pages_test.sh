#!/bin/sh
# The manual pages as man reads them: each renders without a warning (the
# check lintian makes), names its program and carries the sections the help
# text cannot give.
#   man_pages_test.sh MAN_DIR PROGRAM...
set -u
dir=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
for name in "$@"; do
    page="$dir/$name.1.gz"
    [ -f "$page" ] || { echo "$page is missing"; fail=1; continue; }
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" > /dev/null 2> "$scratch/warnings"
    [ -s "$scratch/warnings" ] && { echo "$name.1 renders with warnings:"; cat "$scratch/warnings"; fail=1; }
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b > "$scratch/page"
    grep -qE "^ *$name[[:space:]]+-[[:space:]]" "$scratch/page" || { echo "$name.1: no NAME line for $name"; fail=1; }
    for section in SYNOPSIS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        grep -q "^$section" "$scratch/page" || { echo "$name.1: no $section section"; fail=1; }
    done
    grep -q -- "--version" "$scratch/page" || { echo "$name.1 does not list --version"; fail=1; }
done
exit $fail
