#!/usr/bin/env bash
# Builds TARGET... in build-release/: optimised, no sanitizers, no tests, the benchmark drivers on. The
# deployment override stays (the demo's service and the benchmarks choose their ports); the Debian package
# is built elsewhere (scripts/package.sh) with it compiled out. The demo and every benchmark use this build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
exec 9>"${TMPDIR:-/tmp}/kivo-build.lock"
flock 9
if ! grep -qx 'KIVO_BUILD_BENCH:BOOL=ON' build-release/CMakeCache.txt 2>/dev/null; then
  nice -n 10 cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_SANITIZE=OFF \
    -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=ON >/dev/null
fi
nice -n 10 ninja -C build-release -j2 "$@"
