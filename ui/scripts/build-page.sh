#!/usr/bin/env bash
# Builds the page into OUT (index.html + assets/): installs the locked npm packages when the lock file
# changed, draws the artwork into ART, then runs vite. Usage: build-page.sh OUT ART
set -euo pipefail
cd "$(dirname "$0")/.."
out="$1"
art="$2"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
KIVO_ART_DIR="$art" node scripts/make-art.mjs
KIVO_ART_DIR="$art" KIVO_PAGE_OUT="$out" npx vite build --logLevel warn
touch "$out/index.html"
