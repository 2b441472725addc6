#!/bin/sh
# Installs the build into scratch folders and checks what a packager and a
# host program see: the files of each component, the validators of the menu
# entry, AppStream data and service unit, the manual pages, pkg-config and
# the CMake package.
#   install_check.sh <build-dir> <source-dir> <version> <libdir> <config>
set -eu
build="$(cd "$1" && pwd)"; src="$(cd "$2" && pwd)"; version="$3"; libdir="$4"; config="$5"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

listing() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}
expected() {
    grep -v '^#' "$src/tests/data/install_files.txt" | awk -v c="$1" '$1 == c { print $2 }' |
        sed -e "s|@LIBDIR@|$libdir|g" -e "s|@VERSION@|$version|g" -e "s|@CONFIG@|$config|g" | LC_ALL=C sort
}

# 1. Each component lays down exactly its files.
for component in runtime desktop development; do
    DESTDIR="$tmp/$component" cmake --install "$build" --prefix /usr --component "$component" >/dev/null
    listing "$tmp/$component" >"$tmp/got"
    expected "$component" >"$tmp/want"
    diff -u "$tmp/want" "$tmp/got" || fail "component $component installs other files than listed"
done

# 2. The whole installation, as a host and a packager use it.
root="$tmp/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
usr="$root/usr"

[ "$("$usr/bin/zol" --version)" = "zol $version" ] || fail "zol --version does not say $version"
[ -L "$usr/$libdir/libzol.so" ] && [ -L "$usr/$libdir/libzol.so.0" ] || fail "libzol.so links missing"
soname="$(objdump -p "$usr/$libdir/libzol.so.$version" | awk '$1 == "SONAME" { print $2 }')"
[ "$soname" = "libzol.so.0" ] || fail "SONAME is '$soname'"
found="$(ldd "$usr/bin/zol-wallet" | awk '$1 == "libzol.so.0" { print $3 }')"
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$usr/$libdir/libzol.so.0")" ] ||
    fail "zol-wallet does not find the libzol.so installed beside it (found '$found')"

unit="$usr/lib/systemd/system/zol-node.service"
grep -qx 'ExecStart=/usr/bin/zol node' "$unit" || fail "unit runs another program"
grep -qx 'prefix=/usr' "$usr/$libdir/pkgconfig/zol.pc" || fail "zol.pc names another prefix"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$usr/share/applications/zol-wallet.desktop" || fail "desktop entry"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --explain "$usr/share/metainfo/org.zol.wallet.metainfo.xml" ||
        fail "metainfo"
fi
if command -v systemd-analyze >/dev/null; then
    # The unit as installed, with its program taken from the scratch tree so
    # that the verifier finds it.
    mkdir -p "$tmp/unit"
    sed "s|^ExecStart=/usr/bin/zol|ExecStart=$usr/bin/zol|" "$unit" >"$tmp/unit/zol-node.service"
    out="$(MANPATH="$usr/share/man" systemd-analyze verify "$tmp/unit/zol-node.service" 2>&1)" || { echo "$out" >&2; fail "unit"; }
    # verify reports some problems (an unknown key, say) without failing;
    # a sound unit makes it print nothing.
    if [ -n "$out" ]; then
        echo "$out" >&2
        fail "systemd-analyze verify complained"
    fi
fi

for page in zol zol-wallet; do
    zcat "$usr/share/man/man1/$page.1.gz" | grep -q '^\.TH' || fail "man page $page"
    if command -v man >/dev/null; then
        MANPATH="$usr/share/man" man -w "$page" | grep -q "^$usr" || fail "man does not find $page"
    fi
done

# 3. A C host through pkg-config, and a CMake host through find_package.
export PKG_CONFIG_PATH="$usr/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root"
[ "$(pkg-config --modversion zol)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$tmp/use_libzol" "$src/tests/data/use_libzol.c" $(pkg-config --cflags --libs zol)
mkdir -p "$tmp/home"
run_host() {
    HOME="$tmp/home" ZOL_WALLET_PATH="$tmp/home/zol.wallet" LD_LIBRARY_PATH="$usr/$libdir" "$1" >"$tmp/doc" ||
        fail "$1 failed"
    python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert isinstance(d, dict) and d' "$tmp/doc" ||
        fail "$1 did not print a view document"
}
run_host "$tmp/use_libzol"

cmake -S "$src/tests/data/find_zol" -B "$tmp/find_zol" -G Ninja -DCMAKE_PREFIX_PATH="$usr" >/dev/null ||
    fail "find_package(zol)"
cmake --build "$tmp/find_zol" >/dev/null || fail "building against zol::zol"
run_host "$tmp/find_zol/use_libzol"
echo "install check passed"
