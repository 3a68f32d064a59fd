#!/usr/bin/env bash
# Builds the Debian package and the release archive with scripts/package.sh and checks them as a user
# meets them: the package's file list and control fields, lintian, desktop-file-validate and appstreamcli,
# then the per-user install from the archive and its removal in a temporary home, which must end empty.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

bash "$ROOT/scripts/package.sh" >"$WORK/built"
mapfile -t built <"$WORK/built"
DEB="${built[0]}"
ARCHIVE="${built[1]}"
VERSION=$(dpkg-deb -f "$DEB" Version)
[ "$(basename "$DEB")" = "kivo-client_${VERSION}_amd64.deb" ] || fail "package file name $(basename "$DEB")"
[ "$(basename "$ARCHIVE")" = "kivo-client-${VERSION}-linux-x86_64.tar.gz" ] || fail "archive name $(basename "$ARCHIVE")"

# The file list, exactly: a file that appears or goes missing is a change someone has to mean.
expected_files() {
  echo ./usr/bin/kivo-client
  echo ./usr/bin/kivoctl
  echo ./usr/share/applications/com.kivo.client.desktop
  echo ./usr/share/doc/kivo-client/changelog.gz
  echo ./usr/share/doc/kivo-client/copyright
  for size in 16 24 32 48 64 128 256 512; do
    echo "./usr/share/icons/hicolor/${size}x${size}/apps/com.kivo.client.png"
  done
  echo ./usr/share/icons/hicolor/scalable/apps/com.kivo.client.svg
  echo ./usr/share/lintian/overrides/kivo-client
  echo ./usr/share/man/man1/kivo-client.1.gz
  echo ./usr/share/man/man1/kivoctl.1.gz
  echo ./usr/share/metainfo/com.kivo.client.metainfo.xml
}
# Listed once into files: `grep -q` on a pipe would stop its writer early, which pipefail counts as failure.
dpkg-deb -c "$DEB" >"$WORK/listing"
awk '$1 !~ /^d/ {print $6}' "$WORK/listing" | sort >"$WORK/files"
expected_files | sort >"$WORK/expected"
diff -u "$WORK/expected" "$WORK/files" || fail "the package's file list differs (above)"
awk '$2 != "root/root" {print}' "$WORK/listing" | grep . && fail "files not owned by root"
for program in usr/bin/kivo-client usr/bin/kivoctl; do
  grep -q -- "-rwxr-xr-x .* ./$program\$" "$WORK/listing" || fail "$program is not 0755"
done

field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = kivo-client ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = games ] || fail "Section: $(field Section)"
[ "$(field Recommends)" = wine ] || fail "Recommends: $(field Recommends)"
# dpkg-shlibdeps names the libraries the programs link with; Wine is only recommended.
depends=$(field Depends)
for library in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libssl3; do
  grep -q "\b$library\b (>=" <<<"$depends" || fail "Depends lacks a versioned $library: $depends"
done
grep -q wine <<<"$depends" && fail "Depends names wine: $depends"

mkdir "$WORK/deb"
dpkg-deb -x "$DEB" "$WORK/deb"
lintian --fail-on error,warning "$DEB" >"$WORK/lintian" 2>&1 ||
  { cat "$WORK/lintian" >&2; fail "lintian"; }
# Hardening (fortify, stack protector, RELRO, immediate binding, PIE): lintian names what is missing at
# info level, and the programs' own headers say it too.
lintian --display-info "$DEB" >"$WORK/lintian-info" 2>&1 || true
grep hardening "$WORK/lintian-info" && fail "lintian reports missing hardening (above)"
for program in usr/bin/kivo-client usr/bin/kivoctl; do
  headers=$(readelf -W -h -d "$WORK/deb/$program")
  grep -q 'Type: *DYN' <<<"$headers" || fail "$program is not position-independent"
  grep -q 'FLAGS.*BIND_NOW' <<<"$headers" || fail "$program is not bound immediately"
  segments=$(readelf -W -l "$WORK/deb/$program")
  symbols=$(readelf -W --dyn-syms "$WORK/deb/$program")
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO segment"
  grep -q '__[a-z]*_chk' <<<"$symbols" || fail "$program calls no fortified function"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
done
desktop-file-validate "$WORK/deb/usr/share/applications/com.kivo.client.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$WORK/deb/usr/share/metainfo/com.kivo.client.metainfo.xml" ||
  fail "appstreamcli validate"
grep -qx 'StartupWMClass=kivo-client' "$WORK/deb/usr/share/applications/com.kivo.client.desktop" || fail "StartupWMClass"

# The release archive holds the package's tree under one folder named after the version.
tar -tzf "$ARCHIVE" >"$WORK/archive"
grep -v "^kivo-client-$VERSION/" "$WORK/archive" && fail "archive entries outside kivo-client-$VERSION/"
grep -qx "kivo-client-$VERSION/bin/kivo-client" "$WORK/archive" || fail "the archive has no bin/kivo-client"

# The per-user install, without a display, in a home of its own.
HOME_DIR="$WORK/home"
mkdir "$HOME_DIR" "$WORK/unpacked"
tar -xzf "$ARCHIVE" -C "$WORK/unpacked"
as_user() { env -i HOME="$HOME_DIR" PATH=/usr/bin:/bin "$@"; }
# What self-update checks of a new version before it becomes current: each entry program answers its version.
for program in kivo-client kivoctl; do
  answer=$(as_user "$WORK/unpacked/kivo-client-$VERSION/bin/$program" --version)
  [ "${answer##* }" = "$VERSION" ] || fail "$program --version answers \"$answer\""
done
as_user "$WORK/unpacked/kivo-client-$VERSION/bin/kivo-client" --install-user || fail "--install-user"
[ "$(readlink "$HOME_DIR/.local/lib/kivo-client/current")" = "$VERSION" ] || fail "current is not $VERSION"
as_user "$HOME_DIR/.local/bin/kivoctl" --help >/dev/null || fail "the installed kivoctl does not start"
entry="$HOME_DIR/.local/share/applications/com.kivo.client.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate on the per-user entry"
grep -qx "Exec=\"$HOME_DIR/.local/bin/kivo-client\"" "$entry" || fail "the per-user entry's Exec: $(grep ^Exec= "$entry")"
for icon in scalable/apps/com.kivo.client.svg 48x48/apps/com.kivo.client.png 512x512/apps/com.kivo.client.png; do
  [ -f "$HOME_DIR/.local/share/icons/hicolor/$icon" ] || fail "icon $icon not installed"
done
as_user "$HOME_DIR/.local/bin/kivo-client" --uninstall-user >/dev/null || fail "--uninstall-user"
left=$(find "$HOME_DIR" -mindepth 1)
[ -z "$left" ] || fail "left behind in the home folder: $left"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package checks passed: $DEB $ARCHIVE"
