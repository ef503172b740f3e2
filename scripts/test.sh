#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Windowed tests run under
# Xvfb with a session bus of their own.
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

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
if [ "${ZELK_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B "$build-asan" -G Ninja -DZELK_SANITIZE=ON -DZELK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$build-asan" --target zelk_unit_tests
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-asan" --output-on-failure -L '^unit$' -j"$(nproc)"
fi
