#!/bin/sh
# Requests per second of GET /status from wrk on loopback against the
# listener alone (net_bench --serve answers every request with a small
# status document). Every request uses its own connection, as the system's
# clients do.
#   bench/net_wrk.sh [build dir] [connections] [seconds]
set -eu
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
CONNS="${2:-50}"
SECS="${3:-10}"
PORT="${ZOL_BENCH_PORT:-19391}"
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/deps.sh" >&2; exit 1; }
"$BUILD/bench/net_bench" --serve "$PORT" &
SERVER=$!
trap 'kill "$SERVER" 2>/dev/null || true' EXIT INT TERM
sleep 0.5
wrk -t2 -c"$CONNS" -d"${SECS}s" -H "Connection: close" --latency "http://127.0.0.1:$PORT/status"
