#!/bin/sh
# Checks the package that `make package` built with lintian (any error or
# warning fails; what lintian says at info level is shown), then installs it
# into a fresh Debian 12 root (tools/fresh-test.sh) the way a user would,
# `dpkg -i` and then `apt-get -f install` for its dependencies, and tries it
# there (tools/package-smoke.sh): manual pages, tab completion, and the
# installed tool started offscreen, still running after two seconds. Needs
# root; takes several minutes.
#
#   tools/package-test.sh [package build directory, default build-package]
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-package}
case "$dir" in /*) ;; *) dir="$repo/$dir" ;; esac

version=$(sed -n 's/^project(kvst VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
deb="$dir/kvst_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
    echo "no $deb: run make package first" >&2
    exit 1
fi

echo "== lintian $(basename "$deb")"
lintian --fail-on error,warning --display-info "$deb" || {
    echo "package-test: lintian finds errors or warnings in $deb" >&2
    exit 1
}

FRESH_FILES="$deb" exec "$repo/tools/fresh-test.sh" "sh tools/package-smoke.sh ~/$(basename "$deb")"
