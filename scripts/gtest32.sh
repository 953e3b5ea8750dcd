#!/usr/bin/env bash
# Builds GoogleTest for i386 (no Debian package ships it) from the sources
# the googletest package puts in /usr/src/googletest, into
# $TRQ_DEPS_DIR/gtest32 (default .deps in the source folder), where it is
# missing. Needs no root. Several clones may share one TRQ_DEPS_DIR and set
# up at once: one builds, under a lock, into a folder of its own that is
# renamed into place when whole; the others wait for it and find it done.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps="${TRQ_DEPS_DIR:-$here/.deps}"
[ "${deps#/}" != "$deps" ] || deps=$here/$deps  # a relative one from the source folder
gt32="$deps/gtest32"
done_mark="$gt32/lib/libgtest.a"
wait_s=1800  # a set-up that takes longer has stalled

[ -f "$done_mark" ] && exit 0
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "gtest32: /usr/src/googletest is missing: install the package googletest (scripts/setup.sh does)" >&2
  exit 1
fi
mkdir -p "$deps"
exec 9>>"$deps/.gtest32.lock"
if ! flock -n 9; then
  echo "gtest32: another set-up is building GoogleTest for i386 in $deps; waiting for it (at most ${wait_s} s)" >&2
  if ! flock -w "$wait_s" 9; then
    echo "gtest32: the other set-up did not finish within ${wait_s} s ($deps/.gtest32.lock is held)" >&2
    exit 1
  fi
fi
# The one before may have built it meanwhile.
[ -f "$done_mark" ] && exit 0

work=$(mktemp -d "$deps/gtest32.tmp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake -S /usr/src/googletest -B "$work/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
  -DCMAKE_INSTALL_PREFIX="$work/gtest32" >/dev/null
cmake --build "$work/build" -j"${TRQ_JOBS:-$(nproc)}" >/dev/null
cmake --install "$work/build" >/dev/null
sed -i "s|$work/gtest32|$gt32|g" "$work/gtest32"/lib/pkgconfig/*.pc
# A half-made folder of an older set-up (one killed in the middle) goes first.
rm -rf "$gt32"
mv "$work/gtest32" "$gt32"
echo "gtest32: GoogleTest for i386 built in $gt32"
