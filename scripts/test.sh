#!/usr/bin/env bash
# Builds everything and runs the whole test suite. The end-to-end and window
# tests each bring their own network namespace, X display and session bus
# (tests/support/run-isolated.sh), so everything runs in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh

build=${ZELK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build"

if [ -f tests/page/package.json ]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
fi

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
if [ "${ZELK_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B "$build-asan" -G Ninja -DZELK_SANITIZE=ON -DZELK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$build-asan" --target zelk_unit_tests
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-asan" --output-on-failure -L '^unit$' -j"$(nproc)"
fi
