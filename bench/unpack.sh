#!/usr/bin/env bash
# Package unpack benchmark: unpack_package (kivo-bench-install unpack) against `bsdtar -xf`, `7z x` (when
# installed) and `unzip -q` on the reference package, read from the page cache, each writing a fresh
# folder in BENCH_DIR (removed and synced before every run). unpack_package runs twice per round: as it
# is (kivo: up to two threads on two cores) and pinned to one core with taskset (kivo-1core: one
# thread), which is compared with bsdtar pinned the same way (bsdtar-1core): a pinned process also
# shares its core with the kernel's work for it. Rounds alternate between the tools; each figure is the
# median of ROUNDS runs; throughput counts the unpacked bytes. Targets: kivo >= 1.5x bsdtar, and on one
# core each kivo-1core >= 1.0x bsdtar-1core.
# Env: see bench/lib.sh (BENCH_DIR, SCALE, ROUNDS).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_install_peer bsdtar libarchive-tools
bench_install_peer unzip unzip
bench_fixture
bench_release_build kivo-bench-install
WORK=$(mktemp -d /tmp/kivo-bench-unpack-XXXXXX)
OUT="$BENCH_DIR/unpack-out"
trap 'rm -rf "$WORK" "$OUT"' EXIT

tools=(kivo kivo-1core bsdtar bsdtar-1core)
command -v 7z >/dev/null 2>&1 && tools+=(7z)
tools+=(unzip)

# unpack TOOL: one timed extraction into an empty folder, then a check that every file arrived.
unpack() {
  rm -rf "$OUT"
  mkdir -p "$OUT"
  sync
  case $1 in
    kivo) bench_time "$WORK/kivo.txt" "$BENCH_DRIVER" unpack "$BENCH_PKG" "$OUT" ;;
    kivo-1core) bench_time "$WORK/kivo-1core.txt" taskset -c 0 "$BENCH_DRIVER" unpack "$BENCH_PKG" "$OUT" ;;
    bsdtar) bench_time "$WORK/bsdtar.txt" bsdtar -xf "$BENCH_PKG" -C "$OUT" ;;
    bsdtar-1core) bench_time "$WORK/bsdtar-1core.txt" taskset -c 0 bsdtar -xf "$BENCH_PKG" -C "$OUT" ;;
    7z) bench_time "$WORK/7z.txt" 7z x -y -bd "-o$OUT" "$BENCH_PKG" ;;
    unzip) bench_time "$WORK/unzip.txt" unzip -q "$BENCH_PKG" -d "$OUT" ;;
  esac
  local files
  files=$(find "$OUT" -type f | wc -l)
  [ "$files" = "$BENCH_FILES" ] || { echo "unpack.sh: $1 wrote $files files, expected $BENCH_FILES" >&2; exit 1; }
}

bench_warm "$BENCH_PKG"
echo "unpack: $BENCH_PKG ($BENCH_PKG_BYTES bytes, $BENCH_FILES files, $BENCH_UNPACKED_BYTES bytes unpacked), $ROUNDS rounds"
for _ in $(seq "$ROUNDS"); do
  for tool in "${tools[@]}"; do unpack "$tool"; done
done
bench_report "$WORK" "$BENCH_UNPACKED_BYTES" bsdtar:1.5 "${tools[@]}"
bench_target "$WORK" kivo-1core bsdtar-1core 1.0
