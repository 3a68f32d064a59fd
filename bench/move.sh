#!/usr/bin/env bash
# Game move benchmark: `kivoctl move` of the unpacked reference package from the disk to a tmpfs (another
# file system: copied, flushed, every file checked against its digest, the records switched, the old folder
# removed) against `cp -a` followed by `sha256sum -c` of the same tree onto the same tmpfs, the digests
# listed beforehand (outside the timing, as the move's come from the install's digest cache or are hashed
# within its timing). Rounds alternate; each figure is the median of ROUNDS runs. After each timed move
# the game is moved back to the disk and the disk synced, outside the timing; the peer's copy is removed.
# Then the same on one file system (a rename), whatever the size. Targets: kivo >= 0.9x cp -a + sha256sum
# -c across file systems; a move on one file system under a second. Needs root to mount the tmpfs.
# Env: see bench/lib.sh (BENCH_DIR, SCALE, ROUNDS).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_fixture
bench_release_build kivo-bench-install kivoctl
KIVOCTL="$BENCH_ROOT/build-release/bin/kivoctl"
WORK=$(mktemp -d /tmp/kivo-bench-move-XXXXXX)
FAST="$WORK/tmpfs"
mkdir -p "$FAST"
mount -t tmpfs -o size=$((BENCH_UNPACKED_BYTES / 1048576 * 2 + 64))m tmpfs "$FAST"
trap 'umount -l "$FAST" 2>/dev/null; rm -rf "$WORK"' EXIT

# The launcher's own folders in WORK, offline (its compiled-in catalogue names the game).
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_CACHE_HOME="$WORK/home/.cache"
unset WINEPREFIX LOCALAPPDATA
GAME="$XDG_DATA_HOME/com.kivo.client/games/brakka"
mkdir -p "$(dirname "$GAME")"
"$BENCH_DRIVER" unpack "$BENCH_PKG" "$GAME"
# The package is game-like, not Brakka: its usual executable at the top makes the folder Brakka's.
printf '#!/bin/sh\n' >"$GAME/Brakka.exe"
printf '{\n  "game_id": "brakka",\n  "version": "1.4.6",\n  "exe_path": "Brakka.exe",\n  "installed_at": 1\n}' \
  >"$GAME/.kivo-install.json"
PEER_SRC="$WORK/peer-src"
cp -a "$GAME" "$PEER_SRC"
rm "$PEER_SRC/.kivo-install.json"
(cd "$PEER_SRC" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum >"$WORK/digests")
(cd "$GAME" && find . -type f -print0 | xargs -0 cat >/dev/null)
(cd "$PEER_SRC" && find . -type f -print0 | xargs -0 cat >/dev/null)
sync

move_game() { "$KIVOCTL" move brakka "$1" >/dev/null; }
peer_move() { cp -a "$PEER_SRC" "$FAST/peer" && (cd "$FAST/peer" && sha256sum --quiet -c "$WORK/digests"); }

echo "move: $BENCH_FILES files, $BENCH_UNPACKED_BYTES bytes, disk -> tmpfs, $ROUNDS rounds"
for _ in $(seq "$ROUNDS"); do
  bench_time "$WORK/kivo.txt" move_game "$FAST/brakka"
  [ -f "$FAST/brakka/.kivo-install.json" ] && [ ! -e "$GAME" ] || { echo "move.sh: the game did not arrive whole" >&2; exit 1; }
  move_game "$GAME" && sync
  bench_time "$WORK/cp-sha256sum.txt" peer_move
  rm -rf "$FAST/peer"
done
bench_report "$WORK" "$BENCH_UNPACKED_BYTES" cp-sha256sum:0.9 kivo cp-sha256sum

for _ in $(seq "$ROUNDS"); do
  bench_time "$WORK/rename.txt" move_game "$WORK/library/brakka"
  move_game "$GAME"
done
python3 - "$WORK/rename.txt" <<'PY'
import statistics, sys
median = statistics.median(float(line) for line in open(sys.argv[1]))
print(f"  one file system: {median:.3f} s (the whole kivoctl run); target under a second: {'met' if median < 1 else 'MISSED'}")
PY
