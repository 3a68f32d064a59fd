#!/usr/bin/env bash
# Remembered digests benchmark: the automatic check (scan_install with a digest cache, as
# kivo-bench-install verify FOLDER DIGESTS CACHE) over the unpacked reference package, first with no cache
# (every file is hashed and remembered) and then again with the cache it wrote (unchanged files are taken
# at their remembered digests). Both read from the page cache, which is the first check's best case.
# Rounds alternate; each figure is the median of ROUNDS runs. Target: second >= 20x first. Then one file is
# changed in place (same size, new content, new modification time): the next check must find it.
# Env: see bench/lib.sh (BENCH_DIR, SCALE, ROUNDS).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_fixture
bench_release_build kivo-bench-install
WORK=$(mktemp -d /tmp/kivo-bench-verify-cache-XXXXXX)
TREE="$BENCH_DIR/verify-cache-tree"
CACHE="$WORK/file_digests_bench.json"
trap 'rm -rf "$WORK" "$TREE"' EXIT

rm -rf "$TREE"
"$BENCH_DRIVER" unpack "$BENCH_PKG" "$TREE"
(cd "$TREE" && find . -type f -print0 | LC_ALL=C sort -z >"$WORK/files0" && xargs -0 sha256sum <"$WORK/files0" >"$WORK/digests")
[ "$(wc -l <"$WORK/digests")" = "$BENCH_FILES" ] || { echo "verify_cache.sh: unpacked tree is incomplete" >&2; exit 1; }
(cd "$TREE" && xargs -0 cat <"$WORK/files0" >/dev/null)
sleep 2  # files changed within the last second are not remembered

first_check() { rm -f "$CACHE"; "$BENCH_DRIVER" verify "$TREE" "$WORK/digests" "$CACHE"; }
second_check() { "$BENCH_DRIVER" verify "$TREE" "$WORK/digests" "$CACHE"; }

echo "verify-cache: $BENCH_FILES files, $BENCH_UNPACKED_BYTES bytes in $TREE, $ROUNDS rounds"
for _ in $(seq "$ROUNDS"); do
  bench_time "$WORK/first.txt" first_check
  bench_time "$WORK/second.txt" second_check
done
bench_report "$WORK" "$BENCH_UNPACKED_BYTES" first:20 second first
echo "  cache file: $(stat -c %s "$CACHE") bytes"

# The largest file, changed in place: same size, first byte flipped, modification time a minute later.
changed=$(cd "$TREE" && xargs -0 stat -c '%s %n' <"$WORK/files0" | sort -n | tail -1 | cut -d' ' -f2-)
python3 - "$TREE/$changed" <<'PY'
import os, sys
path = sys.argv[1]
st = os.stat(path)
with open(path, "r+b") as f:
    first = f.read(1)
    f.seek(0)
    f.write(bytes([first[0] ^ 0xFF]))
os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 60 * 10**9))
PY
set +e
second_check >/dev/null
status=$?
set -e
if [ "$status" = 2 ]; then echo "  changed file $changed: found"; else echo "  changed file $changed: MISSED (exit $status)"; exit 1; fi
