#!/usr/bin/env bash
# The launcher window against the floor this platform allows (an empty page in a bare WebKitGTK
# window), alternating round by round under one Xvfb + openbox:
#   - exec → first painted frame of the page (the page reports its first animation frame),
#   - proportional set size of the UI process and its web processes a few seconds after start,
#   - the bridge round trip: p50 and p99 of 1,000 sequential settings_get calls made from the page once
#     its start-up work is done (the slowest call during start-up is reported apart).
# Targets: first frame ≤ 1.10× the floor; PSS ≤ 250 MiB; round trip p50 ≤ 2 ms, p99 ≤ 10 ms.
# Env: ROUNDS (default 5), SETTLE (seconds before PSS is read, default 3), WINDOW_BENCH_BIN (a folder
#      holding kivo-client and kivo-window-floor already built; default: the release build, built here).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
SETTLE=${SETTLE:-3}

if [ -n "${WINDOW_BENCH_BIN:-}" ]; then
  BIN=$WINDOW_BENCH_BIN
else
  bench_release_build kivo-client kivo-window-floor
  BIN="$BENCH_ROOT/build-release/bin"
fi
WORK=$(mktemp -d /tmp/kivo-window-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

bench_private_desktop "$WORK"
sleep 1

# PSS in KiB of a process and all its descendants.
pss_tree() {
  local total=0 p
  for p in $1 $(pgrep -d ' ' -P "$1" || true); do
    [ "$p" = "$1" ] || { total=$((total + $(pss_tree "$p"))); continue; }
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# run_once NAME CMD...: prints "first_frame_ms pss_kib" for one start.
run_once() {
  local out="$WORK/$1.out"; shift
  : >"$out"  # emptied here: the child's own redirection may come after the first look below
  local start; start=$(date +%s%N)
  KIVO_REPORT_FIRST_FRAME=1 setsid "$@" >"$out" 2>/dev/null &
  local pid=$!
  local frame=""
  for _ in $(seq 300); do
    frame=$(sed -n 's/^kivo-first-frame //p' "$out")
    [ -n "$frame" ] && break
    sleep 0.05
  done
  sleep "$SETTLE"
  local pss; pss=$(pss_tree "$pid")
  kill -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 0.5
  [ -n "$frame" ] || { echo "no first frame from $*" >&2; exit 1; }
  echo "$(( (frame - start) / 1000000 )) $pss"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >"$WORK/floor"; : >"$WORK/client"
for round in $(seq "$ROUNDS"); do
  run_once floor "$BIN/kivo-window-floor" >>"$WORK/floor"
  run_once client "$BIN/kivo-client" >>"$WORK/client"
  echo "round $round: floor $(tail -1 "$WORK/floor")  kivo-client $(tail -1 "$WORK/client")  (ms KiB)" >&2
done
floor_ms=$(cut -d' ' -f1 "$WORK/floor" | median)
client_ms=$(cut -d' ' -f1 "$WORK/client" | median)
floor_pss=$(cut -d' ' -f2 "$WORK/floor" | median)
client_pss=$(cut -d' ' -f2 "$WORK/client" | median)

# Round trip: WebKitWebDriver starts kivo-client with --automation and runs the calls inside its page.
port=$(( 20000 + RANDOM % 20000 ))
setsid WebKitWebDriver --port="$port" >/dev/null 2>&1 & pids+=($!)
session=""
for _ in $(seq 100); do
  session=$(curl -s -X POST "http://127.0.0.1:$port/session" -H 'Content-Type: application/json' \
    -d "{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$BIN/kivo-client\",\"args\":[\"--automation\"]}}}}" \
    | sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p') || true
  [ -n "$session" ] && break
  sleep 0.1
done
[ -n "$session" ] || { echo "WebKitWebDriver did not start kivo-client" >&2; exit 1; }
read -r -d '' script <<'JS' || true
const done = arguments[arguments.length - 1];
const kivo = window.webkit.messageHandlers.kivo;
const call = () => kivo.postMessage({ type: "invoke", command: "settings_get" });
(async () => {
  // The page's own start-up work (first render, session restore) shares its thread with the calls made
  // right after load; those are reported apart, as the cold figure, and the steady state is measured after.
  let cold = 0;
  for (let i = 0; i < 200; i++) {
    const t = performance.now();
    await call();
    cold = Math.max(cold, performance.now() - t);
  }
  const times = [];
  const start = performance.now();
  for (let i = 0; i < 1000; i++) {
    const t = performance.now();
    await call();
    times.push(performance.now() - t);
  }
  const mean = (performance.now() - start) / 1000;
  times.sort((a, b) => a - b);
  done([times[499], times[989], mean, cold].map((v) => v.toFixed(3)).join(" "));
})();
JS
body=$(printf '%s' "$script" | sed 's/\\/\\\\/g; s/"/\\"/g' | awk '{printf "%s\\n", $0}')
trip=$(curl -s -X POST "http://127.0.0.1:$port/session/$session/execute/async" -H 'Content-Type: application/json' \
  -d "{\"script\":\"$body\",\"args\":[]}" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p')
curl -s -X DELETE "http://127.0.0.1:$port/session/$session" >/dev/null || true
read -r p50 p99 mean cold <<<"$trip"

ratio=$(awk -v a="$client_ms" -v b="$floor_ms" 'BEGIN {printf "%.2f", a / b}')
printf 'first frame (median of %s): floor %s ms, kivo-client %s ms, ratio %s (target <= 1.10)\n' "$ROUNDS" "$floor_ms" "$client_ms" "$ratio"
printf 'PSS after %ss (median): floor %s MiB, kivo-client with its web processes %s MiB (target <= 250)\n' "$SETTLE" \
  "$(awk -v k="$floor_pss" 'BEGIN {printf "%.0f", k / 1024}')" "$(awk -v k="$client_pss" 'BEGIN {printf "%.0f", k / 1024}')"
printf 'bridge round trip, 1000 settings_get after 200 warm-up calls: p50 %s ms, p99 %s ms, mean %s ms (targets <= 2, <= 10; the page clock counts whole milliseconds)\n' "${p50:-?}" "${p99:-?}" "${mean:-?}"
printf 'slowest of the 200 warm-up calls made while the page starts: %s ms\n' "${cold:-?}"
