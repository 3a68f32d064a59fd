#!/usr/bin/env bash
# Whole-install benchmark: what a player waits for, from nothing to a verified installed game, on the
# reference package served by nginx on 127.0.0.1 with the per-connection cap of bench/download.sh's
# capped mode (25 MB/s per connection). Three contenders, alternating round by round:
#   kivo       kivoctl install: download (hashed on the way), verify, unpack, finalize; its phases are
#              timed from the "patch-state" events it prints with --events
#   pipeline   what a careful user would script: aria2c -x6 -s6 -k8M, then sha256sum (checked against
#              the catalogue's digest), then bsdtar extracting into the game folder
#   aria2c     the download alone: the limit any install is bound by
# The package is the reference package with the game's core files added (kivoctl checks for them after
# finalizing); the catalogue and the package come from the same nginx. Every run starts from an empty
# folder on BENCH_DIR's file system, synced first. Each figure is the median of RUNS runs; peak memory
# is the largest resident set /usr/bin/time saw.
# Targets: kivo's wall <= 1.15x aria2c's and <= 0.75x the pipeline's; kivo's peak memory <= 64 MiB.
#
# Env: BENCH_DIR and SCALE as in bench/lib.sh, RUNS (default 3).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${RUNS:-3}

bench_install_peer aria2c aria2
bench_install_peer bsdtar libarchive-tools
bench_install_peer zip zip
[ -x /usr/sbin/nginx ] || bench_install_peer nginx nginx-light
bench_install_peer /usr/bin/time time
bench_fixture
bench_release_build kivoctl
KIVOCTL="$BENCH_ROOT/build-release/bin/kivoctl"

# The install package: the reference package plus the three core files the launcher checks for last,
# built once per reference package and kept beside it.
PKG="$BENCH_DIR/install-package.zip"
SOURCE_SHA=$(cut -d' ' -f1 "$BENCH_PKG.sha256")
if [ "$(cat "$PKG.source" 2>/dev/null)" != "$SOURCE_SHA" ]; then
  rm -f "$PKG" "$PKG.source"
  extra=$(mktemp -d /tmp/kivo-bench-core-XXXXXX)
  mkdir -p "$extra/game/client/x64" "$extra/game/core/client"
  echo "brk64" >"$extra/game/client/x64/brk64.exe"
  echo "version" >"$extra/game/client/x64/version.dll"
  echo "sealed" >"$extra/game/core/client/battle_hook.py.sealed"
  cp "$BENCH_PKG" "$PKG.tmp"
  (cd "$extra" && TZ=UTC zip -q -X -g "$PKG.tmp" game/client/x64/brk64.exe game/client/x64/version.dll \
    game/core/client/battle_hook.py.sealed)
  rm -rf "$extra"
  mv "$PKG.tmp" "$PKG"
  echo "$SOURCE_SHA" >"$PKG.source"
fi
SIZE=$(stat -c %s "$PKG")
DIGEST=$(sha256sum "$PKG" | cut -d' ' -f1)
FILES=$(( $(zipinfo -1 "$PKG" | grep -vc '/$') ))

bench_served_work install

mkdir -p "$WORK/www" "$WORK/out"
ln -s "$PKG" "$WORK/www/package.zip"
bench_nginx "$WORK" "$PORT" "location = /manifest.json { alias $WORK/www/manifest.json; }
    location /capped/ { alias $WORK/www/; limit_rate 25m; }" /capped/package.zip
cat >"$WORK/www/manifest.json" <<JSON
{"schema_version": 1, "games": [{"id": "brakka", "name": "Brakka", "version": "1.0", "exe_path": "game.exe",
  "download_url": "http://127.0.0.1:$PORT/capped/package.zip", "archive_hash": "$DIGEST", "archive_size": $SIZE}]}
JSON
cat >"$WORK/deploy.json" <<JSON
{"service_origin": "http://127.0.0.1:$PORT", "download_hosts": ["127.0.0.1:$PORT", "localhost:$PORT"]}
JSON
URL="http://127.0.0.1:$PORT/capped/package.zip"
echo "package: $PKG ($SIZE bytes, $FILES files), $RUNS runs per contender, capped at 25 MB/s per connection"

# The times of the "patch-state" events kivoctl prints, after the start time given, one per line; what
# is not an event (a failure) goes on to standard error.
cat >"$WORK/stamp.py" <<'PY'
import json, sys, time
start = float(sys.argv[1])
for line in sys.stdin:
    try:
        event = json.loads(line)
    except ValueError:
        sys.stderr.write(line)
        continue
    if event.get("event") == "patch-state":
        print(f"{time.time() - start:.3f} {event['payload']['phase']}", flush=True)
PY

# measure NAME COMMAND...: runs COMMAND under /usr/bin/time -v; appends "wall peak_kib" to NAME's results.
measure() {
  local name=$1
  shift
  /usr/bin/time -v -o "$WORK/time.txt" "$@" >/dev/null
  python3 - "$WORK/time.txt" >>"$WORK/$name.txt" <<'PY'
import sys
t = {}
for line in open(sys.argv[1]):
    key, _, value = line.strip().rpartition(": ")
    t[key] = value
wall = 0.0
for part in t["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":"):
    wall = wall * 60 + float(part)
print(wall, t["Maximum resident set size (kbytes)"])
PY
}

fresh() {
  rm -rf "$WORK/out"
  mkdir -p "$WORK/out"
  # The file system discards the deleted files' blocks after the sync; a moment's rest keeps that work
  # out of the next timed run.
  sync
  sleep 1
}

run_kivo() {
  fresh
  local home="$WORK/out/home" start
  mkdir -p "$home"
  start=$(date +%s.%N)
  measure kivo env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" KIVO_DEPLOY_CONFIG="$WORK/deploy.json" \
    sh -c '"$1" --events install brakka 2>&1 >/dev/null | python3 "$2" "$3" >"$4"' sh \
    "$KIVOCTL" "$WORK/stamp.py" "$start" "$WORK/phases.txt"
  local game="$home/data/com.kivo.client/games/brakka"
  [ "$(find "$game" -type f ! -name .kivo-install.json | wc -l)" = "$FILES" ] ||
    { echo "install.sh: kivoctl left $game incomplete" >&2; exit 1; }
  python3 - "$WORK/phases.txt" >>"$WORK/kivo-phases.txt" <<'PY'
import sys
events = [line.split() for line in open(sys.argv[1])]
times = {}
for t, phase in events:
    times.setdefault(phase, []).append(float(t))
# Phases of a first install: verifying, downloading, verifying, unpacking, finalizing, done.
download = times["verifying"][1] - times["downloading"][0]
verify = times["unpacking"][0] - times["verifying"][1]
unpack = times["finalizing"][0] - times["unpacking"][0]
finalize = times["done"][0] - times["finalizing"][0]
print(download, verify, unpack, finalize)
PY
}

run_pipeline() {
  fresh
  local dir="$WORK/out" t0 t1 t2 t3
  t0=$(date +%s%N)
  measure pipeline-download aria2c -q -x6 -s6 -k8M --allow-overwrite=true --auto-file-renaming=false \
    -d "$dir" -o package.zip "$URL"
  t1=$(date +%s%N)
  [ "$(sha256sum "$dir/package.zip" | cut -d' ' -f1)" = "$DIGEST" ] || { echo "install.sh: aria2c's digest differs" >&2; exit 1; }
  t2=$(date +%s%N)
  mkdir -p "$dir/game"
  bsdtar -xf "$dir/package.zip" -C "$dir/game"
  t3=$(date +%s%N)
  rm -f "$dir/package.zip"
  awk -v a=$((t1 - t0)) -v b=$((t2 - t1)) -v c=$((t3 - t2)) \
    'BEGIN { printf "%.6f %.6f %.6f %.6f\n", (a + b + c) / 1e9, a / 1e9, b / 1e9, c / 1e9 }' >>"$WORK/pipeline-phases.txt"
}

run_aria2c() {
  fresh
  measure aria2c aria2c -q -x6 -s6 -k8M --allow-overwrite=true --auto-file-renaming=false \
    -d "$WORK/out" -o package.zip "$URL"
}

for _ in $(seq "$RUNS"); do
  run_kivo
  run_pipeline
  run_aria2c
done

python3 - "$WORK" "$SIZE" <<'PY'
import statistics, sys
work, size = sys.argv[1], int(sys.argv[2])
def rows(name):
    return [list(map(float, line.split())) for line in open(f"{work}/{name}.txt")]
def med(name, i):
    return statistics.median(r[i] for r in rows(name))
kivo, kivo_peak = med("kivo", 0), med("kivo", 1) / 1024
pipeline = med("pipeline-phases", 0)
aria = med("aria2c", 0)
print(f"  {'contender':10} {'wall s':>8} {'MB/s':>8}  phases (median s)")
print(f"  {'kivo':10} {kivo:8.2f} {size / kivo / 1e6:8.1f}  download {med('kivo-phases', 0):.2f}, verify "
      f"{med('kivo-phases', 1):.2f}, unpack {med('kivo-phases', 2):.2f}, finalize {med('kivo-phases', 3):.2f}"
      f"   peak {kivo_peak:.1f} MiB")
print(f"  {'pipeline':10} {pipeline:8.2f} {size / pipeline / 1e6:8.1f}  aria2c {med('pipeline-phases', 1):.2f}, "
      f"sha256sum {med('pipeline-phases', 2):.2f}, bsdtar {med('pipeline-phases', 3):.2f}"
      f"   aria2c peak {med('pipeline-download', 1) / 1024:.1f} MiB")
print(f"  {'aria2c':10} {aria:8.2f} {size / aria / 1e6:8.1f}  download alone   peak {med('aria2c', 1) / 1024:.1f} MiB")
print(f"  kivo / aria2c alone {kivo / aria:.2f}   kivo / pipeline {kivo / pipeline:.2f}")
verdict = lambda ok: "met" if ok else "MISSED"
print(f"  target kivo <= 1.15 x aria2c alone: {verdict(kivo <= 1.15 * aria)}")
print(f"  target kivo <= 0.75 x pipeline: {verdict(kivo <= 0.75 * pipeline)}")
print(f"  target kivo peak <= 64 MiB: {verdict(kivo_peak <= 64)} ({kivo_peak:.1f} MiB)")
PY
