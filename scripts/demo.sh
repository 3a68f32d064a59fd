#!/usr/bin/env bash
# The launcher's main job against the substitute service on loopback, from the optimised build in
# build-release/. With a display: starts kivo-devservice and opens the kivo-client window against it; sign
# in with the printed account and install from the window. Without one (or with KIVO_DEMO_TERMINAL=1): the
# terminal road (sign in, install, verify, game list, launch), then a screenshot of the window, signed in
# on the game page, under a private X server, and one of the game's own window there. Both roads start the demo game, a Windows program, through
# Wine in a prefix of the demo's own, which the first start prepares. Safe to run again: the service keeps
# its data folder, the launcher starts from fresh folders of its own every time. KIVO_DEMO_DIR chooses
# where both live.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
DEMO="${KIVO_DEMO_DIR:-${TMPDIR:-/tmp}/kivo-demo}"
DATA="$DEMO/service"
CLIENT="$DEMO/client"
BIN="$ROOT/build-release/bin"

mkdir -p "$DEMO"
# Quiet when the build succeeds; the compiler's output when it does not.
if ! bash scripts/release-build.sh kivoctl kivo-devservice kivo-client >"$DEMO/build.log" 2>&1; then
  cat "$DEMO/build.log" >&2
  exit 1
fi

mkdir -p "$DATA"
rm -rf "$CLIENT"
mkdir -p "$CLIENT/home"
rm -f "$DATA/deploy.json"

PIDS=()
stop_all() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  WINEPREFIX="$CLIENT/wine" wineserver -k 2>/dev/null || true
}
trap stop_all EXIT

"$BIN/kivo-devservice" --data "$DATA" --port 0 >"$DEMO/service.log" 2>&1 &
SERVICE_PID=$!
PIDS+=("$SERVICE_PID")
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
export XDG_RUNTIME_DIR="$CLIENT/runtime"
export WINEPREFIX="$CLIENT/wine"
# The demo keeps to a session bus of its own (below), with a login keyring of its own on it.
unset DBUS_SESSION_BUS_ADDRESS
unset LOCALAPPDATA
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
KIVOCTL="$BIN/kivoctl"

if [ -z "${KIVO_DEMO_TERMINAL:-}" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "== Kivo Client is opening. Sign in as: demo"
  echo "   password: the first line of $DATA/demo-password.txt"
  "$BIN/kivo-client"
  exit 0
fi

echo "== sign in as demo"
"$KIVOCTL" login demo --password-stdin <"$DATA/demo-password.txt" >/dev/null
echo "signed in"
echo "== install brakka"
"$KIVOCTL" install brakka
echo "== verify brakka"
"$KIVOCTL" verify brakka
echo "== games"
"$KIVOCTL" games
echo "== launch brakka through Wine (the first start prepares the prefix; the demo game ends by itself after a few seconds)"
"$KIVOCTL" launch brakka

# The window, as a person would see it: a private X server with a window manager, the launcher restoring
# the remembered session onto the game page, one screenshot.
echo "== the window"
SHOT="$DEMO/kivo-client.png"
DISPLAY_FILE="$DEMO/display"
rm -f "$DISPLAY_FILE" "$SHOT"
sh -c "exec Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>'$DISPLAY_FILE'" >"$DEMO/xvfb.log" 2>&1 &
PIDS+=("$!")
for _ in $(seq 1 100); do [ -s "$DISPLAY_FILE" ] && break; sleep 0.1; done
[ -s "$DISPLAY_FILE" ] || { echo "demo: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$DISPLAY_FILE")"
# A session bus of its own: the launcher's single-instance check and the tray need one.
BUS_FILE="$DEMO/bus"
rm -f "$BUS_FILE"
sh -c "exec dbus-daemon --session --nofork --print-address=3 3>'$BUS_FILE'" >"$DEMO/dbus.log" 2>&1 &
PIDS+=("$!")
for _ in $(seq 1 100); do [ -s "$BUS_FILE" ] && break; sleep 0.1; done
[ -s "$BUS_FILE" ] || { echo "demo: the session bus did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$BUS_FILE")"
export DBUS_SESSION_BUS_ADDRESS
PIDS+=("$(bash scripts/login-keyring.sh "$DEMO/keyring")")
openbox >"$DEMO/openbox.log" 2>&1 &
PIDS+=("$!")
"$BIN/kivo-client" >"$DEMO/client.log" 2>&1 &
CLIENT_PID=$!
PIDS+=("$CLIENT_PID")
if ! timeout 30 xdotool search --sync --onlyvisible --name '^Kivo Client$' >/dev/null 2>&1; then
  echo "demo: the window did not appear" >&2
  cat "$DEMO/client.log" >&2
  exit 1
fi
# The page restores the session and checks the installed game before it settles on the game page.
sleep 8
import -display "$DISPLAY" -window root "$SHOT"
echo "screenshot of the window: $SHOT"

# The game on the same desktop, in its own window drawn with Direct3D 9 through Wine; it ends by itself.
# The headless launch above left a Wine session without a display, which the game must not join.
echo "== the game's window"
WINEPREFIX="$CLIENT/wine" timeout 30 wineserver -w 2>/dev/null || true
GAME_SHOT="$DEMO/brakka-game.png"
rm -f "$GAME_SHOT"
BRAKKA_DEMO_SWITCHES="--run-seconds 8" "$KIVOCTL" launch brakka >"$DEMO/game.log" 2>&1 &
GAME_PID=$!
GAME_WINDOW=$(timeout 60 xdotool search --sync --onlyvisible --name '^Brakka [0-9.]+$' 2>/dev/null | head -n 1 || true)
if [ -z "$GAME_WINDOW" ]; then
  echo "demo: the game's window did not appear" >&2
  cat "$DEMO/game.log" >&2
  exit 1
fi
sleep 1  # a few frames drawn
import -display "$DISPLAY" -window "$GAME_WINDOW" "$GAME_SHOT"
wait "$GAME_PID"
tail -n 1 "$DEMO/game.log"
echo "screenshot of the game's window: $GAME_SHOT"
