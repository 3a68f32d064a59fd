#!/usr/bin/env bash
# Configures and builds into build/ (AddressSanitizer and UndefinedBehaviorSanitizer on, as the tests
# run). Two jobs: the machines have two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON >/dev/null
fi
# Helpers working in one tree take turns.
exec 9>"${TMPDIR:-/tmp}/kivo-build.lock"
flock 9
ninja -C build -j2 "$@"
