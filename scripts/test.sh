#!/usr/bin/env bash
# Sets up the machine, builds Pellucor and runs every test: first the layers
# without widgets under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DPELLUCOR_SANITIZE=ON -DPELLUCOR_GUI=OFF
echo "== sanitizer build: tests"
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$(nproc)")

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== full build: tests"
cd build
ctest --output-on-failure -j "$(nproc)"
