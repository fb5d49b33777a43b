#!/bin/sh
# Run inside the fresh root by tools/package-test.sh, as an ordinary user with
# sudo: installs the package and starts the installed tool.
set -eu
deb=$1

sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
# dpkg alone stops at the missing libraries; apt then brings them and
# finishes the configuration, as the user's own `apt-get -f install` would.
if ! sudo dpkg -i "$deb"; then
    sudo env DEBIAN_FRONTEND=noninteractive apt-get -f install -y -q --no-install-recommends
fi
status=$(dpkg-query -W -f='${Status}' kvst)
[ "$status" = "install ok installed" ] || { echo "package-test: kvst is '$status'" >&2; exit 1; }

for f in /usr/bin/kvst /usr/bin/kvst-sim /usr/bin/kvst-replay /usr/share/applications/kvst.desktop \
         /usr/share/icons/hicolor/scalable/apps/kvst.svg \
         /usr/share/icons/hicolor/16x16/apps/kvst.png /usr/share/icons/hicolor/256x256/apps/kvst.png \
         /usr/share/doc/kvst/README.md; do
    [ -f "$f" ] || { echo "package-test: $f is missing" >&2; exit 1; }
done
[ "$(command -v kvst)" = /usr/bin/kvst ] || { echo "package-test: kvst is not on the PATH" >&2; exit 1; }
# The programs beside the tool find their libraries too.
kvst-sim --help >/dev/null 2>&1 || [ $? -ne 127 ] || { echo "package-test: kvst-sim does not start" >&2; exit 1; }
kvst-replay /dev/null >/dev/null 2>&1 || [ $? -ne 127 ] || { echo "package-test: kvst-replay does not start" >&2; exit 1; }

run=$(mktemp -d)
cd "$run"
QT_QPA_PLATFORM=offscreen kvst >"$run/kvst.log" 2>&1 &
pid=$!
sleep 2
if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "package-test: the installed kvst started and stayed up for two seconds"
else
    rc=0
    wait "$pid" || rc=$?
    echo "package-test: the installed kvst ended within two seconds (exit $rc):" >&2
    cat "$run/kvst.log" >&2
    exit 1
fi
