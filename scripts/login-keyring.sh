#!/usr/bin/env bash
# Opens a login keyring on the session bus named by DBUS_SESSION_BUS_ADDRESS, as a desktop login does:
# Debian's gnome-keyring-daemon (its Secret Service only) with its keyrings under FOLDER, unlocked with a
# fixed password. Prints the daemon's process id once it answers on the bus (it leads a process group of
# its own); the caller ends it.
#   scripts/login-keyring.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder/run" && chmod 700 "$folder/run"
printf desktop-login >"$folder/password"
HOME=$folder XDG_DATA_HOME=$folder/data XDG_RUNTIME_DIR=$folder/run \
  setsid gnome-keyring-daemon --foreground --unlock --components=secrets --control-directory="$folder/run/keyring" \
  <"$folder/password" >"$folder/daemon.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && { echo "$pid"; exit 0; }
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
echo "login-keyring: gnome-keyring-daemon did not answer on the bus" >&2
exit 1
