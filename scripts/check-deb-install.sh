#!/bin/sh
# Installs the Debian package into a fresh Debian 12 root, as a neighbour
# would on their machine: dpkg -i, then apt-get -f install for the libraries
# it depends on; then checks that `zol --version` and the desktop wallet
# (offscreen) start there. Needs root and Debian's package mirror.
#   scripts/check-deb-install.sh [package.deb]
#   ZOL_CHROOT   where the fresh root is made (default /var/tmp/zol-deb-root;
#                removed first)
#   ZOL_MIRROR   the Debian mirror (default http://deb.debian.org/debian)
set -eu
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "check-deb-install: needs root (debootstrap, chroot)" >&2; exit 1; }
root="${ZOL_CHROOT:-/var/tmp/zol-deb-root}"
mirror="${ZOL_MIRROR:-http://deb.debian.org/debian}"

deb="${1:-}"
if [ -z "$deb" ]; then
    scripts/deps.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build
    (cd build && cpack -G DEB >/dev/null)
    deb="$(ls -t build/zol_*.deb | head -n 1)"
fi
echo "package: $deb"
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap

cleanup() {
    umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
rm -rf "$root"
echo "making a fresh Debian 12 root in $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
cp "$deb" "$root/tmp/zol.deb"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
in_root dpkg -i /tmp/zol.deb >/dev/null 2>&1 || echo "dpkg -i: dependencies missing, as expected in a fresh root"
in_root apt-get update -qq
in_root apt-get -f install -y -qq >/dev/null
in_root dpkg -s zol | grep -q '^Status: install ok installed' || { echo "FAIL: zol is not installed" >&2; exit 1; }

version="$(in_root zol --version)"
echo "installed: $version"
status=0
in_root timeout 5 env QT_QPA_PLATFORM=offscreen zol-wallet >"$root/tmp/wallet.log" 2>&1 || status=$?
if [ "$status" -ne 124 ]; then
    echo "FAIL: zol-wallet ended with status $status:" >&2
    cat "$root/tmp/wallet.log" >&2
    exit 1
fi
echo "zol-wallet started offscreen and ran until stopped"
in_root man -w zol >/dev/null 2>&1 || true
echo "check-deb-install passed"
