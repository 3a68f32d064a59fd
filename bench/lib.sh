# Helpers shared by the install-step benchmarks (hash.sh, unpack.sh, verify.sh); sourced, not run.
# Each script times our step and its peers as separate processes on the same input, alternating round by
# round, and reports medians.
#
# Env: BENCH_DIR (default /tmp/kivo-bench, or /tmp/kivo-bench-scale$SCALE for a scaled package so a
#      small run never replaces the full one), SCALE (default 1, passed to make-fixture.sh),
#      ROUNDS (default 5), KIVO_SHARED (the folder beside the repository that holds bench/make-fixture.sh;
#      default ../shared, which a git worktree elsewhere names through this variable).

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SCALE=${SCALE:-1}
if [ "$SCALE" = 1 ]; then BENCH_DIR=${BENCH_DIR:-/tmp/kivo-bench}; else BENCH_DIR=${BENCH_DIR:-/tmp/kivo-bench-scale$SCALE}; fi
ROUNDS=${ROUNDS:-5}
BENCH_PKG="$BENCH_DIR/package.zip"
KIVO_SHARED=${KIVO_SHARED:-$BENCH_ROOT/../shared}
export SCALE BENCH_DIR

# The reference package, built (or checked) by the shared fixture script for this SCALE.
bench_fixture() {
  bash "$KIVO_SHARED/bench/make-fixture.sh" >/dev/null
  BENCH_FILES=$(sed -n 's/^files=//p' "$BENCH_DIR/package.info")
  BENCH_UNPACKED_BYTES=$(sed -n 's/^uncompressed_bytes=//p' "$BENCH_DIR/package.info")
  BENCH_PKG_BYTES=$(stat -c %s "$BENCH_PKG")
}

# bench_release_build TARGET...: the release build without sanitizers in build-release/ (shared with the
# demo), with the benchmark drivers switched on; built under the lock every build takes.
bench_release_build() {
  local log
  log=$(mktemp)
  bash "$BENCH_ROOT/scripts/release-build.sh" "$@" >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; return 1; }
  rm -f "$log"
  BENCH_DRIVER="$BENCH_ROOT/build-release/bin/kivo-bench-install"
}

# bench_served_work NAME [PATH...]: a fresh work folder in WORK and a free loopback port in PORT for a
# benchmark that serves files with bench_nginx; at exit the server is stopped and the folder removed,
# with the other PATHs given.
bench_served_work() {
  WORK=$(mktemp -d "/tmp/kivo-bench-$1-XXXXXX")
  shift
  BENCH_LEFTOVERS=("$WORK" "$@")
  NGINX_PID=
  trap bench_served_cleanup EXIT
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
}
bench_served_cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "${BENCH_LEFTOVERS[@]}"
}

# bench_nginx DIR PORT LOCATIONS PROBE [ADDRESS [LOG_FORMAT [RUNNER...]]]: starts nginx on ADDRESS:PORT
# (default 127.0.0.1; its files under DIR/nginx) serving the given location blocks, sets NGINX_PID, and
# returns once PROBE (a path) answers, or, with an empty PROBE, once nginx has written its pid file. A
# LOG_FORMAT logs every request so to DIR/nginx/access.log; RUNNER runs nginx (a namespace's command),
# and becomes it, so NGINX_PID is nginx's.
bench_nginx() {
  local dir=$1 port=$2 locations=$3 probe=$4 address=${5:-127.0.0.1} format=${6:-}
  shift $(( $# < 6 ? $# : 6 ))
  local access_log="access_log off;"
  [ -n "$format" ] && access_log="log_format bench '$format'; access_log $dir/nginx/access.log bench;"
  mkdir -p "$dir/nginx/temp"
  rm -f "$dir/nginx/nginx.pid"
  cat >"$dir/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 256; }
http {
  $access_log
  client_body_temp_path $dir/nginx/temp/body;
  proxy_temp_path $dir/nginx/temp/proxy;
  fastcgi_temp_path $dir/nginx/temp/fastcgi;
  uwsgi_temp_path $dir/nginx/temp/uwsgi;
  scgi_temp_path $dir/nginx/temp/scgi;
  sendfile on;
  server {
    listen $address:$port;
    $locations
  }
}
CONF
  "$@" /usr/sbin/nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log" &
  NGINX_PID=$!
  for _ in $(seq 100); do
    if [ -n "$probe" ]; then curl -s -o /dev/null "http://127.0.0.1:$port$probe" -r 0-0 && break
    else [ -f "$dir/nginx/nginx.pid" ] && break; fi
    sleep 0.1
  done
}

# bench_install_peer COMMAND PACKAGE: installs a Debian package for a missing peer tool (idempotent).
bench_install_peer() {
  command -v "$1" >/dev/null 2>&1 && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing $2 for $1" >&2
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$2" >/dev/null
}

# bench_warm FILE...: reads the files once so every timed run finds them in the page cache.
bench_warm() {
  cat "$@" >/dev/null
}

# bench_time RESULTS_FILE COMMAND...: runs COMMAND with its standard output discarded and appends its
# wall time in seconds to RESULTS_FILE. A failing command stops the benchmark.
bench_time() {
  local results=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }' >>"$results"
}

# bench_report RESULTS_DIR BYTES TARGET TOOL...: the median wall time and throughput of each tool
# (RESULTS_DIR/TOOL.txt), the first tool's speed relative to each other one (their time / its time),
# and whether it reaches the TARGET, written PEER (1.0x PEER) or PEER:RATIO.
bench_report() {
  local results=$1 size=$2 target=$3
  shift 3
  python3 - "$results" "$size" "$@" <<'PY'
import statistics, sys
results, size, tools = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
median = {t: statistics.median(float(l) for l in open(f"{results}/{t}.txt")) for t in tools}
ours = tools[0]
print(f"  {'tool':12} {'median s':>9} {'MB/s':>9}  {ours} speed vs tool")
for t in tools:
    ratio = "" if t == ours else f"{median[t] / median[ours]:.2f}x"
    print(f"  {t:12} {median[t]:9.3f} {size / median[t] / 1e6:9.1f}  {ratio}")
PY
  bench_target "$results" "$1" "${target%%:*}" "$( [[ $target == *:* ]] && echo "${target#*:}" || echo 1.0)"
}

# bench_sha256_ceiling CORES: what that many cores can hash at all, in bytes per second: `openssl speed`
# on 16 KiB blocks (held in the processor's cache) in CORES processes at once, their rates summed.
bench_sha256_ceiling() {
  openssl speed -multi "$1" -seconds 2 -bytes 16384 sha256 2>/dev/null | awk '$1 == "sha256" { sub(/k$/, "", $2); print $2 * 1000 }'
}

# bench_target RESULTS_DIR OURS PEER RATIO: whether the median of OURS is at least RATIO times as fast as
# the median of PEER (a second figure of ours, e.g. on one core, gets a target line of its own).
bench_target() {
  python3 - "$@" <<'PY'
import statistics, sys
results, ours, peer, ratio = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
median = {t: statistics.median(float(l) for l in open(f"{results}/{t}.txt")) for t in (ours, peer)}
met = median[peer] / median[ours] >= ratio
print(f"  target {ours} >= {ratio:.1f}x {peer}: {'met' if met else 'MISSED'}")
PY
}

# A private desktop for the window benchmarks, under the folder $1: Xvfb on a free display, openbox, a
# session bus (the tray lives on it) with an open login keyring, and a fresh home. Each started process leads a group of its own, and
# its id is added to the caller's array `pids`, whose exit trap ends the groups.
bench_private_desktop() {
  local work=$1
  mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
  export XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" NO_AT_BRIDGE=1 GDK_BACKEND=x11
  setsid Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$work/display")"
  setsid dbus-daemon --session --nofork --print-address=3 3>"$work/bus" 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
  # The login keyring a desktop login opens: a remembered session keeps its key there without a prompt.
  pids+=("$(bash "$BENCH_ROOT/scripts/login-keyring.sh" "$work/keyring")")
  setsid openbox >/dev/null 2>&1 & pids+=($!)
}
