#!/bin/sh
# Installs the Debian packages the build needs, only those that are missing.
# Runs as root directly and through sudo otherwise; `apt-get update` only runs
# when something has to be installed.
set -eu

PACKAGES="cmake make g++ pkg-config
qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev qt6-qpa-plugins
libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
clang libclang-rt-14-dev fonts-dejavu-core locales
srecord libpcap0.8-dev tshark"
# Telemetry: the MQTT client, JSON and TOML; the broker and openssl for its tests.
PACKAGES="$PACKAGES libmosquitto-dev nlohmann-json3-dev libtomlplusplus-dev mosquitto openssl"
# Test plans: SHA-256 of plan and firmware files; the report schema check.
PACKAGES="$PACKAGES libssl-dev python3 python3-jsonschema python3-jinja2"
# The pack record store: SQLite and libpq; the server its tests start.
PACKAGES="$PACKAGES libsqlite3-dev libpq-dev postgresql-15"
# The Debian package: library dependencies (dpkg-shlibdeps), desktop entry and
# AppStream checks, manual pages made from --help (and read back for their
# warnings), Debian's own check of the package.
PACKAGES="$PACKAGES dpkg-dev desktop-file-utils appstream help2man man-db lintian"
# An outside reader of the plan report's PDF (page texts, page count).
PACKAGES="$PACKAGES poppler-utils"
# The Python module (pybind11 over the loop) for Debian's interpreter, its
# NumPy arrays, its pytest plugin and suites, and the examples' plots.
PACKAGES="$PACKAGES pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib"
# The window's translations: Qt's Linguist tools for CMake (qt_add_translations)
# and the lupdate and lrelease they run.
PACKAGES="$PACKAGES qt6-tools-dev qt6-l10n-tools"

missing=""
for p in $PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "These packages are missing and neither root nor sudo is available:$missing" >&2
    exit 1
fi
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
