#!/bin/sh
# Run inside the fresh root by tools/package-test.sh, as an ordinary user with
# sudo: installs the package, reads its manual pages, tries its tab
# completion and starts the installed tool.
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
         /usr/share/metainfo/org.example.kvst.metainfo.xml /usr/share/doc/kvst/copyright \
         /usr/share/doc/kvst/changelog.gz \
         /usr/share/icons/hicolor/scalable/apps/kvst.svg \
         /usr/share/icons/hicolor/16x16/apps/kvst.png /usr/share/icons/hicolor/256x256/apps/kvst.png \
         /usr/share/doc/kvst/README.md; do
    [ -f "$f" ] || { echo "package-test: $f is missing" >&2; exit 1; }
done
[ "$(command -v kvst)" = /usr/bin/kvst ] || { echo "package-test: kvst is not on the PATH" >&2; exit 1; }
# The programs beside the tool find their libraries too.
kvst-sim --help >/dev/null 2>&1 || [ $? -ne 127 ] || { echo "package-test: kvst-sim does not start" >&2; exit 1; }
kvst-replay /dev/null >/dev/null 2>&1 || [ $? -ne 127 ] || { echo "package-test: kvst-replay does not start" >&2; exit 1; }
# The Python module, where the package carries it, for Debian's interpreter.
if dpkg -L kvst | grep -q '/dist-packages/kvst/__init__.py$'; then
    /usr/bin/python3 -c 'import kvst; kvst.Loop; kvst.read_capture' ||
        { echo "package-test: python3 cannot import kvst" >&2; exit 1; }
fi

# Manual pages and tab completion as a user meets them: man and
# bash-completion are what a desktop installation has.
sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends man-db bash-completion
for p in kvst kvst-sim kvst-replay kvst-records kvst-monitor kvst-test; do
    man -w "$p" >/dev/null || { echo "package-test: no manual page for $p" >&2; exit 1; }
done
MANWIDTH=80 man -P cat kvst-test 2>/dev/null | grep -q "EXIT STATUS" ||
    { echo "package-test: man kvst-test does not show its exit status" >&2; exit 1; }
# What Tab offers after "kvst-test " and after "kvst-sim --role b", loaded
# the way bash-completion loads a command's completion on first use.
complete_line() {
    bash --norc -c '. /usr/share/bash-completion/bash_completion
        __load_completion "$1" || exit 1
        fn=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        echo "${COMPREPLY[*]}"' complete_line "$@"
}
[ "$(complete_line kvst-test '')" = "run check --help --version" ] ||
    { echo "package-test: Tab after kvst-test offers '$(complete_line kvst-test '')'" >&2; exit 1; }
[ "$(complete_line kvst-sim --role b)" = "balancers bms bms+balancers" ] ||
    { echo "package-test: Tab after kvst-sim --role b offers '$(complete_line kvst-sim --role b)'" >&2; exit 1; }
echo "package-test: man kvst-test and tab completion work"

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
