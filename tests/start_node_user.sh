#!/bin/sh
# scripts/start-node.sh as an ordinary user on a machine where the system
# chain places are not that user's: the node keeps its chain under the
# user's home, the script says where, and the node answers. Runs in a
# network namespace of its own so that it needs no free port 19191 here.
#   start_node_user.sh <zol-program> <source-dir>
set -eu
zol="$1"; src="$2"
[ "$(id -u)" -eq 0 ] || { echo "needs root (runuser, ip netns)"; exit 77; }
command -v runuser >/dev/null && command -v ip >/dev/null || exit 77

tmp="$(mktemp -d)"
ns="zolusr$$"
cleanup() {
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$tmp/home/.zol/node.log" ] && cat "$tmp/home/.zol/node.log" >&2; exit 1; }

# The user's own copies: its home, the program and the script.
mkdir -p "$tmp/home" "$tmp/bin/scripts"
cp "$zol" "$tmp/bin/zol"
cp "$src/scripts/start-node.sh" "$tmp/bin/scripts/"
chmod 755 "$tmp" "$tmp/bin" "$tmp/bin/scripts"
chown -R nobody "$tmp/home"

ip netns add "$ns"
ip -n "$ns" link set lo up
out="$(ip netns exec "$ns" runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$tmp/home" \
    ZOL_BIN="$tmp/bin/zol" sh "$tmp/bin/scripts/start-node.sh" 2>&1)" || { echo "$out"; fail "start-node.sh"; }
echo "$out"
echo "$out" | grep -q "chain $tmp/home/.zol/zol.chain" || fail "the script does not say where the chain is"
[ -f "$tmp/home/.zol/zol.chain" ] || fail "no chain under the user's home"
[ "$(stat -c %U "$tmp/home/.zol/zol.chain")" = nobody ] || fail "chain not owned by the user"
ip netns exec "$ns" curl -s -m 3 http://127.0.0.1:19191/status | grep -q '"height"' || fail "node does not answer"

# A second start finds the node running and leaves it alone.
out="$(ip netns exec "$ns" runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$tmp/home" \
    ZOL_BIN="$tmp/bin/zol" sh "$tmp/bin/scripts/start-node.sh" 2>&1)"
echo "$out" | grep -q "already answering" || fail "second start: $out"
echo "start-node as an ordinary user passed"
