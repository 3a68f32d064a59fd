#!/usr/bin/env bash
# Speed limit benchmark: kivoctl download --limit LIMIT_MBPS (parallel ranges, one limit for all
# connections together) beside curl --limit-rate at the same total on one stream, against nginx on
# 127.0.0.1, on two hosts:
#   - open: no limit of its own; a file of the size the limit moves in SECONDS_AT_LIMIT seconds. Both are
#     bound by the limit alone here, so this shows how exactly each keeps it.
#   - capped: each connection held to half the limit, as package hosts often hold them; a file of a third
#     of that size. One stream cannot reach the limit; the parallel download still can.
# Runs alternate; each figure is the median of RUNS runs.
# Targets: kivoctl's average on the open host within 5% of the limit; kivoctl's wall time <= the single
# limited stream's on the capped host (on the open host a tie, within a few tenths of a second, is all a
# link without its own bottleneck can show).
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

bench_served_work limit

RATE=$((LIMIT_MBPS * 125000))  # bytes per second
SIZE=$((RATE * SECONDS_AT_LIMIT))
mkdir -p "$WORK/home" "$WORK/out" "$WORK/www/open" "$WORK/www/capped"
head -c "$SIZE" "$BENCH_PKG" >"$WORK/www/open/file.bin"
[ "$(stat -c %s "$WORK/www/open/file.bin")" = "$SIZE" ] || { echo "limit.sh: the package is smaller than $SIZE bytes; lower SECONDS_AT_LIMIT" >&2; exit 1; }
CAPPED_SIZE=$((SIZE / 3))
head -c "$CAPPED_SIZE" "$BENCH_PKG" >"$WORK/www/capped/file.bin"

bench_nginx "$WORK" "$PORT" "location / { root $WORK/www; } location /capped/ { root $WORK/www; limit_rate $((RATE / 2)); }" /open/file.bin

kivoctl_limited() {
  env HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_DATA_HOME="$WORK/home/data" \
    XDG_CACHE_HOME="$WORK/home/cache" "$KIVOCTL" download --limit "$LIMIT_MBPS" "$1" "$WORK/out/kivo.bin"
}
curl_single_stream() { curl -s --limit-rate "$RATE" -o "$WORK/out/curl.bin" "$1"; }

echo "limit: $LIMIT_MBPS Mbps ($RATE bytes/s); open host: $SIZE bytes ($SECONDS_AT_LIMIT s at the limit);" \
  "capped host ($((LIMIT_MBPS / 2)) Mbps a connection): $CAPPED_SIZE bytes; $RUNS runs"
for host in open capped; do
  url="http://127.0.0.1:$PORT/$host/file.bin"
  size=$(stat -c %s "$WORK/www/$host/file.bin")
  for _ in $(seq "$RUNS"); do
    rm -f "$WORK/out/"*
    bench_time "$WORK/$host-kivoctl.txt" kivoctl_limited "$url"
    [ "$(stat -c %s "$WORK/out/kivo.bin")" = "$size" ] || { echo "kivoctl wrote a short file" >&2; exit 1; }
    bench_time "$WORK/$host-curl.txt" curl_single_stream "$url"
  done
done

python3 - "$WORK" "$SIZE" "$CAPPED_SIZE" "$RATE" <<'PY'
import statistics, sys
work, rate = sys.argv[1], int(sys.argv[4])
sizes = {"open": int(sys.argv[2]), "capped": int(sys.argv[3])}
median = {}
for host, size in sizes.items():
    print(f"  {host} host:")
    for tool, label in (("kivoctl", "kivoctl"), ("curl", "curl-1-stream")):
        wall = statistics.median(float(l) for l in open(f"{work}/{host}-{tool}.txt"))
        median[host, tool] = wall
        average = size / wall
        print(f"    {label:14} {wall:8.2f} s  {average * 8 / 1e6:8.1f} Mbps  {(average / rate - 1) * 100:+6.2f}% of the limit")
    print(f"    kivoctl / one stream, wall time: {median[host, 'kivoctl'] / median[host, 'curl']:.2f}")
deviation = abs(sizes["open"] / median["open", "kivoctl"] / rate - 1)
print(f"  target kivoctl within 5% of the limit (open host): {'met' if deviation <= 0.05 else 'MISSED'}")
met = median["capped", "kivoctl"] <= median["capped", "curl"]
print(f"  target kivoctl no slower than one limited stream (capped host): {'met' if met else 'MISSED'}")
PY
