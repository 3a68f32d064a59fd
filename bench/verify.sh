#!/usr/bin/env bash
# Install verification benchmark: scan_install (kivo-bench-install verify) over the unpacked reference
# package, every file with its digest, against `openssl dgst -sha256` over the same files, all read from
# the page cache. The folder is unpacked and its digests listed by sha256sum before timing; the check
# must find every file matching. scan_install runs as it is (kivo: up to two threads on two cores) and
# pinned to one core with taskset (kivo-1core: one thread), beside openssl dgst pinned to that same core
# (openssl-1core), so that a neighbour busy on that core slows both. Rounds alternate; each figure is the
# median of ROUNDS runs. The ceiling is what two cores can hash at all (bench_sha256_ceiling), measured in
# every round too (a virtual machine's clock drifts by several percent over a minute), its median taken.
# Targets: kivo >= 1.6x openssl dgst, kivo-1core >= 1.0x openssl-1core, kivo >= 85% of the ceiling. Run it
# pinned to a few cores (taskset -c 0-3 bash bench/verify.sh); the one core is the first of them.
# Env: see bench/lib.sh (BENCH_DIR, SCALE, ROUNDS).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_fixture
bench_release_build kivo-bench-install
WORK=$(mktemp -d /tmp/kivo-bench-verify-XXXXXX)
TREE="$BENCH_DIR/verify-tree"
trap 'rm -rf "$WORK" "$TREE"' EXIT

rm -rf "$TREE"
"$BENCH_DRIVER" unpack "$BENCH_PKG" "$TREE"
(cd "$TREE" && find . -type f -print0 | LC_ALL=C sort -z >"$WORK/files0" && xargs -0 sha256sum <"$WORK/files0" >"$WORK/digests")
[ "$(wc -l <"$WORK/digests")" = "$BENCH_FILES" ] || { echo "verify.sh: unpacked tree is incomplete" >&2; exit 1; }

ONE_CORE=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
verify_openssl() { (cd "$TREE" && xargs -0 openssl dgst -sha256 <"$WORK/files0"); }

(cd "$TREE" && xargs -0 cat <"$WORK/files0" >/dev/null)
# The unpacked files go to disk before the rounds: write-back running beside them slows every tool.
sync
echo "verify: $BENCH_FILES files, $BENCH_UNPACKED_BYTES bytes in $TREE, $ROUNDS rounds"
for _ in $(seq "$ROUNDS"); do
  bench_time "$WORK/kivo.txt" "$BENCH_DRIVER" verify "$TREE" "$WORK/digests"
  bench_time "$WORK/kivo-1core.txt" taskset -c "$ONE_CORE" "$BENCH_DRIVER" verify "$TREE" "$WORK/digests"
  bench_time "$WORK/openssl.txt" verify_openssl
  bench_time "$WORK/openssl-1core.txt" taskset -c "$ONE_CORE" bash -c "$(declare -f verify_openssl); TREE='$TREE' WORK='$WORK' verify_openssl"
  bench_sha256_ceiling 2 >>"$WORK/ceiling.txt"
done
bench_report "$WORK" "$BENCH_UNPACKED_BYTES" openssl:1.6 kivo kivo-1core openssl openssl-1core
bench_target "$WORK" kivo-1core openssl-1core 1.0
python3 - "$WORK/kivo.txt" "$BENCH_UNPACKED_BYTES" "$WORK/ceiling.txt" <<'PY'
import statistics, sys
kivo = statistics.median(float(line) for line in open(sys.argv[1]))
size, ceiling = int(sys.argv[2]), statistics.median(float(line) for line in open(sys.argv[3]))
share = size / ceiling / kivo
print(f"  two cores of openssl speed: {ceiling / 1e6:.1f} MB/s, {size / ceiling:.3f} s for these bytes;"
      f" kivo reaches {share:.0%} of it")
print(f"  target kivo >= 85% of two cores of openssl speed: {'met' if share >= 0.85 else 'MISSED'}")
PY
