#!/usr/bin/env bash
# Download benchmark: kivoctl download against aria2c (-x6 -s6 -k8M) and curl, on the reference package
# (>= 1 GiB) served by nginx on 127.0.0.1, once at full speed and once capped at 25 MB/s per connection.
# Runs alternate between the tools; each figure is the median of RUNS runs.
#
# Env: BENCH_DIR (default /tmp/kivo-bench; the package is built there by ../shared/bench/make-fixture.sh
#      when missing), RUNS (default 3), MODES (default "uncapped capped").
# Targets: capped wall time <= 0.95 x aria2c's; uncapped throughput >= 0.9 x curl's; CPU time per byte
# <= 1.2 x curl's; peak memory < 64 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BENCH_DIR=${BENCH_DIR:-/tmp/kivo-bench}
RUNS=${RUNS:-3}
MODES=${MODES:-"uncapped capped"}
PKG="$BENCH_DIR/package.zip"

for tool in nginx aria2c curl python3; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || { echo "download.sh: missing $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "download.sh: missing /usr/bin/time" >&2; exit 1; }
[ -f "$PKG" ] || BENCH_DIR="$BENCH_DIR" bash "$ROOT/../shared/bench/make-fixture.sh"

# A release build without sanitizers, built under the same lock as every other build.
bash scripts/install-deps.sh
if [ ! -f build-release/build.ninja ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_SANITIZE=OFF >/dev/null
fi
flock "${TMPDIR:-/tmp}/kivo-build.lock" ninja -C build-release -j2 kivoctl >/dev/null
KIVOCTL="$ROOT/build-release/bin/kivoctl"

WORK=$(mktemp -d /tmp/kivo-bench-run-XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/nginx/temp" "$WORK/home" "$WORK/out"
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/temp/body;
  proxy_temp_path $WORK/nginx/temp/proxy;
  fastcgi_temp_path $WORK/nginx/temp/fastcgi;
  uwsgi_temp_path $WORK/nginx/temp/uwsgi;
  scgi_temp_path $WORK/nginx/temp/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$PORT;
    location /uncapped/ { alias $BENCH_DIR/; }
    location /capped/ { alias $BENCH_DIR/; limit_rate 25m; }
  }
}
CONF
/usr/sbin/nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGINX_PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/uncapped/package.zip" -r 0-0 && break; sleep 0.1; done

SIZE=$(stat -c %s "$PKG")
echo "package: $PKG ($SIZE bytes), $RUNS runs per tool and mode"

# run TOOL MODE N: downloads once under /usr/bin/time -v, checks the size, appends "wall cpu rss_kib".
run() {
  local tool=$1 mode=$2 url="http://127.0.0.1:$PORT/$2/package.zip" out="$WORK/out/package.zip"
  rm -f "$WORK/out/"*
  sync
  local cmd
  case $tool in
    kivoctl) cmd=(env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_DATA_HOME="$WORK/home/data"
                  XDG_CACHE_HOME="$WORK/home/cache" "$KIVOCTL" download "$url" "$out") ;;
    aria2c) cmd=(aria2c -q -x6 -s6 -k8M --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o package.zip "$url") ;;
    curl) cmd=(curl -s -o "$out" "$url") ;;
  esac
  /usr/bin/time -v -o "$WORK/time.txt" "${cmd[@]}" >/dev/null
  local got
  got=$(stat -c %s "$out")
  [ "$got" = "$SIZE" ] || { echo "$tool ($mode) wrote $got bytes, expected $SIZE" >&2; exit 1; }
  python3 - "$WORK/time.txt" >>"$WORK/results-$mode-$tool.txt" <<'PY'
import sys
t = {}
for line in open(sys.argv[1]):
    key, _, value = line.strip().rpartition(": ")
    t[key] = value
def seconds(text):
    parts = [float(p) for p in text.split(":")]
    total = 0.0
    for p in parts:
        total = total * 60 + p
    return total
wall = seconds(t["Elapsed (wall clock) time (h:mm:ss or m:ss)"])
cpu = float(t["User time (seconds)"]) + float(t["System time (seconds)"])
print(wall, cpu, t["Maximum resident set size (kbytes)"])
PY
}

for mode in $MODES; do
  for i in $(seq "$RUNS"); do
    for tool in kivoctl aria2c curl; do
      run "$tool" "$mode" "$i"
    done
  done
done

python3 - "$WORK" "$SIZE" $MODES <<'PY'
import statistics, sys
work, size, modes = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def load(mode, tool):
    rows = [list(map(float, l.split())) for l in open(f"{work}/results-{mode}-{tool}.txt")]
    return {k: statistics.median(r[i] for r in rows) for i, k in enumerate(("wall", "cpu", "rss"))}
for mode in modes:
    print(f"\n{mode}:")
    print(f"  {'tool':8} {'wall s':>8} {'MB/s':>8} {'cpu s':>8} {'peak MiB':>9}")
    res = {tool: load(mode, tool) for tool in ("kivoctl", "aria2c", "curl")}
    for tool, r in res.items():
        print(f"  {tool:8} {r['wall']:8.2f} {size / r['wall'] / 1e6:8.1f} {r['cpu']:8.2f} {r['rss'] / 1024:9.1f}")
    k, a, c = res["kivoctl"], res["aria2c"], res["curl"]
    print(f"  wall kivoctl/aria2c {k['wall'] / a['wall']:.2f}   throughput kivoctl/curl {c['wall'] / k['wall']:.2f}"
          f"   cpu kivoctl/curl {k['cpu'] / max(c['cpu'], 1e-9):.2f}   peak kivoctl {k['rss'] / 1024:.1f} MiB")
    if mode == "capped":
        print(f"  target wall <= 0.95 x aria2c: {'met' if k['wall'] <= 0.95 * a['wall'] else 'MISSED'}")
    else:
        print(f"  target throughput >= 0.9 x curl: {'met' if c['wall'] / k['wall'] >= 0.9 else 'MISSED'}")
    print(f"  target cpu <= 1.2 x curl: {'met' if k['cpu'] <= 1.2 * c['cpu'] else 'MISSED'}"
          f"   peak < 64 MiB: {'met' if k['rss'] < 64 * 1024 else 'MISSED'}")
PY
