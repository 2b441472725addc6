#!/bin/sh
# Installs what is missing, builds, and starts what a user runs: a local
# node in the background (unless a node already answers on
# 127.0.0.1:19191), then the wallet.
#   ZOL_CHAIN_PATH   the node's chain file; unset, the node uses its default
#                    places (/var/lib/zol/zol.chain when /var/lib/zol exists,
#                    else /var/www/blockchain-data/zol.chain)
# The node keeps running after this script ends; its output goes to
# $HOME/.zol/node.log.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

node_answers() {
    curl -s -m 2 -o /dev/null http://127.0.0.1:19191/status
}

start_node() {
    if node_answers; then
        echo "node: already answering on 127.0.0.1:19191"
        return 0
    fi
    log_dir="${HOME:-.}/.zol"
    mkdir -p "$log_dir"
    log="$log_dir/node.log"
    nohup build/bin/zol node >>"$log" 2>&1 </dev/null &
    pid=$!
    tries=0
    while [ "$tries" -lt 100 ]; do
        if node_answers; then
            echo "node: started (pid $pid, stop it with: kill $pid), log $log"
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "node: did not start; the end of $log:" >&2
            tail -n 5 "$log" >&2
            return 1
        fi
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "node: started (pid $pid) but not answering yet; see $log" >&2
}

start_node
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
