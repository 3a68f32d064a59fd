#!/usr/bin/env bash
# The launcher's main job from a terminal: builds, then shows the launcher's settings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
./build/bin/kivoctl call settings_get
