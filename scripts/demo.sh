#!/usr/bin/env bash
# The launcher's main job from a terminal, against the substitute service on loopback: build, start
# kivo-devservice, sign in to the demo account, install the demo game, verify it, list the games, stop
# the service. Safe to run again: the service keeps its data folder, the launcher starts from fresh
# folders of its own every time. KIVO_DEMO_DIR chooses where both live.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
DEMO="${KIVO_DEMO_DIR:-${TMPDIR:-/tmp}/kivo-demo}"
DATA="$DEMO/service"
CLIENT="$DEMO/client"

bash scripts/build.sh kivoctl kivo-devservice >/dev/null

mkdir -p "$DATA"
rm -rf "$CLIENT"
mkdir -p "$CLIENT/home"
rm -f "$DATA/deploy.json"

"$ROOT/build/bin/kivo-devservice" --data "$DATA" --port 0 >"$DEMO/service.log" 2>&1 &
SERVICE_PID=$!
stop_service() {
  kill "$SERVICE_PID" 2>/dev/null || true
  wait "$SERVICE_PID" 2>/dev/null || true
}
trap stop_service EXIT

for _ in $(seq 1 300); do
  [ -s "$DATA/deploy.json" ] && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$DEMO/service.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$DATA/deploy.json" ] || { echo "demo: kivo-devservice did not start" >&2; cat "$DEMO/service.log" >&2; exit 1; }
head -n 1 "$DEMO/service.log"

# The launcher sees only the service and folders of its own.
export KIVO_DEPLOY_CONFIG="$DATA/deploy.json"
export HOME="$CLIENT/home"
export XDG_CONFIG_HOME="$CLIENT/config" XDG_DATA_HOME="$CLIENT/data" XDG_CACHE_HOME="$CLIENT/cache"
export WINEPREFIX="$CLIENT/wine"
unset LOCALAPPDATA
KIVOCTL="$ROOT/build/bin/kivoctl"

echo "== sign in as demo"
"$KIVOCTL" login demo --password-stdin <"$DATA/demo-password.txt" >/dev/null
echo "signed in"
echo "== install brakka"
"$KIVOCTL" install brakka
echo "== verify brakka"
"$KIVOCTL" verify brakka
echo "== games"
"$KIVOCTL" games
echo "== launch brakka (the demo game ends by itself after a few seconds)"
"$KIVOCTL" launch brakka
