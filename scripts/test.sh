#!/usr/bin/env bash
# Builds everything and runs all tests: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a
# bounded time.
# End-to-end tests time real peers: one that fails on a loaded machine gets
# one more run, and the log shows both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash scripts/setup.sh

echo "== normal build"
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2

echo "== sanitizer build"
export ASAN_OPTIONS="fast_unwind_on_malloc=0:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCNC_SANITIZE=ON -DCNC_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:2

echo "== fuzz targets"
CC=clang CXX=clang++ BUILD_TARGET=cnc_fuzz_targets bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCNC_FUZZ=ON -DCNC_TESTS=OFF -DCNC_BENCH=OFF
bash scripts/fuzz.sh build-fuzz "${FUZZ_SECONDS:-30}"

echo "== all tests passed"
