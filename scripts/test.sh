#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration, end to end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The Discord presence tests talk to arRPC; install it (from its lock file) only when it is missing or stale.
peer=tests/integration/discord/peer
if [ ! -f "$peer/node_modules/.package-lock.json" ] || [ "$peer/package-lock.json" -nt "$peer/node_modules/.package-lock.json" ]; then
  (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd build
ctest --output-on-failure -j2 "$@"
bash ../scripts/fuzz.sh 3
