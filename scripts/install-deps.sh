#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Idempotent: does nothing when
# everything is present; uses sudo when not root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev libisal-dev libssl-dev libfmt-dev libcli11-dev libcpp-httplib-dev
  libsodium-dev zlib1g-dev minisign
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  libglib2.0-dev
  nginx-light zip curl ccache
  librsvg2-bin dpkg-dev lintian desktop-file-utils appstream
  chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev libfontconfig-dev libglib2.0-bin xvfb openbox dbus x11-utils xdotool webkit2gtk-driver imagemagick
  # The game is a Windows program: Debian's Wine runs it, MinGW-w64 builds the demo game's programs.
  wine wine64 gcc-mingw-w64-x86-64
  # Network faults in namespaces (nftables, VDE hubs and wirefilter), the other package hosts the
  # downloads are tested against, and the download benchmark's peer.
  nftables vde2 apache2 lighttpd busybox aria2
  # What a screen reader sees (AT-SPI), a notification service, and the play tools a launch may wrap.
  at-spi2-core python3-pyatspi dunst gamemode mangohud
  # The game's sandbox (bubblewrap), and the session bus filtered down to GameMode inside it.
  bubblewrap xdg-dbus-proxy
  # serve-page's benchmark (an HTTP load generator) and its accept loop's test (system calls counted).
  wrk strace
  # The desktop's keyring (libsecret, GNOME Keyring and its prompt) and the proxies the tests go through.
  libsecret-1-dev gnome-keyring gcr libsecret-tools tinyproxy microsocks
  # The desktops players have: a Wayland compositor, a StatusNotifier watcher and host, a screen reader.
  weston haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils orca
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another source than Debian's packages; only its absence matters.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${missing[*]}" >&2
$sudo apt-get update -q >/dev/null
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
