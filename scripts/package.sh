#!/usr/bin/env bash
# Builds the release packages from a release build in build-package/ (optimised, no sanitizers, the
# deployment override compiled out, the default deployment profile, Debian's hardening flags):
#   build-package/kivo-client_VERSION_amd64.deb          the Debian package
#   build-package/kivo-client-VERSION-linux-x86_64.tar.gz the per-user release archive self-update installs
# and prints their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
OUT="$ROOT/build-package"
bash scripts/install-deps.sh
mkdir -p "$OUT"
# Quiet when all goes well; the compiler's or cpack's output when not.
quietly() {
  "$@" >"$OUT/step.log" 2>&1 || { cat "$OUT/step.log" >&2; exit 1; }
}

# Debian's hardening flags, as a Debian package build would use them: fortified string and memory
# functions, the strong stack protector, format-string checks, and full RELRO with immediate binding;
# the programs are position-independent. CMake reads no CPPFLAGS, so they join the compiler flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
CFLAGS="$(flags CPPFLAGS) $(flags CFLAGS)"
CXXFLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)"
LDFLAGS="$(flags LDFLAGS)"

exec 9>"${TMPDIR:-/tmp}/kivo-build.lock"
flock 9
# Configured every time, so that a change of the flags reaches an existing build folder.
quietly cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_RELEASE=ON -DKIVO_SANITIZE=OFF \
  -DKIVO_BUILD_TESTS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS"
quietly nice -n 10 ninja -C "$OUT" -j2 kivo-client kivoctl kivo_package_files
flock -u 9

(cd "$OUT" && quietly cpack -G DEB)
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$OUT/CMakeCache.txt")
DEB="$OUT/kivo-client_${VERSION}_amd64.deb"

# The release archive: the package's /usr tree inside one folder named after the version, written as plain
# ustar (the self-updater's reader takes no extended headers) with fixed owners, order and times.
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
TOP="kivo-client-$VERSION"
quietly env DESTDIR="$STAGE/root" cmake --install "$OUT" --prefix /usr --strip
mv "$STAGE/root/usr" "$STAGE/$TOP"
ARCHIVE="$OUT/$TOP-linux-x86_64.tar.gz"
tar --format=ustar --owner=0 --group=0 --numeric-owner --sort=name --mtime=@0 -C "$STAGE" -cf - "$TOP" \
  | gzip -9 -n >"$ARCHIVE"

echo "$DEB"
echo "$ARCHIVE"
