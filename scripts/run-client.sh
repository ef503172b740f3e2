#!/usr/bin/env bash
# Builds the client and starts it; arguments are passed on (for example a zelk:// link).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-client -G Ninja -DZELK_TESTS=OFF -DZELK_BENCH=OFF
cmake --build build-client --target zelk_desktop
exec build-client/src/zelk_desktop "$@"
