#!/usr/bin/env bash
# The session key in the desktop keyring against the key file, alternating round by round, each in a home
# and on a session bus of its own: the keyring's home talks to Debian's gnome-keyring-daemon (unlocked
# login keyring), the file's home to a bus with no Secret Service on it.
#   - start-up: `kivoctl ps` (the core starts, the session is never read);
#   - the session read: `kivoctl whoami` (the remembered session opened, its key from keyring or file).
# Target: the keyring adds nothing measurable to start-up (ratio within 1.05 either way).
# Env: ROUNDS (default 20), KEYRING_BENCH_BIN (a folder with kivoctl and kivo-devservice; default: the
#      release build, built here).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
ROUNDS=${ROUNDS:-20}

if [ -n "${KEYRING_BENCH_BIN:-}" ]; then
  BIN=$KEYRING_BENCH_BIN
else
  bench_release_build kivoctl kivo-devservice
  BIN="$BENCH_ROOT/build-release/bin"
fi
WORK=$(mktemp -d /tmp/kivo-keyring-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/results" "$WORK/keyring" "$WORK/plain"
setsid "$BIN/kivo-devservice" --data "$WORK/service" --port 0 --http >"$WORK/service.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$WORK/service/deploy.json" ] && [ -s "$WORK/service/demo-password.txt" ] && break; sleep 0.1; done

# A bus that starts nothing on demand, and one with the keyring on it.
cat >"$WORK/plain/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
bus() {  # bus FOLDER [CONFIG]: starts a bus; its address lands in FOLDER/address
  setsid dbus-daemon ${2:+--config-file=$2} ${2:---session} --nofork --print-address=3 3>"$1/address" 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do [ -s "$1/address" ] && break; sleep 0.1; done
}
bus "$WORK/plain" "$WORK/plain/bus.conf"
bus "$WORK/keyring"
PLAIN_BUS=$(head -1 "$WORK/plain/address")
KEYRING_BUS=$(head -1 "$WORK/keyring/address")
pids+=("$(DBUS_SESSION_BUS_ADDRESS=$KEYRING_BUS bash "$BENCH_ROOT/scripts/login-keyring.sh" "$WORK/keyring/daemon")")

# kivoctl MODE ARGS...: kivoctl in the home of MODE (file or keyring), on its bus.
kivoctl_as() {
  local mode=$1 bus=$PLAIN_BUS
  shift
  [ "$mode" = keyring ] && bus=$KEYRING_BUS
  env -i PATH=/usr/bin:/bin HOME="$WORK/home-$mode" XDG_CONFIG_HOME="$WORK/home-$mode/config" \
    XDG_DATA_HOME="$WORK/home-$mode/data" DBUS_SESSION_BUS_ADDRESS="$bus" KIVO_DEPLOY_CONFIG="$WORK/service/deploy.json" \
    "$BIN/kivoctl" "$@"
}
for mode in file keyring; do
  mkdir -p "$WORK/home-$mode"
  kivoctl_as "$mode" login demo --remember --password-stdin <"$WORK/service/demo-password.txt" >/dev/null
  kivoctl_as "$mode" whoami >/dev/null  # warm
done
[ -f "$WORK/home-file/data/com.kivo.client/protector.key" ] || { echo "the file's home has no key file" >&2; exit 1; }
[ ! -e "$WORK/home-keyring/data/com.kivo.client/protector.key" ] || { echo "the keyring's home has a key file" >&2; exit 1; }

for _ in $(seq "$ROUNDS"); do
  for mode in file keyring; do
    bench_time "$WORK/results/start-$mode.txt" kivoctl_as "$mode" ps
    bench_time "$WORK/results/session-$mode.txt" kivoctl_as "$mode" whoami
  done
done

python3 - "$WORK/results" "$ROUNDS" <<'PY'
import statistics, sys
results, rounds = sys.argv[1], sys.argv[2]
def median(name): return statistics.median(float(l) for l in open(f"{results}/{name}.txt"))
print(f"keyring vs key file, {rounds} alternating rounds (median wall time of one kivoctl run)")
for what, label in (("start", "start-up (kivoctl ps)"), ("session", "session read (kivoctl whoami)")):
    f, k = median(f"{what}-file"), median(f"{what}-keyring")
    print(f"  {label:32} file {f * 1000:7.1f} ms  keyring {k * 1000:7.1f} ms  keyring/file {k / f:.3f}x")
ratio = median("start-keyring") / median("start-file")
print(f"  target start-up within 1.05x of the key file's: {'met' if 1 / 1.05 <= ratio <= 1.05 else 'MISSED'}")
PY
