#!/usr/bin/env bash
# Configures and builds into a build folder:
#   build.sh [BUILD_DIR] [--target NAME]... [extra cmake options...]
# Without --target everything is built (the module, the runner, the tests and
# the benchmarks); with it only the named targets and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
targets=()
while [ "${1:-}" = "--target" ]; do
  targets+=(--target "$2")
  shift 2
done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
