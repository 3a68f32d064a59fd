#!/usr/bin/env bash
# The launcher at rest, signed in on the game page against kivo-devservice, under Xvfb + openbox:
#   - CPU time (user + system, all its processes) and PSS over 60 s shown on the game page,
#   - the same over 60 s hidden in the tray, after the page has been released,
#   - PSS right after showing it again, and the time from the tray's "show" to the page painted again,
#     beside the cold start's exec -> first painted frame.
# Targets: shown idle <= 0.3% of a core; hidden <= 0.05% of a core and <= 80 MiB PSS (stretch <= 51 MiB,
# the Debian GTK launcher minigalaxy); painted again within 1.0x the cold first frame.
# The two start times are medians of ROUNDS cold starts and ROUNDS hide-release-show cycles (a minute each).
# Env: SECONDS_IDLE (default 60), ROUNDS (default 3), IDLE_BENCH_BIN (a folder with kivo-client, kivoctl
#      and kivo-devservice already built; default: the release build, built here). Figures are noisy on a
#      busy machine.
set -euo pipefail
: "${ROUNDS:=3}"
source "$(dirname "$0")/lib.sh"
IDLE=${SECONDS_IDLE:-60}

if [ -n "${IDLE_BENCH_BIN:-}" ]; then
  BIN=$IDLE_BENCH_BIN
else
  bench_release_build kivo-client kivoctl kivo-devservice
  BIN="$BENCH_ROOT/build-release/bin"
fi
WORK=$(mktemp -d /tmp/kivo-idle-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

bench_private_desktop "$WORK"
# A tray to hide in: without a host showing the item, the window minimizes instead (it is never left out
# of the player's reach), and only a hidden window releases its page.
setsid status-notifier-watcher >/dev/null 2>&1 & pids+=($!)
setsid gtk-sni-tray-standalone --bottom --size 30 >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null |
    grep -q true && break
  sleep 0.1
done

# The game service on loopback; the player signed in and remembered, so the window opens on the game page.
setsid "$BIN/kivo-devservice" --data "$WORK/service" --port 0 --http >"$WORK/service.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$WORK/service/deploy.json" ] && [ -s "$WORK/service/demo-password.txt" ] && break; sleep 0.1; done
export KIVO_DEPLOY_CONFIG="$WORK/service/deploy.json"
"$BIN/kivoctl" login demo --remember --password-stdin <"$WORK/service/demo-password.txt" >/dev/null

# CPU ticks (user + system) of a process and all its descendants.
ticks_tree() {
  local total=0 p
  for p in $1 $(pgrep -d ' ' -P "$1" || true); do
    if [ "$p" = "$1" ]; then
      total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)))
    else
      total=$((total + $(ticks_tree "$p")))
    fi
  done
  echo "$total"
}
pss_tree() {
  local total=0 p
  for p in $1 $(pgrep -d ' ' -P "$1" || true); do
    [ "$p" = "$1" ] || { total=$((total + $(pss_tree "$p"))); continue; }
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
frames() { grep -c '^kivo-first-frame' "$WORK/client.out" || true; }
frame_ns() { sed -n "${1}s/^kivo-first-frame //p" <(grep '^kivo-first-frame' "$WORK/client.out"); }
tray() {
  gdbus call --session --dest "org.kde.StatusNotifierItem-$client-1" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event -- "$1" clicked '<0>' 0 >/dev/null
}
# Percent of one core used by the launcher's processes over SECONDS_IDLE seconds.
cpu_over_idle() {
  local hz before after
  hz=$(getconf CLK_TCK)
  before=$(ticks_tree "$client")
  sleep "$IDLE"
  after=$(ticks_tree "$client")
  awk -v t=$((after - before)) -v hz="$hz" -v s="$IDLE" 'BEGIN {printf "%.3f", 100 * t / hz / s}'
}
mib() { awk -v k="$1" 'BEGIN {printf "%.0f", k / 1024}'; }

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
wait_for_frames() {
  for _ in $(seq 1000); do [ "$(frames)" -ge "$1" ] && return 0; sleep 0.01; done
  return 1
}
start_client() {
  start=$(date +%s%N)
  KIVO_REPORT_FIRST_FRAME=1 setsid "$BIN/kivo-client" >"$WORK/client.out" 2>"$WORK/client.err" & client=$!
  pids+=($client)
  wait_for_frames 1 || { echo "kivo-client painted nothing" >&2; exit 1; }
  cold_ms+=($(( ($(frame_ns 1) - start) / 1000000 )))
}
wait_for_release() {
  for _ in $(seq 900); do pgrep -g "$client" WebKit >/dev/null || break; sleep 0.1; done
  pgrep -g "$client" WebKit >/dev/null && { echo "the page was not released within 90 s" >&2; exit 1; }
  sleep 2
}

cold_ms=()
for round in $(seq "$ROUNDS"); do
  start_client
  [ "$round" -lt "$ROUNDS" ] || break
  kill -- "-$client"
  for _ in $(seq 100); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
done
sleep 10  # the game page's start: game list, installation check, first latency measurement

shown_cpu=$(cpu_over_idle)
shown_pss=$(pss_tree "$client")

again_ms=()
for round in $(seq "$ROUNDS"); do
  tray 2  # Minimize to System Tray
  wait_for_release
  if [ "$round" = 1 ]; then
    hidden_cpu=$(cpu_over_idle)
    hidden_pss=$(pss_tree "$client")
  fi
  shown_at=$(date +%s%N)
  tray 1  # Open Kivo Client
  wait_for_frames $((round + 1)) || { echo "the page was not painted again" >&2; exit 1; }
  again_ms+=($(( ($(frame_ns $((round + 1))) - shown_at) / 1000000 )))
  [ "$round" = 1 ] && again_pss=$(pss_tree "$client")
  sleep 5  # the page settles before it is hidden again
done
cold=$(median "${cold_ms[@]}")
again=$(median "${again_ms[@]}")

printf 'shown on the game page, %s s: %s%% of a core (target <= 0.3), PSS %s MiB\n' "$IDLE" "$shown_cpu" "$(mib "$shown_pss")"
printf 'hidden in the tray after the release, %s s: %s%% of a core (target <= 0.05), PSS %s MiB (target <= 80, stretch <= 51)\n' \
  "$IDLE" "$hidden_cpu" "$(mib "$hidden_pss")"
printf 'shown again: painted %s ms after the tray'"'"'s show (%s), cold start painted after %s ms (%s): ratio %s (target <= 1.0); PSS right after %s MiB\n' \
  "$again" "${again_ms[*]}" "$cold" "${cold_ms[*]}" "$(awk -v a="$again" -v c="$cold" 'BEGIN {printf "%.2f", a / c}')" "$(mib "$again_pss")"
if grep -E 'CRITICAL|-WARNING' "$WORK/client.err" >&2; then echo "GLib or GTK complained (above)" >&2; fi
