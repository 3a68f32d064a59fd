#!/usr/bin/env bash
# Package hash benchmark: hash_package (kivo-bench-install hash) against `openssl dgst -sha256` and
# `sha256sum` on the reference package, read from the page cache. Rounds alternate between the tools;
# each figure is the median of ROUNDS runs. Target: hash_package >= 1.3x openssl dgst. Beside it, the
# bound that no hash of one file can pass: one core's rate of hashing bytes already in its cache
# (bench_sha256_ceiling, measured in every round), as a time and as a ratio to openssl dgst.
# Env: see bench/lib.sh (BENCH_DIR, SCALE, ROUNDS).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_fixture
bench_release_build kivo-bench-install
WORK=$(mktemp -d /tmp/kivo-bench-hash-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

expected=$(cut -d' ' -f1 "$BENCH_PKG.sha256")
[ "$("$BENCH_DRIVER" hash "$BENCH_PKG")" = "$expected" ] || { echo "hash.sh: hash_package gave a wrong digest" >&2; exit 1; }
bench_warm "$BENCH_PKG"
echo "hash: $BENCH_PKG ($BENCH_PKG_BYTES bytes), $ROUNDS rounds"
for _ in $(seq "$ROUNDS"); do
  bench_time "$WORK/kivo.txt" "$BENCH_DRIVER" hash "$BENCH_PKG"
  bench_time "$WORK/openssl.txt" openssl dgst -sha256 "$BENCH_PKG"
  bench_time "$WORK/sha256sum.txt" sha256sum "$BENCH_PKG"
  bench_sha256_ceiling 1 >>"$WORK/ceiling.txt"
done
bench_report "$WORK" "$BENCH_PKG_BYTES" openssl:1.3 kivo openssl sha256sum
python3 - "$WORK" "$BENCH_PKG_BYTES" <<'PY'
import statistics, sys
work, size = sys.argv[1], int(sys.argv[2])
median = {t: statistics.median(float(l) for l in open(f"{work}/{t}.txt")) for t in ("kivo", "openssl", "ceiling")}
bound = size / median["ceiling"]
print(f"  one core of openssl speed: {median['ceiling'] / 1e6:.1f} MB/s, {bound:.3f} s for this file, at most"
      f" {median['openssl'] / bound:.2f}x openssl dgst; kivo reaches {bound / median['kivo']:.0%} of it")
PY
