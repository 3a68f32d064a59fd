#!/usr/bin/env bash
# Launch benchmark, in one of these modes:
#   bash bench/launch.sh          (console) launch_game up to the Windows program's first output line
#   bash bench/launch.sh window   Play up to the game's window mapped on a display of its own
#   bash bench/launch.sh first-play   the first Play after a fresh install, against a warm Play
#   bash bench/launch.sh sandbox  the console launch with the sandbox, against the same launch without
#
# Console mode: launch_game (kivo-bench-launch launch) against `wine Brakka.exe` started by hand in the
# same prefix (kivo-bench-launch wine), alternating round by round. The demo game runs with
# --run-seconds 0, without a display.
#   - warm: a prepared prefix. Once with Wine's server stopped before every run (a player's first start
#     of the day), once with it kept running (another Windows program already runs). Target: launch
#     <= 1.2x wine by hand.
#   - cold: a prefix that does not exist, which the launch prepares first, against `wineboot --init` alone
#     into a fresh prefix (Mono and Gecko turned off for both: nothing may be fetched). Reported only.
#   - with BASELINE_BIN, also another build's launch (an earlier commit's, without a change to weigh) in
#     the same warm rounds, reported against ours: the change's cost to a launch. Target: within 5%.
#
# Window mode: Wine's winemine.exe packaged as the game; Play (launch_game, kivo-bench-launch play) up to
# the moment its window is mapped (the window manager shows its frame), against `wine winemine.exe` by
# hand to the same moment (kivo-bench-launch wine-window), under Xvfb with openbox, alternating; the
# window is then closed as its close button would. Wine's server stopped before every run (target <=
# 1.2x), and running with another program's window open (target <= 1.5x).
#
# First-play mode: the demo game installed afresh from a kivo-devservice of the driver's own into a
# prefix that does not exist yet (which the install prepares alongside), then Play at once, up to the
# game's first line (kivo-bench-launch install-then-play); against a warm Play of that install, Wine's
# server stopped before it as the install leaves it. Rounds alternate. Target: <= 1.5x.
#
# Sandbox mode: the console mode's warm launch with Wine's server stopped before every run, with the
# setting sandboxGame and without it, alternating. Target: the sandbox adds at most 50 ms. Then beside a
# running Wine server, which a sandboxed game never joins (it starts its own in its sandbox), against the
# launch that joins it: reported only.
#
# Env: ROUNDS (default 5), LAUNCH_BENCH_BIN (a folder holding kivo-bench-launch already built; default:
#      the release build, built here), BASELINE_BIN (a folder holding the other build's kivo-bench-launch).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

if [ -n "${LAUNCH_BENCH_BIN:-}" ]; then
  BIN=$LAUNCH_BENCH_BIN
else
  bench_release_build kivo-bench-launch
  BIN="$BENCH_ROOT/build-release/bin"
fi
MODE=${1:-console}
case "$MODE" in console | window | first-play | sandbox) ;; *) echo "usage: bench/launch.sh [console|window|first-play|sandbox]" >&2; exit 2 ;; esac
WORK=$(mktemp -d /tmp/kivo-launch-bench-XXXXXX)
DESKTOP_PIDS=()
stop_server() { WINEPREFIX=$1 wineserver -k 2>/dev/null || true; WINEPREFIX=$1 wineserver -w 2>/dev/null || true; }
stop_all() {
  stop_server "$WORK/prefix"
  for p in "$WORK"/cold-* "$WORK"/fresh-*/prefix; do stop_server "$p"; done
  for pid in "${DESKTOP_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap stop_all EXIT

# The launcher's folders of its own; the game through Wine, with no display (the window mode makes one)
# and nothing printed by Wine.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all BRAKKA_DEMO_SWITCHES="--run-seconds 0"
unset DISPLAY WAYLAND_DISPLAY LOCALAPPDATA
mkdir -p "$HOME"
"$BIN/kivo-bench-launch" install "$WORK/game"

# timed RESULTS STEP...: runs kivo-bench-launch STEP... and appends the seconds it reports; BENCH_WITH
# names another folder holding kivo-bench-launch.
timed() {
  local results=$1
  shift
  "${BENCH_WITH:-$BIN}/kivo-bench-launch" "$@" 2>>"$results" >/dev/null || { echo "failed: $*" >&2; exit 1; }
}
# baseline RESULTS: the other build's launch, when there is one.
baseline() {
  if [ -n "${BASELINE_BIN:-}" ]; then BENCH_WITH=$BASELINE_BIN timed "$1" launch "$WORK/game"; fi
}
# report RESULTS_DIR OURS PEER [TARGET]: medians, the ratio ours/peer, and the target when one is given.
report() {
  python3 - "$@" <<'PY'
import statistics, sys
results, ours, peer = sys.argv[1:4]
target = float(sys.argv[4]) if len(sys.argv) > 4 else None
median = {t: statistics.median(float(l) for l in open(f"{results}/{t}.txt")) for t in (ours, peer)}
ratio = median[ours] / median[peer]
print(f"  {ours:24} {median[ours] * 1000:9.1f} ms")
print(f"  {peer:24} {median[peer] * 1000:9.1f} ms")
line = f"  {ours} / {peer}: {ratio:.2f}x"
if target is not None:
    line += f"  (target <= {target:g}x: {'met' if ratio <= target else 'MISSED'})"
print(line)
PY
}

console_mode() {
  echo "warm prefix: the first launch prepares it"
  timed "$WORK/prepare.txt" launch "$WORK/game"
  stop_server "$WINEPREFIX"

  echo "warm prefix, Wine's server stopped before every run ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    stop_server "$WINEPREFIX"
    timed "$WORK/launch-server-stopped.txt" launch "$WORK/game"
    stop_server "$WINEPREFIX"
    timed "$WORK/wine-server-stopped.txt" wine "$WORK/game"
    stop_server "$WINEPREFIX"
    baseline "$WORK/baseline-server-stopped.txt"
  done
  report "$WORK" launch-server-stopped wine-server-stopped 1.2
  [ -z "${BASELINE_BIN:-}" ] || report "$WORK" launch-server-stopped baseline-server-stopped 1.05

  echo "warm prefix, Wine's server running: another Windows program runs meanwhile ($ROUNDS rounds)"
  (cd "$WORK/game" && BRAKKA_DEMO_SWITCHES="--run-seconds 3600" wine Brakka.exe >/dev/null 2>&1 &)
  sleep 3
  for _ in $(seq "$ROUNDS"); do
    timed "$WORK/launch-server-running.txt" launch "$WORK/game"
    timed "$WORK/wine-server-running.txt" wine "$WORK/game"
    baseline "$WORK/baseline-server-running.txt"
  done
  report "$WORK" launch-server-running wine-server-running 1.2
  [ -z "${BASELINE_BIN:-}" ] || report "$WORK" launch-server-running baseline-server-running 1.05
  stop_server "$WINEPREFIX"

  echo "cold: a missing prefix prepared by the launch, against wineboot --init alone ($ROUNDS rounds)"
  for round in $(seq "$ROUNDS"); do
    WINEPREFIX="$WORK/cold-launch-$round" timed "$WORK/launch-cold.txt" launch "$WORK/game"
    stop_server "$WORK/cold-launch-$round"
    start=$(date +%s%N)
    WINEPREFIX="$WORK/cold-wineboot-$round" WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot.exe --init >/dev/null 2>&1
    echo "$(( $(date +%s%N) - start ))" | awk '{ printf "%.6f\n", $1 / 1e9 }' >>"$WORK/wineboot-cold.txt"
    stop_server "$WORK/cold-wineboot-$round"
    rm -rf "$WORK/cold-launch-$round" "$WORK/cold-wineboot-$round"
  done
  report "$WORK" launch-cold wineboot-cold
}

# A display of the benchmark's own: Xvfb and openbox, which maps a window once it is ready to be seen.
start_desktop() {
  local display_file="$WORK/display"
  sh -c "exec Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>'$display_file'" >"$WORK/xvfb.log" 2>&1 &
  DESKTOP_PIDS+=("$!")
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  [ -s "$display_file" ] || { echo "bench: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n 1 "$display_file")"
  openbox >"$WORK/openbox.log" 2>&1 &
  DESKTOP_PIDS+=("$!")
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
}

window_mode() {
  start_desktop
  cp /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winemine.exe "$WORK/game/Brakka.exe"
  echo "window mode: the first Play prepares the prefix"
  timed "$WORK/prepare.txt" play "$WORK/game" WineMine
  stop_server "$WINEPREFIX"

  echo "window mode, Wine's server stopped before every run ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    stop_server "$WINEPREFIX"
    timed "$WORK/play-server-stopped.txt" play "$WORK/game" WineMine
    stop_server "$WINEPREFIX"
    (cd "$WORK/game" && timed "$WORK/wine-server-stopped.txt" wine-window winemine.exe WineMine)
  done
  report "$WORK" play-server-stopped wine-server-stopped 1.2

  echo "window mode, Wine's server running: another program's window is open ($ROUNDS rounds)"
  (cd "$WORK/game" && wine notepad.exe >/dev/null 2>&1 &)
  timeout 60 xdotool search --sync --onlyvisible --name 'Notepad$' >/dev/null
  for _ in $(seq "$ROUNDS"); do
    timed "$WORK/play-server-running.txt" play "$WORK/game" WineMine
    (cd "$WORK/game" && timed "$WORK/wine-server-running.txt" wine-window winemine.exe WineMine)
  done
  report "$WORK" play-server-running wine-server-running 1.5
  stop_server "$WINEPREFIX"
}

first_play_mode() {
  echo "first Play after a fresh install, against a warm Play ($ROUNDS rounds)"
  for round in $(seq "$ROUNDS"); do
    local fresh="$WORK/fresh-$round"
    mkdir -p "$fresh/home"
    (
      export HOME="$fresh/home" XDG_CONFIG_HOME="$fresh/config" XDG_DATA_HOME="$fresh/data" WINEPREFIX="$fresh/prefix"
      timed "$WORK/first-play.txt" install-then-play "$WORK/service"
      stop_server "$WINEPREFIX"
      timed "$WORK/warm-play.txt" launch "$XDG_DATA_HOME/com.kivo.client/games/brakka"
      stop_server "$WINEPREFIX"
    ) || exit 1
    rm -rf "$fresh"
  done
  report "$WORK" first-play warm-play 1.5
}

# report_added RESULTS_DIR WITH WITHOUT LIMIT_MS: medians, and what WITH adds to WITHOUT against the limit.
report_added() {
  python3 - "$@" <<'PY'
import statistics, sys
results, with_, without, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
median = {t: statistics.median(float(l) for l in open(f"{results}/{t}.txt")) * 1000 for t in (with_, without)}
added = median[with_] - median[without]
print(f"  {with_:24} {median[with_]:9.1f} ms")
print(f"  {without:24} {median[without]:9.1f} ms")
print(f"  {with_} adds {added:.1f} ms  (target <= {limit:g} ms: {'met' if added <= limit else 'MISSED'})")
PY
}

sandbox_mode() {
  mkdir -p "$WORK/config-sandbox/com.kivo.client"
  echo '{"sandboxGame": true}' >"$WORK/config-sandbox/com.kivo.client/settings.json"
  echo "sandbox: the first launch prepares the prefix"
  timed "$WORK/prepare.txt" launch "$WORK/game"

  echo "sandbox, Wine's server stopped before every run: without and with it ($ROUNDS rounds)"
  for _ in $(seq "$ROUNDS"); do
    stop_server "$WINEPREFIX"
    timed "$WORK/launch-unsandboxed.txt" launch "$WORK/game"
    stop_server "$WINEPREFIX"
    XDG_CONFIG_HOME="$WORK/config-sandbox" timed "$WORK/launch-sandboxed.txt" launch "$WORK/game"
  done
  stop_server "$WINEPREFIX"
  report_added "$WORK" launch-sandboxed launch-unsandboxed 50

  echo "sandbox, Wine's server running outside: another Windows program runs meanwhile ($ROUNDS rounds, reported only)"
  (cd "$WORK/game" && BRAKKA_DEMO_SWITCHES="--run-seconds 3600" wine Brakka.exe >/dev/null 2>&1 &)
  sleep 3
  for _ in $(seq "$ROUNDS"); do
    timed "$WORK/launch-joining.txt" launch "$WORK/game"
    XDG_CONFIG_HOME="$WORK/config-sandbox" timed "$WORK/launch-sandboxed-own-server.txt" launch "$WORK/game"
  done
  report "$WORK" launch-sandboxed-own-server launch-joining
  stop_server "$WINEPREFIX"
}

"${MODE//-/_}_mode"
