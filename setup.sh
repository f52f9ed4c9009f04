#!/usr/bin/env bash
# Installs what the build needs from Debian (only what is missing), builds,
# and renders a demo frame of the built-in test picture.
set -euo pipefail
cd "$(dirname "$0")"

# libgs-dev and fonts-urw-base35: the PostScript engine; libseccomp-dev: its
# workers' system-call filter; ghostscript (the gs program) only for the
# benchmark that times it beside ours.
packages=(g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libopenimageio-dev libosmesa6-dev
  libgs-dev fonts-urw-base35 libseccomp-dev ghostscript)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"

# The demo: four families on the bundled photographs (tests/data), in out/.
mkdir -p out
fx=./build/bin/fxhost
"$fx" render Zephrons.Kal -i tests/data/astronaut.png -o out/demo-warp-kal.png
"$fx" render Zephrons.Ripple -i tests/data/coffee.png -o out/demo-water-ripple.png
"$fx" render Zephrons.Snow -i tests/data/chelsea.png --frames 0-100 -o out/demo-simulation-snow.png
"$fx" render Zephrons.Clouds -i tests/data/chelsea.png -o out/demo-sky-clouds.png
echo "Demo frames: out/demo-*.png (a warp, water, snow after 100 frames, a sky)"
