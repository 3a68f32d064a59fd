#!/usr/bin/env bash
# Installs the real peers the tests talk to that are not Debian packages. The Discord presence tests talk
# to arRPC; install it (from its lock file) only when it is missing or stale.
set -euo pipefail
cd "$(dirname "$0")/.."
peer=tests/integration/discord/peer
if [ ! -f "$peer/node_modules/.package-lock.json" ] || [ "$peer/package-lock.json" -nt "$peer/node_modules/.package-lock.json" ]; then
  (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error)
fi
