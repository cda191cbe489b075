#!/usr/bin/env bash
# Installs what is missing, builds the runner and the plug-in module (not the
# tests and benchmarks: scripts/test.sh builds those), and runs the runner on
# its built-in default scene.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build --target brickles
./build/brickles "$@"
