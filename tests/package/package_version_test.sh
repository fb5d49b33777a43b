#!/bin/sh
# The package's changelog starts with this VERSION, and the AppStream
# metadata lists it as a release: a new VERSION cannot leave either behind.
#   package_version_test.sh CHANGELOG METAINFO VERSION
set -u
fail=0
head -n 1 "$1" | grep -qF "kvst ($3) " || { echo "$1 does not start with kvst ($3)"; fail=1; }
grep -qF "<release version=\"$3\"" "$2" || { echo "$2 has no release $3"; fail=1; }
exit $fail
