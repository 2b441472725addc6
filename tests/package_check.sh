#!/bin/sh
# Builds the Debian package and checks it: its files are the installation's
# files, and its control data names the version and the libraries the
# programs need (read from them by dpkg-shlibdeps).
#   package_check.sh <build-dir> <source-dir> <version> <libdir> <config>
set -eu
build="$(cd "$1" && pwd)"; src="$(cd "$2" && pwd)"; version="$3"; libdir="$4"; config="$5"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
    { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb="$(ls "$tmp"/out/*.deb)"
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "expected one package, got: $deb"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort >"$tmp/got"
grep -v '^#' "$src/tests/data/install_files.txt" | awk '{ print $2 }' |
    sed -e "s|@LIBDIR@|$libdir|g" -e "s|@VERSION@|$version|g" -e "s|@CONFIG@|$config|g" |
    LC_ALL=C sort >"$tmp/want"
diff -u "$tmp/want" "$tmp/got" || fail "the package holds other files than the installation"

[ "$(dpkg-deb -f "$deb" Package)" = zol ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libc6 libsodium23 libqt5widgets5 libqt5gui5 libqt5core5a libzxing2 libqrcodegencpp1 libncursesw6 libstdc++6; do
    printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$lib\( \|$\)" || fail "Depends lacks $lib"
done
printf '%s\n' "$depends" | grep -q 'zol' && fail "the package depends on itself"
echo "package check passed: $(basename "$deb")"
