#!/bin/sh
# Installs every package the build, the tests and the local run need.
# Safe to run again: when everything is present it only asks dpkg and returns.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
libsodium-dev nlohmann-json3-dev libqrcodegencpp-dev libzxing-dev libstb-dev
qtbase5-dev libncurses-dev
libgtest-dev libgmock-dev libbenchmark-dev
qrencode imagemagick tmux iproute2 procps xvfb xauth curl wrk
file desktop-file-utils appstream systemd
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "installing:$missing"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
