#!/usr/bin/env bash
# Builds the client and starts it; arguments are passed on (for example a zelk:// link).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DZELK_TESTS=OFF -DZELK_BENCH=OFF
cmake --build build --target zelk_desktop
exec build/src/zelk_desktop "$@"
