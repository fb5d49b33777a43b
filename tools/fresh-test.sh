#!/bin/sh
# Runs `make test` the way a new user on a fresh Debian 12 machine would: a
# minimal root built with mmdebstrap from this machine's apt sources, a clean
# clone of the committed tree, an ordinary user with sudo rights. A package
# the build reads but the install list forgets fails here, not on the user's
# desk. Needs root (chroot and mounts) and takes several minutes.
#
#   tools/fresh-test.sh [command run in the clone, default "make test"]
#
# FRESH_KEEP=1 keeps the root (printed at the end) for a look inside.
# FRESH_FILES="a b" copies these files into the new user's home as well.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
cmd=${1:-make test}

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-test needs root (mmdebstrap, chroot and mounts); try: sudo $0" >&2
    exit 1
fi
for tool in mmdebstrap git; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "fresh-test needs $tool (apt-get install $tool)" >&2
        exit 1
    }
done

work=$(mktemp -d /var/tmp/kvst-fresh.XXXXXX)
root=$work/root
mounted=""

cleanup() {
    for m in $mounted; do umount -l "$m" 2>/dev/null || true; done
    if [ "${FRESH_KEEP:-0}" = 1 ]; then
        echo "fresh root kept in $root"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT INT TERM

# The machine's own apt sources, enabled files only.
set --
[ -s /etc/apt/sources.list ] && set -- "$@" /etc/apt/sources.list
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && set -- "$@" "$f"
done
if [ $# -eq 0 ]; then
    echo "no apt sources found in /etc/apt" >&2
    exit 1
fi

start=$(date +%s)
echo "== building a minimal Debian 12 root in $root"
mmdebstrap --quiet --variant=minbase --include=make,git,sudo,ca-certificates \
    bookworm "$root" "$@"

echo "== a clean clone of $(git -C "$repo" rev-parse --short HEAD) for a new user"
chroot "$root" useradd --create-home --shell /bin/bash newuser
echo "newuser ALL=(ALL) NOPASSWD:ALL" > "$root/etc/sudoers.d/newuser"
chmod 0440 "$root/etc/sudoers.d/newuser"
git clone --quiet --no-local "$repo" "$root/home/newuser/kvst"
chroot "$root" chown -R newuser:newuser /home/newuser/kvst
for f in ${FRESH_FILES:-}; do
    cp "$f" "$root/home/newuser/"
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

mount -t proc proc "$root/proc" && mounted="$root/proc $mounted"
mount --bind /dev "$root/dev" && mounted="$root/dev $mounted"
mount --bind /dev/pts "$root/dev/pts" && mounted="$root/dev/pts $mounted"
mount -t tmpfs tmpfs "$root/tmp" && mounted="$root/tmp $mounted"

echo "== $cmd"
status=0
chroot "$root" runuser -l newuser -c "cd ~/kvst && $cmd" || status=$?
echo "== fresh-test: exit $status after $(( $(date +%s) - start )) s"
exit $status
