#!/usr/bin/env bash
# Writes one PNG per window of the program into DIR, drawn offscreen with
# the real layouts and fonts (fonts-wqy-microhei for the Chinese texts):
#   scripts/screenshots.sh DIR
# Uses the build tree "build" when it exists, otherwise makes a Release
# tree "build-screenshots"; ccache is used when present.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)

build="$root/build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  build="$root/build-screenshots"
  options=(-DCMAKE_BUILD_TYPE=Release)
  if command -v ccache > /dev/null; then
    options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja "${options[@]}" > /dev/null
fi
cmake --build "$build" --target pellucor_screenshots -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
"$build/tests/app/pellucor_screenshots" "$out"
