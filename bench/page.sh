#!/usr/bin/env bash
# Builds the page and runs its benchmarks (start-up, frame rate under progress events, embedded size).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh kivo_page >/dev/null
node bench/page.mjs build/page
