#!/usr/bin/env bash
# Downloads over real links and through network faults: kivoctl download against aria2c (-x6 -s6 -k8M)
# and curl, alternating round by round, from nginx in a network namespace of its own across a capped
# link (tests/netfault/netlab.sh: VDE hubs joined by a wirefilter for delay and loss, nftables for
# partitions and resets). For every run: wall time, the bytes that arrived twice (TCP payload counted at
# the client's end of the link, less the package; nginx's own count, which also holds what sat in its
# socket buffers and never left, beside it), CPU time and peak memory (of the last process, when a fault
# made a rerun).
#
# Links (LINKS, "RTT_MS:LOSS_PERCENT" each): 50:0 150:0 50:0.5 150:0.5 50:2 150:2, at RATE bytes per second.
# Faults (FAULTS), on the FAULT_LINK (default 50:0): partition20 partition90 partition360 (a partition of
# that many seconds once a quarter has arrived), resets3 (three TCP resets at 20, 45 and 70%), restart
# (the host stopped at 30% and started 2 s later), kill (SIGKILL at 40%, then the same command again),
# term (SIGTERM at 40%, then again), kill-hostdown (SIGKILL at 40%, the host down for the rerun's first
# 20 s). For partitions the delay from the link's return to the first new byte is reported too.
#
# Mirrors (MIRRORS): two nginx on loopback serving the package, each connection capped at
# MIRROR_CONNECTION_RATE (so six connections give the same speed on one host or both); kivoctl (with
# --mirror) and aria2c (both URLs) fetch from both, clean, and with one host stopped (killed), stalled
# (SIGSTOP) or refusing (503 to every new request) a third of the way through.
#
# Env: PKG_MIB (default 192), RATE (bytes/s, default 25000000), ROUNDS (default 3), LINKS, FAULTS,
#      FAULT_LINK, MIRRORS (default "clean stopped stalled refusing"), MIRROR_CONNECTION_RATE (default 4m),
#      TOOLS (default "kivoctl aria2c curl"), WORK (default a fresh /dev/shm/kivo-bench-network-*),
#      KEEP_RESULTS (a folder to copy the raw results to).
# Targets: kivoctl's wall <= 0.9 x aria2c's on every link; at most 1% of the package twice after every
# fault, with the right digest; with a mirror stopped, stalled or refusing <= 1.2 x the clean run on
# both; peak memory <= 32 MiB.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
PKG_MIB=${PKG_MIB:-192}
RATE=${RATE:-25000000}
ROUNDS=${ROUNDS:-3}
LINKS=${LINKS-"50:0 150:0 50:0.5 150:0.5 50:2 150:2"}
FAULTS=${FAULTS-"partition20 partition90 partition360 resets3 restart kill term kill-hostdown"}
FAULT_LINK=${FAULT_LINK:-50:0}
TOOLS=${TOOLS-"kivoctl aria2c curl"}
MIRRORS=${MIRRORS-"clean stopped stalled refusing"}
MIRROR_CONNECTION_RATE=${MIRROR_CONNECTION_RATE:-4m}

[ "$(id -u)" -eq 0 ] || { echo "bench/network.sh: network namespaces need root" >&2; exit 1; }
bench_install_peer aria2c aria2
bench_install_peer wirefilter vde2
bench_install_peer nft nftables
bench_install_peer /usr/bin/time time
bench_release_build kivoctl
KIVOCTL="$BENCH_ROOT/build-release/bin/kivoctl"
NETLAB="$BENCH_ROOT/tests/netfault/netlab.sh"

# In memory: the links are what is measured, and the package and its copies need no disk.
WORK=${WORK:-$(mktemp -d /dev/shm/kivo-bench-network-XXXXXX)}
LAB="$WORK/lab"
mkdir -p "$WORK/www" "$WORK/out" "$WORK/results" "$LAB"
NGINX_PID=
MIRROR_PIDS=()
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  for pid in "${MIRROR_PIDS[@]}"; do kill -CONT "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; done
  bash "$NETLAB" down "$LAB" >/dev/null 2>&1 || true
  [ -n "${KEEP_RESULTS:-}" ] && cp -r "$WORK/results" "$KEEP_RESULTS"
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

PKG="$WORK/www/package.zip"
head -c $((PKG_MIB << 20)) /dev/urandom >"$PKG"
SIZE=$(stat -c %s "$PKG")
DIGEST=$(sha256sum "$PKG" | cut -d' ' -f1)
URL="http://10.77.0.2:8080/package.zip"

lab() { bash "$NETLAB" "$1" "$LAB" "${@:2}"; }

# link RTT_MS LOSS: the lab's link, each way half the round trip.
link_up() {
  local delay=$(($1 / 2))
  if [ -d "$LAB/hub-c" ]; then lab link "$RATE" "$delay" "$2"; else lab up "$RATE" "$delay" "$2"; fi
}

start_host() {
  bench_nginx "$WORK" 8080 "location / { root $WORK/www; }" "" 10.77.0.2 '$body_bytes_sent' bash "$NETLAB" host "$LAB"
}
stop_host() {
  [ -n "$NGINX_PID" ] || return 0
  kill "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
}
nginx_served() { awk '{ s += $1 } END { printf "%.0f\n", s }' "$WORK/nginx/access.log" 2>/dev/null || echo 0; }

# The command line of TOOL downloading into the output folder; every one resumes what is there.
tool_command() {
  local out="$WORK/out/package.zip"
  case $1 in
    kivoctl) echo env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_DATA_HOME="$WORK/home/data" \
      XDG_CACHE_HOME="$WORK/home/cache" "$KIVOCTL" download --expected-size "$SIZE" "$URL" "$out" ;;
    aria2c) echo aria2c -q -x6 -s6 -k8M --max-tries=0 --retry-wait=1 --timeout=25 --connect-timeout=20 \
      --allow-overwrite=false --auto-file-renaming=false -c -d "$WORK/out" -o package.zip "$URL" ;;
    curl) echo curl -s -C - --retry 10000 --retry-all-errors --retry-delay 1 --speed-limit 1 --speed-time 25 \
      --connect-timeout 20 -o "$out" "$URL" ;;
  esac
}

# start_tool TOOL: in the client's namespace under /usr/bin/time, in the background. netlab.sh and
# ip netns exec each become what they run, so TOOL_PID is time's, and the tool is its child.
start_tool() {
  # shellcheck disable=SC2046
  bash "$NETLAB" client "$LAB" /usr/bin/time -v -o "$WORK/time-$RUN_ID.txt" $(tool_command "$1") \
    >/dev/null 2>>"$WORK/tool.err" &
  TOOL_PID=$!
}

# The TCP payload that has arrived at the client from the host so far.
arrived() { lab arrived; }

await_arrived() {  # await_arrived BYTES: waits (bounded) until that much has arrived since the run began
  for _ in $(seq 6000); do [ $(( $(arrived) - ARRIVED0 )) -ge "$1" ] && return 0; sleep 0.1; done
  return 1
}

# resume_delay: seconds from now until the next 64 KiB arrive (bounded at 600 s).
resume_delay() {
  local from start
  from=$(arrived)
  start=$(date +%s%N)
  for _ in $(seq 6000); do
    [ $(( $(arrived) - from )) -ge 65536 ] && break
    sleep 0.05
  done
  awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.2f", ns / 1e9 }'
}

# inject FAULT TOOL: the fault, while TOOL runs (TOOL_PID); may restart TOOL (a rerun).
inject() {
  local fault=$1 tool=$2
  case $fault in
    partition*)
      await_arrived $((SIZE / 4))
      lab partition on
      sleep "${fault#partition}"
      lab partition off
      DELAY=$(resume_delay) ;;
    resets3)
      for share in 20 45 70; do await_arrived $((SIZE * share / 100)); lab reset; done ;;
    restart)
      await_arrived $((SIZE * 30 / 100)); stop_host; sleep 2; start_host ;;
    kill|term|kill-hostdown)
      await_arrived $((SIZE * 40 / 100))
      local sig=KILL
      [ "$fault" = term ] && sig=TERM
      pkill -"$sig" -P "$TOOL_PID" || true
      wait "$TOOL_PID" 2>/dev/null || true
      [ "$fault" = kill-hostdown ] && stop_host
      start_tool "$tool"
      if [ "$fault" = kill-hostdown ]; then sleep 20; start_host; fi ;;
  esac
}

# run TOOL NAME [FAULT]: one download from an empty output folder; appends a result line to NAME's file:
# tool wall cpu rss_kib twice_share nginx_twice_share digest_ok resume_delay
run() {
  local tool=$1 name=$2 fault=${3:-}
  rm -rf "$WORK/out"/* "$WORK/home"
  mkdir -p "$WORK/out"
  : >"$WORK/nginx/access.log"
  kill -USR1 "$NGINX_PID" 2>/dev/null || true  # reopen the emptied log
  sync
  sleep 1
  RUN_ID=$RANDOM
  ARRIVED0=$(arrived)
  DELAY=-
  local start end status=0
  start=$(date +%s%N)
  start_tool "$tool"
  [ -n "$fault" ] && inject "$fault" "$tool"
  wait "$TOOL_PID" || status=$?
  if [ "$status" != 0 ] && [ -n "$fault" ]; then  # a tool that gave up is run once more to finish
    start_tool "$tool"
    wait "$TOOL_PID" || true
  fi
  end=$(date +%s%N)
  [ -z "$NGINX_PID" ] && start_host
  local got ok=no
  got=$(sha256sum "$WORK/out/package.zip" 2>/dev/null | cut -d' ' -f1)
  [ "$got" = "$DIGEST" ] && ok=yes
  python3 - "$WORK/time-$RUN_ID.txt" "$tool" "$(( end - start ))" "$(( $(arrived) - ARRIVED0 ))" \
    "$(nginx_served)" "$SIZE" "$ok" "$DELAY" >>"$WORK/results/$name.txt" <<'PY'
import sys
path, tool, ns, arrived, served, size, ok, delay = sys.argv[1:]
t = {}
for line in open(path):
    key, _, value = line.strip().rpartition(": ")
    t[key] = value
cpu = float(t.get("User time (seconds)", 0)) + float(t.get("System time (seconds)", 0))
size = int(size)
print(tool, int(ns) / 1e9, cpu, t.get("Maximum resident set size (kbytes)", 0),
      int(arrived) / size - 1, int(served) / size - 1, ok, delay)
PY
}

link_up ${FAULT_LINK%%:*} ${FAULT_LINK##*:}
start_host
echo "package: $PKG_MIB MiB, link rate cap $RATE bytes/s, $ROUNDS rounds per link"

for link in $LINKS; do
  link_up "${link%%:*}" "${link##*:}"
  for _ in $(seq "$ROUNDS"); do
    for tool in $TOOLS; do run "$tool" "link-$link"; done
  done
done

if [ -n "$FAULTS" ]; then
  link_up "${FAULT_LINK%%:*}" "${FAULT_LINK##*:}"
  for fault in $FAULTS; do
    for tool in $TOOLS; do run "$tool" "fault-$fault" "$fault"; done
  done
fi

# Two hosts on loopback; MIRROR_PORTS and MIRROR_PIDS are theirs.
start_mirrors() {
  MIRROR_PORTS=()
  MIRROR_PIDS=()
  for n in a b; do
    local port
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    mkdir -p "$WORK/mirror-$n"
    bench_nginx "$WORK/mirror-$n" "$port" "location / { if (-f $WORK/mirror-$n/refuse) { return 503; }
      root $WORK/www; limit_rate $MIRROR_CONNECTION_RATE; }" "" 127.0.0.1 '$body_bytes_sent'
    MIRROR_PORTS+=("$port")
    MIRROR_PIDS+=("$NGINX_PID")
  done
  NGINX_PID=$HOST_PID
}

mirror_command() {
  local out="$WORK/out/package.zip" a="http://127.0.0.1:${MIRROR_PORTS[0]}/package.zip"
  local b="http://127.0.0.1:${MIRROR_PORTS[1]}/package.zip"
  case $1 in
    kivoctl) echo env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_DATA_HOME="$WORK/home/data" \
      XDG_CACHE_HOME="$WORK/home/cache" "$KIVOCTL" download --expected-size "$SIZE" --mirror "$b" "$a" "$out" ;;
    aria2c) echo aria2c -q -x6 -s6 -k8M --max-tries=0 --retry-wait=1 --timeout=25 --connect-timeout=20 \
      --allow-overwrite=false --auto-file-renaming=false -c -d "$WORK/out" -o package.zip "$a" "$b" ;;
  esac
}

# mirror_run TOOL SCENARIO: appends "tool wall digest_ok" to the scenario's results.
mirror_run() {
  local tool=$1 scenario=$2 start end ok=no
  rm -rf "$WORK/out"/* "$WORK/home" "$WORK"/mirror-*/refuse
  mkdir -p "$WORK/out"
  sync
  sleep 1
  start=$(date +%s%N)
  # A tool that never finishes (one waiting for the stopped host for ever) is given up after 300 s.
  # shellcheck disable=SC2046
  timeout 300 $(mirror_command "$tool") >/dev/null 2>>"$WORK/tool.err" &
  local pid=$!
  if [ "$scenario" != clean ]; then
    # A third of the way through, by the tool's clean runs (nginx logs a request only once it ends).
    sleep "$(awk -v tool="$tool" '$1 == tool { s += $2; n++ } END { printf "%.2f", n ? s / n / 3e9 : 2 }' \
      "$WORK/results/mirror-clean.txt" 2>/dev/null || echo 2)"
    case $scenario in
      stopped) kill "${MIRROR_PIDS[1]}" ;;
      stalled) kill -STOP "${MIRROR_PIDS[1]}" ;;
      refusing) touch "$WORK/mirror-b/refuse" ;;
    esac
  fi
  wait "$pid" || true
  end=$(date +%s%N)
  [ "$(sha256sum "$WORK/out/package.zip" 2>/dev/null | cut -d' ' -f1)" = "$DIGEST" ] && ok=yes
  echo "$tool $(( end - start )) $ok" >>"$WORK/results/mirror-$scenario.txt"
  kill -CONT "${MIRROR_PIDS[1]}" 2>/dev/null || true
  if [ "$scenario" = stopped ]; then  # the stopped host comes back for the next run
    # The stopped one is gone already: neither its kill nor its wait may end the script.
    for pid in "${MIRROR_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    start_mirrors
  fi
}

if [ -n "$MIRRORS" ]; then
  HOST_PID=$NGINX_PID
  start_mirrors
  for _ in $(seq "$ROUNDS"); do
    for scenario in $MIRRORS; do
      for tool in kivoctl aria2c; do mirror_run "$tool" "$scenario"; done
    done
  done
fi

python3 - "$WORK/results" $LINKS -- $FAULTS -- $MIRRORS <<'PY'
import os, statistics, sys
results = sys.argv[1]
rest = sys.argv[2:]
first = rest.index("--")
second = rest.index("--", first + 1)
links, faults, mirrors = rest[:first], rest[first + 1:second], rest[second + 1:]
def load(name):
    rows = {}
    path = f"{results}/{name}.txt"
    if not os.path.exists(path):
        return rows
    for line in open(path):
        tool, wall, cpu, rss, twice, nginx_twice, ok, delay = line.split()
        rows.setdefault(tool, []).append((float(wall), float(cpu), int(rss), float(twice), float(nginx_twice), ok, delay))
    return rows
def verdict(ok):
    return "met" if ok else "MISSED"
print(f"\n{'link (RTT ms:loss %)':22} {'tool':8} {'wall s':>8} {'cpu s':>7} {'peak MiB':>9} {'twice %':>8}   kivoctl/tool wall")
for link in links:
    rows = load(f"link-{link}")
    med = {t: [statistics.median(r[i] for r in rs) for i in range(5)] for t, rs in rows.items()}
    for tool, m in med.items():
        ratio = "" if tool == "kivoctl" or "kivoctl" not in med else f"{med['kivoctl'][0] / m[0]:.2f}x"
        print(f"{link:22} {tool:8} {m[0]:8.2f} {m[1]:7.2f} {m[2] / 1024:9.1f} {100 * m[3]:8.2f}   {ratio}")
    if "kivoctl" in med and "aria2c" in med:
        r = med["kivoctl"][0] / med["aria2c"][0]
        print(f"{'':22} target wall <= 0.9 x aria2c: {verdict(r <= 0.9)} ({r:.2f}x)")
print(f"\n{'fault':16} {'tool':8} {'wall s':>8} {'cpu s':>7} {'peak MiB':>9} {'twice %':>8} {'nginx %':>8} {'digest':>7} {'resumed s':>9}")
for fault in faults:
    rows = load(f"fault-{fault}")
    for tool, rs in rows.items():
        for wall, cpu, rss, twice, nginx_twice, ok, delay in rs:
            print(f"{fault:16} {tool:8} {wall:8.2f} {cpu:7.2f} {rss / 1024:9.1f} {100 * twice:8.2f} {100 * nginx_twice:8.2f} {ok:>7} {delay:>9}")
    if "kivoctl" in rows:
        k = rows["kivoctl"][0]
        print(f"{'':16} target kivoctl at most 1% twice, digest right: {verdict(k[3] <= 0.01 and k[5] == 'yes')}")
if mirrors:
    walls = {}
    for scenario in mirrors:
        path = f"{results}/mirror-{scenario}.txt"
        if os.path.exists(path):
            for line in open(path):
                tool, ns, ok = line.split()
                walls.setdefault((scenario, tool), []).append((int(ns) / 1e9, ok))
    print(f"\n{'two hosts':16} {'tool':8} {'wall s':>8} {'x clean':>8} {'digest':>7}")
    for scenario in mirrors:
        for tool in ("kivoctl", "aria2c"):
            runs = walls.get((scenario, tool))
            if not runs:
                continue
            wall = statistics.median(w for w, _ in runs)
            clean = statistics.median(w for w, _ in walls.get(("clean", tool), runs))
            ok = "yes" if all(o == "yes" for _, o in runs) else "no"
            print(f"{scenario:16} {tool:8} {wall:8.2f} {wall / clean:8.2f} {ok:>7}")
        if scenario != "clean" and ("clean", "kivoctl") in walls and (scenario, "kivoctl") in walls:
            r = statistics.median(w for w, _ in walls[(scenario, "kivoctl")]) / statistics.median(w for w, _ in walls[("clean", "kivoctl")])
            print(f"{'':16} target kivoctl <= 1.2 x its clean run: {verdict(r <= 1.2)} ({r:.2f}x)")
peaks = [r[2] for name in os.listdir(results) if not name.startswith("mirror-") for r in load(name[:-4]).get("kivoctl", [])]
if peaks:
    print(f"\nkivoctl peak memory, all runs: {max(peaks) / 1024:.1f} MiB   target <= 32 MiB: {verdict(max(peaks) <= 32 * 1024)}")
PY
