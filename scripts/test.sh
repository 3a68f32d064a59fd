#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration, end to end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/test-peers.sh
cd build
ctest --output-on-failure -j2 "$@"
bash ../scripts/fuzz.sh 3
