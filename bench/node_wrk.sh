#!/bin/sh
# GET /status requests per second from wrk against an idle node on
# loopback (node_bench --serve: a node on a 1,000-block chain whose loop is
# not running), every request on its own connection as the system's
# clients do; then the start-up time of the real `zol node` on a
# 10,000-block chain, until its first answer (in a private network
# namespace when run as root, else on this machine's port 19191 if free).
#   bench/node_wrk.sh [build dir] [connections] [seconds]
set -eu
cd "$(dirname "$0")/.."
BUILD="$(cd "${1:-build}" && pwd)"
CONNS="${2:-50}"
SECS="${3:-10}"
PORT="${ZOL_BENCH_PORT:-19392}"
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/deps.sh" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing: run scripts/deps.sh" >&2; exit 1; }

SCRATCH="$(mktemp -d)"
NS=""
"$BUILD/bench/node_bench" --serve "$PORT" 1000 "$SCRATCH/serve" >/dev/null &
SERVER=$!
cleanup() {
    kill "$SERVER" 2>/dev/null || true
    [ -z "$NS" ] || ip netns del "$NS" 2>/dev/null || true
    rm -rf "$SCRATCH"
}
trap cleanup EXIT INT TERM
until curl -s -o /dev/null "http://127.0.0.1:$PORT/status"; do sleep 0.1; done
wrk -t2 -c"$CONNS" -d"${SECS}s" -H "Connection: close" --latency "http://127.0.0.1:$PORT/status"

# The chain's only peer is a port nothing listens on, so that the start-up's
# chain fetch costs no name resolution.
"$BUILD/bench/node_bench" --chain "$SCRATCH/zol.chain" 10001
printf '{"peers":["127.0.0.1:9"]}' >"$SCRATCH/zol.node"
START_UP='
    start=$(date +%s%N)
    ZOL_CHAIN_PATH="$SCRATCH/zol.chain" HOME="$SCRATCH" "$BUILD/bin/zol" node >"$SCRATCH/node.log" 2>&1 &
    node=$!
    until curl -s -o /dev/null http://127.0.0.1:19191/status; do sleep 0.005; done
    end=$(date +%s%N)
    kill "$node"
    wait "$node" 2>/dev/null || true
    echo "zol node start-up on 10,000 blocks (to its first answer): $(( (end - start) / 1000000 )) ms"'
export SCRATCH BUILD
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null; then
    NS="zol-bench-$$"
    ip netns add "$NS"
    ip -n "$NS" link set lo up
    for i in 1 2 3; do ip netns exec "$NS" sh -c "$START_UP"; done
elif curl -s -m 1 -o /dev/null http://127.0.0.1:19191/status; then
    echo "port 19191 is taken: start-up of \`zol node\` not measured"
else
    for i in 1 2 3; do sh -c "$START_UP"; done
fi
