#!/bin/sh
# Starts a local node in the background unless one already answers on
# 127.0.0.1:19191, and says where its chain and log are.
#   ZOL_BIN          the zol program (default: build/bin/zol of this checkout)
#   ZOL_CHAIN_PATH   the chain file; unset, the node's system places are used
#                    when this user may write there (/var/lib/zol/zol.chain,
#                    /var/www/blockchain-data/zol.chain), else
#                    ~/.zol/zol.chain
# The node keeps running after this script ends; its output goes to
# ~/.zol/node.log. Nothing here needs root.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
zol="${ZOL_BIN:-$here/build/bin/zol}"
data_dir="${HOME:-.}/.zol"

node_answers() {
    curl -s -m 2 -o /dev/null http://127.0.0.1:19191/status
}

# A chain file this user can keep: the file is writable or can be created,
# and its folder takes the node's state and temporary files.
usable() {
    dir="$(dirname "$1")"
    [ -d "$dir" ] && [ -w "$dir" ] && [ -x "$dir" ] || return 1
    [ ! -e "$1" ] || { [ -f "$1" ] && [ -w "$1" ]; }
}

# The place the node itself would pick without ZOL_CHAIN_PATH.
system_chain() {
    if [ -n "${ZOL_DB_PATH:-}" ]; then
        echo "$ZOL_DB_PATH/chain"
    elif [ -f /var/lib/zol/zol.chain ]; then
        echo /var/lib/zol/zol.chain
    elif [ -f /var/www/blockchain-data/zol.chain ]; then
        echo /var/www/blockchain-data/zol.chain
    elif [ -d /var/lib/zol ]; then
        echo /var/lib/zol/zol.chain
    else
        echo /var/www/blockchain-data/zol.chain
    fi
}

if node_answers; then
    echo "node: already answering on 127.0.0.1:19191"
    exit 0
fi

if [ -z "${ZOL_CHAIN_PATH:-}" ]; then
    chain="$(system_chain)"
    if ! usable "$chain"; then
        chain="$data_dir/zol.chain"
    fi
    ZOL_CHAIN_PATH="$chain"
    export ZOL_CHAIN_PATH
fi

mkdir -p "$data_dir"
chmod 700 "$data_dir" 2>/dev/null || true
mkdir -p "$(dirname "$ZOL_CHAIN_PATH")"
log="$data_dir/node.log"
nohup "$zol" node >>"$log" 2>&1 </dev/null &
pid=$!
tries=0
while [ "$tries" -lt 100 ]; do
    if node_answers; then
        echo "node: started (pid $pid, stop it with: kill $pid)"
        echo "node: chain $ZOL_CHAIN_PATH, log $log"
        exit 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "node: did not start; the end of $log:" >&2
        tail -n 5 "$log" >&2
        exit 1
    fi
    sleep 0.1
    tries=$((tries + 1))
done
echo "node: started (pid $pid) but not answering yet; chain $ZOL_CHAIN_PATH, see $log" >&2
