#!/usr/bin/env bash
# Sets up the machine, builds Pellucor and runs every test: first the layers
# without widgets under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the engine bridge's tests under ThreadSanitizer, then the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DPELLUCOR_SANITIZE=ON -DPELLUCOR_GUI=OFF
echo "== sanitizer build: tests"
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$(nproc)")

# ThreadSanitizer (clang) over the tests of the code that runs threads: the
# engine bridge, where contexts run on several threads, the key generation
# worker, the batch runner and the zip packaging.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DPELLUCOR_TSAN=ON -DPELLUCOR_GUI=OFF > /dev/null
cmake --build build-tsan -j "$(nproc)" --target engine_tests keys_tests fileops_tests fake_gpg
echo "== thread sanitizer build: engine tests, key generation worker, batch runner"
(cd build-tsan &&
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 &&
  ctest --output-on-failure -j "$(nproc)" -L engine &&
  ctest --output-on-failure -j "$(nproc)" -R '^(KeyGenWorker|Batch|ImportRunner|KeyImport|KeyExport|Packaging|ZipWriter)')

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== full build: tests"
cd build
ctest --output-on-failure -j "$(nproc)"
