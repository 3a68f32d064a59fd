#!/usr/bin/env bash
# Download benchmark: kivoctl download against aria2c (-x6 -s6 -k8M) and curl, on the reference package
# (>= 1 GiB) served by nginx on 127.0.0.1. Runs alternate between the tools; each figure is the median of
# RUNS runs. Modes:
#   uncapped        full speed, written to disk (BENCH_DIR's file system)
#   capped          25 MB/s per connection (a CDN that caps each connection), written to disk
#   uncapped-tmpfs  full speed, written to /dev/shm, where flushing to stable storage costs nothing
#   sequential      full speed from a server that answers no ranges (kivoctl's single stream), to disk
# kivoctl ends every download by flushing the file to stable storage; curl and aria2c do not, so on disk
# the uncapped mode adds curl-sync (curl, then `sync FILE`), which shows the same work done durably, and the tmpfs mode
# compares the transfer engines alone.
#
# Env: BENCH_DIR and SCALE as in bench/lib.sh (the package is built by ../shared/bench/make-fixture.sh
#      when missing), RUNS (default 3), MODES (default "uncapped capped uncapped-tmpfs sequential").
# Targets: capped wall time <= 0.95 x aria2c's; uncapped throughput >= 0.9 x curl's on disk (curl-sync's:
# the same work, flushed) and >= 1.0 x curl's on tmpfs; sequential throughput >= 0.9 x curl's; CPU time
# per byte <= 1.2 x curl's; peak memory <= 32 MiB in every mode.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${RUNS:-3}
MODES=${MODES:-"uncapped capped uncapped-tmpfs sequential"}

bench_install_peer aria2c aria2
bench_install_peer curl curl
[ -x /usr/sbin/nginx ] || bench_install_peer nginx nginx-light
bench_install_peer /usr/bin/time time
bench_fixture
PKG=$BENCH_PKG
bench_release_build kivoctl
KIVOCTL="$BENCH_ROOT/build-release/bin/kivoctl"

MEMORY_OUT=
case " $MODES " in *" uncapped-tmpfs "*) MEMORY_OUT=$(mktemp -d /dev/shm/kivo-bench-XXXXXX) ;; esac
bench_served_work run ${MEMORY_OUT:+"$MEMORY_OUT"}
mkdir -p "$WORK/home" "$WORK/out"
bench_nginx "$WORK" "$PORT" "location /uncapped/ { alias $BENCH_DIR/; }
    location /capped/ { alias $BENCH_DIR/; limit_rate 25m; }
    location /sequential/ { alias $BENCH_DIR/; max_ranges 0; }" /uncapped/package.zip

SIZE=$(stat -c %s "$PKG")
echo "package: $PKG ($SIZE bytes), $RUNS runs per tool and mode"

# run TOOL MODE: downloads once under /usr/bin/time -v, checks the size, appends "wall cpu rss_kib".
run() {
  local tool=$1 mode=$2 dir="$WORK/out"
  [ "$mode" = uncapped-tmpfs ] && dir=$MEMORY_OUT
  local url="http://127.0.0.1:$PORT/${mode%-tmpfs}/package.zip" out="$dir/package.zip"
  rm -f "$dir/"*
  # The file system discards the deleted file's blocks after the sync; a moment's rest keeps that work
  # out of the next timed run.
  sync
  sleep 1
  local cmd
  case $tool in
    kivoctl) cmd=(env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_DATA_HOME="$WORK/home/data"
                  XDG_CACHE_HOME="$WORK/home/cache" "$KIVOCTL" download "$url" "$out") ;;
    aria2c) cmd=(aria2c -q -x6 -s6 -k8M --allow-overwrite=true --auto-file-renaming=false -d "$dir" -o package.zip "$url") ;;
    curl) cmd=(curl -s -o "$out" "$url") ;;
    curl-sync) cmd=(sh -c 'curl -s -o "$1" "$2" && sync "$1"' sh "$out" "$url") ;;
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

tools_for() {
  case $1 in
    uncapped) echo kivoctl aria2c curl curl-sync ;;
    sequential) echo kivoctl curl ;;
    *) echo kivoctl aria2c curl ;;
  esac
}

for mode in $MODES; do
  for _ in $(seq "$RUNS"); do
    for tool in $(tools_for "$mode"); do
      run "$tool" "$mode"
    done
  done
  rm -f "$WORK/out/"* ${MEMORY_OUT:+"$MEMORY_OUT"/*}
done

python3 - "$WORK" "$SIZE" $MODES <<'PY'
import os, statistics, sys
work, size, modes = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def load(mode, tool):
    path = f"{work}/results-{mode}-{tool}.txt"
    if not os.path.exists(path):
        return None
    rows = [list(map(float, l.split())) for l in open(path)]
    return {k: statistics.median(r[i] for r in rows) for i, k in enumerate(("wall", "cpu", "rss"))}
def verdict(ok):
    return "met" if ok else "MISSED"
for mode in modes:
    print(f"\n{mode}:")
    print(f"  {'tool':9} {'wall s':>8} {'MB/s':>8} {'cpu s':>8} {'peak MiB':>9}")
    res = {tool: r for tool in ("kivoctl", "aria2c", "curl", "curl-sync") if (r := load(mode, tool))}
    for tool, r in res.items():
        print(f"  {tool:9} {r['wall']:8.2f} {size / r['wall'] / 1e6:8.1f} {r['cpu']:8.2f} {r['rss'] / 1024:9.1f}")
    k, c = res["kivoctl"], res["curl"]
    line = f"  throughput kivoctl/curl {c['wall'] / k['wall']:.2f}   cpu kivoctl/curl {k['cpu'] / max(c['cpu'], 1e-9):.2f}"
    if "aria2c" in res:
        line = f"  wall kivoctl/aria2c {k['wall'] / res['aria2c']['wall']:.2f} " + line
    if "curl-sync" in res:
        line += f"   throughput kivoctl/curl-sync {res['curl-sync']['wall'] / k['wall']:.2f}"
    print(line)
    if mode == "capped":
        print(f"  target wall <= 0.95 x aria2c: {verdict(k['wall'] <= 0.95 * res['aria2c']['wall'])}")
    elif "curl-sync" in res:
        # kivoctl's download ends flushed to stable storage; the like-for-like peer is curl-sync.
        cs = res["curl-sync"]
        print(f"  target throughput >= 0.9 x curl-sync (both flushed to disk): {verdict(cs['wall'] / k['wall'] >= 0.9)}"
              f"   (plain curl, left in the page cache: {c['wall'] / k['wall']:.2f}x)")
    else:
        wanted = 1.0 if mode == "uncapped-tmpfs" else 0.9
        print(f"  target throughput >= {wanted:.1f} x curl: {verdict(c['wall'] / k['wall'] >= wanted)}")
    print(f"  target cpu <= 1.2 x curl: {verdict(k['cpu'] <= 1.2 * c['cpu'])}"
          f"   peak <= 32 MiB: {verdict(k['rss'] <= 32 * 1024)} ({k['rss'] / 1024:.1f} MiB)")
PY
