#!/bin/sh
# Renders the tool's icon (packaging/icons/kvst.svg) into the PNGs the package
# installs, one per usual size. The PNGs are committed, so neither the build
# nor the package needs a renderer; run this after changing the SVG.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -eu
dir=$(cd "$(dirname "$0")/../packaging/icons" && pwd)
command -v rsvg-convert >/dev/null 2>&1 || {
    echo "render-icons needs rsvg-convert (apt-get install librsvg2-bin)" >&2
    exit 1
}
for size in 16 24 32 48 64 128 256; do
    mkdir -p "$dir/$size"
    rsvg-convert --width "$size" --height "$size" "$dir/kvst.svg" -o "$dir/$size/kvst.png"
done
