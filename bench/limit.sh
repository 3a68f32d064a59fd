#!/usr/bin/env bash
# Speed limit benchmark: kivoctl download --limit LIMIT_MBPS (parallel ranges, one limit for all
# connections together) against nginx on 127.0.0.1 with no limit of its own, on a file of the size the limit
# moves in SECONDS seconds (cut from the reference package), beside curl --limit-rate at the same total on
# one stream. Runs alternate; each figure is the median of RUNS runs.
# Targets: kivoctl's average within 5% of the limit; kivoctl's wall time <= the single limited stream's.
# Env: BENCH_DIR and SCALE as in bench/lib.sh, RUNS (default 3), LIMIT_MBPS (default 200), SECONDS_AT_LIMIT
#      (default 30).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${RUNS:-3}
LIMIT_MBPS=${LIMIT_MBPS:-200}
SECONDS_AT_LIMIT=${SECONDS_AT_LIMIT:-30}

bench_install_peer curl curl
[ -x /usr/sbin/nginx ] || bench_install_peer nginx nginx-light
bench_fixture
bench_release_build kivoctl
KIVOCTL="$BENCH_ROOT/build-release/bin/kivoctl"

WORK=$(mktemp -d /tmp/kivo-bench-limit-XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

RATE=$((LIMIT_MBPS * 125000))  # bytes per second
SIZE=$((RATE * SECONDS_AT_LIMIT))
mkdir -p "$WORK/home" "$WORK/out" "$WORK/www"
head -c "$SIZE" "$BENCH_PKG" >"$WORK/www/file.bin"
[ "$(stat -c %s "$WORK/www/file.bin")" = "$SIZE" ] || { echo "limit.sh: the package is smaller than $SIZE bytes; lower SECONDS_AT_LIMIT" >&2; exit 1; }

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
bench_nginx "$WORK" "$PORT" "location / { root $WORK/www; }" /file.bin
URL="http://127.0.0.1:$PORT/file.bin"

kivoctl_limited() {
  env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_DATA_HOME="$WORK/home/data" \
    XDG_CACHE_HOME="$WORK/home/cache" "$KIVOCTL" download --limit "$LIMIT_MBPS" "$URL" "$WORK/out/kivo.bin"
}
curl_single_stream() { curl -s --limit-rate "$RATE" -o "$WORK/out/curl.bin" "$URL"; }

echo "limit: $LIMIT_MBPS Mbps ($RATE bytes/s), $SIZE bytes ($SECONDS_AT_LIMIT s at the limit), $RUNS runs"
for _ in $(seq "$RUNS"); do
  rm -f "$WORK/out/"*
  bench_time "$WORK/kivoctl.txt" kivoctl_limited
  [ "$(stat -c %s "$WORK/out/kivo.bin")" = "$SIZE" ] || { echo "kivoctl wrote a short file" >&2; exit 1; }
  bench_time "$WORK/curl-1-stream.txt" curl_single_stream
done

python3 - "$WORK" "$SIZE" "$RATE" <<'PY'
import statistics, sys
work, size, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
median = {t: statistics.median(float(l) for l in open(f"{work}/{t}.txt")) for t in ("kivoctl", "curl-1-stream")}
for tool, wall in median.items():
    average = size / wall
    print(f"  {tool:14} {wall:8.2f} s  {average * 8 / 1e6:8.1f} Mbps  {(average / rate - 1) * 100:+6.2f}% of the limit")
deviation = abs(size / median["kivoctl"] / rate - 1)
print(f"  target kivoctl within 5% of the limit: {'met' if deviation <= 0.05 else 'MISSED'}")
print(f"  target kivoctl no slower than one limited stream: {'met' if median['kivoctl'] <= median['curl-1-stream'] else 'MISSED'}")
PY
