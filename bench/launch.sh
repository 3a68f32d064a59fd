#!/usr/bin/env bash
# Launch benchmark: launch_game up to the Windows program's first output line (kivo-bench-launch launch),
# against `wine Brakka.exe` started by hand in the same prefix (kivo-bench-launch wine), alternating
# round by round. The demo game runs with --run-seconds 0.
#   - warm: a prepared prefix. Once with Wine's server stopped before every run (a player's first start
#     of the day), once with it kept running (another Windows program already runs). Target: launch
#     <= 1.2x wine by hand.
#   - cold: a prefix that does not exist, which the launch prepares first, against `wineboot --init` alone
#     into a fresh prefix (Mono and Gecko turned off for both: nothing may be fetched). Reported only.
# Env: ROUNDS (default 5), LAUNCH_BENCH_BIN (a folder holding kivo-bench-launch already built; default:
#      the release build, built here).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

if [ -n "${LAUNCH_BENCH_BIN:-}" ]; then
  BIN=$LAUNCH_BENCH_BIN
else
  bench_release_build kivo-bench-launch
  BIN="$BENCH_ROOT/build-release/bin"
fi
WORK=$(mktemp -d /tmp/kivo-launch-bench-XXXXXX)
stop_server() { WINEPREFIX=$1 wineserver -k 2>/dev/null || true; WINEPREFIX=$1 wineserver -w 2>/dev/null || true; }
trap 'stop_server "$WORK/prefix"; for p in "$WORK"/cold-*; do stop_server "$p"; done; rm -rf "$WORK"' EXIT

# The launcher's folders of its own; the game through Wine, with no display and nothing printed by Wine.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all BRAKKA_DEMO_SWITCHES="--run-seconds 0"
unset DISPLAY WAYLAND_DISPLAY LOCALAPPDATA
mkdir -p "$HOME"
"$BIN/kivo-bench-launch" install "$WORK/game"

# timed RESULTS STEP...: runs kivo-bench-launch STEP... and appends the seconds it reports.
timed() {
  local results=$1
  shift
  "$BIN/kivo-bench-launch" "$@" 2>>"$results" >/dev/null || { echo "failed: $*" >&2; exit 1; }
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
    line += f"  (target <= {target:.1f}x: {'met' if ratio <= target else 'MISSED'})"
print(line)
PY
}

echo "warm prefix: the first launch prepares it"
timed "$WORK/prepare.txt" launch "$WORK/game"
stop_server "$WINEPREFIX"

echo "warm prefix, Wine's server stopped before every run ($ROUNDS rounds)"
for _ in $(seq "$ROUNDS"); do
  stop_server "$WINEPREFIX"
  timed "$WORK/launch-server-stopped.txt" launch "$WORK/game"
  stop_server "$WINEPREFIX"
  timed "$WORK/wine-server-stopped.txt" wine "$WORK/game"
done
report "$WORK" launch-server-stopped wine-server-stopped 1.2

echo "warm prefix, Wine's server running: another Windows program runs meanwhile ($ROUNDS rounds)"
(cd "$WORK/game" && BRAKKA_DEMO_SWITCHES="--run-seconds 3600" wine Brakka.exe >/dev/null 2>&1 &)
sleep 3
for _ in $(seq "$ROUNDS"); do
  timed "$WORK/launch-server-running.txt" launch "$WORK/game"
  timed "$WORK/wine-server-running.txt" wine "$WORK/game"
done
report "$WORK" launch-server-running wine-server-running 1.2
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
