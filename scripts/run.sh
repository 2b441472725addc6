#!/bin/sh
# Installs what is missing, builds, and starts what a user runs: a local
# node in the background (unless a node already answers on
# 127.0.0.1:19191), then the wallet.
#   ZOL_CHAIN_PATH   the node's chain file; unset, the node's system places
#                    when this user may write there, else ~/.zol/zol.chain
#                    (scripts/start-node.sh says which)
# The node keeps running after this script ends; its output goes to
# $HOME/.zol/node.log. Only the installation of missing packages asks for
# sudo; the node and the wallet run as the user who runs this.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

scripts/start-node.sh
# The wallet starts here, talking to the node above.
# The desktop window when there is a display to show it on, otherwise the
# terminal wallet (also when the build was configured without the desktop).
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    if [ -x build/bin/zol-wallet ]; then
        exec build/bin/zol-wallet
    fi
    echo "wallet: build/bin/zol-wallet was not built (ZOL_DESKTOP=OFF); using the terminal wallet" >&2
fi
exec build/bin/zol tui
