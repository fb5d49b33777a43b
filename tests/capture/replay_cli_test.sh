#!/bin/sh
# kvst-replay as scripts use it: the golden capture's lines exactly, a cut
# capture's whole frames with status 2, anything else refused with status 1.
# Packets whose flags carry both direction bits print as of unknown direction.
set -u
replay="$1"
data="$2"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0

"$replay" "$data/golden.pcapng" > "$scratch/out.txt" || { echo "golden: exit $?"; fail=1; }
diff -u "$data/golden.txt" "$scratch/out.txt" || fail=1

"$replay" "$data/both_directions.pcapng" > "$scratch/both.txt" 2> "$scratch/both.err"
rc=$?
[ "$rc" -eq 0 ] || { echo "both directions: exit $rc, wanted 0"; cat "$scratch/both.err"; fail=1; }
diff -u "$data/both_directions.txt" "$scratch/both.txt" || fail=1

head -c 700 "$data/golden.pcapng" > "$scratch/cut.pcapng"
"$replay" "$scratch/cut.pcapng" > "$scratch/cut.txt" 2> "$scratch/cut.err"
rc=$?
[ "$rc" -eq 2 ] || { echo "cut: exit $rc, wanted 2"; fail=1; }
lines=$(wc -l < "$scratch/cut.txt")
head -n "$lines" "$data/golden.txt" | diff -u - "$scratch/cut.txt" || fail=1
grep -q "cut short" "$scratch/cut.err" || { echo "cut: no reason on stderr"; fail=1; }

printf 'not a capture\n' > "$scratch/text.txt"
"$replay" "$scratch/text.txt" > "$scratch/text.out" 2> "$scratch/text.err"
rc=$?
[ "$rc" -eq 1 ] || { echo "text: exit $rc, wanted 1"; fail=1; }
[ -s "$scratch/text.out" ] && { echo "text: printed frames"; fail=1; }
grep -q "not a pcap or pcapng capture" "$scratch/text.err" || { echo "text: no reason"; fail=1; }
exit $fail
