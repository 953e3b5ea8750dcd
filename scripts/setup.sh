#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages and builds
# what no package ships ready (GoogleTest for i386, scripts/gtest32.sh). Safe
# to run repeatedly, and at once from several clones sharing a TRQ_DEPS_DIR.
#   --program   only what building and running the program takes (scripts/run.sh);
#               the configuration looks for GoogleTest too, so its packages come along
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps="${TRQ_DEPS_DIR:-$here/.deps}"

packages=(
  build-essential cmake ninja-build pkg-config git
  g++ gcc-multilib g++-multilib lib32z1-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  zlib1g-dev
  libftdi1-dev libusb-1.0-0-dev
  nlohmann-json3-dev
  qt6-base-dev qt6-qpa-plugins xvfb xauth imagemagick
  xdotool openbox libxcb1-dev
  zip unzip gzip
  qemu-user
)
program_only=0
if [ "${1:-}" = --program ]; then
  program_only=1
  packages=(build-essential cmake ninja-build pkg-config g++ zlib1g-dev libftdi1-dev libusb-1.0-0-dev
            nlohmann-json3-dev googletest libgtest-dev libgmock-dev qt6-base-dev qt6-qpa-plugins libxcb1-dev xvfb xauth)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$program_only" = 1 ]; then echo "setup: the program's dependencies ready"; exit 0; fi

# GoogleTest for the 32-bit build, from the sources the googletest package
# ships (scripts/test.sh builds it also when it skips this script).
bash "$here/scripts/gtest32.sh"
echo "setup: dependencies ready"
