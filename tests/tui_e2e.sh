#!/usr/bin/env bash
# The terminal wallet in a real terminal: tmux runs `zol tui` against a
# local `zol node` in a private home. The test types with send-keys and
# reads the screen with capture-pane: a new wallet is created, its seed
# shown, the wallet screen reached with its balance line, the window
# resized, and after quitting the terminal must be back to normal (no
# alternate screen, cursor shown).
#
# With a chain maker, the node serves a chain of 3,000 blocks, and the first
# sync of the new wallet must show its progress line while it scans.
#
# Usage: tui_e2e.sh <path of the zol program> [<path of make_chain>]
set -u
# The screen is compared character by character, so the shell must count
# "┐" as one character.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

ZOL=${1:?usage: tui_e2e.sh <zol program> [make_chain]}
MAKE_CHAIN=${2:-}
if ! command -v tmux >/dev/null 2>&1; then
    echo "tmux is not installed"
    exit 77
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zol-tui-e2e.XXXXXX")
SOCKET="zol-tui-e2e-$$"
NODE_PID=""
T() { tmux -L "$SOCKET" -f /dev/null "$@"; }

cleanup() {
    T kill-server >/dev/null 2>&1
    if [ -n "$NODE_PID" ]; then
        kill "$NODE_PID" 2>/dev/null
        wait "$NODE_PID" 2>/dev/null
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "---- screen ----"
    T capture-pane -p -t tui 2>/dev/null
    echo "---- node ----"
    cat "$WORK/node.log" 2>/dev/null
    exit 1
}

screen() { T capture-pane -p -t tui; }

# Everything the wallet has written to the terminal, escape sequences left out.
written() { sed -E 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$WORK/pane.log" 2>/dev/null; }

shows() { screen | grep -qF -- "$1"; }
shows_row() { screen | grep -qE -- "$1"; }
wrote() { written | grep -qE -- "$1"; }

# Runs the command every 0.1 s until it succeeds, for up to $1 seconds.
within() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Each waits up to $2 seconds (default 30): until the screen shows the
# text; until a whole screen row matches the extended regex; until the
# wallet has written text matching it, whether or not the screen still
# shows it.
wait_for() { within "${2:-30}" shows "$1" || fail "the screen never showed \"$1\""; }
wait_for_row() { within "${2:-30}" shows_row "$1" || fail "no screen row matched /$1/"; }
wait_for_written() { within "${2:-30}" wrote "$1" || fail "the wallet never wrote text matching /$1/"; }

mkdir -p "$WORK/home" "$WORK/chain"
export HOME="$WORK/home"
export ZOL_CHAIN_PATH="$WORK/chain/zol.chain"
unset ZOL_WALLET_PATH ZOL_DB_PATH

if [ -n "$MAKE_CHAIN" ]; then
    "$MAKE_CHAIN" "$ZOL_CHAIN_PATH" 3000 || fail "could not make the chain"
fi
"$ZOL" node >"$WORK/node.log" 2>&1 &
NODE_PID=$!
for ((i = 0; i < 100; i++)); do
    if (exec 3<>/dev/tcp/127.0.0.1/19191) 2>/dev/null; then break; fi
    kill -0 "$NODE_PID" 2>/dev/null || fail "the node did not start"
    sleep 0.1
done
(exec 3<>/dev/tcp/127.0.0.1/19191) 2>/dev/null || fail "the node does not listen on 19191"

# The wallet runs in a shell that records its exit status and then stays,
# so the terminal it leaves behind can be inspected.
T new-session -d -s tui -x 100 -y 30 \
    "env HOME='$HOME' ZOL_CHAIN_PATH='$ZOL_CHAIN_PATH' LANG=C.UTF-8 LC_ALL=C.UTF-8 \
     '$ZOL' tui; echo \"tui exit \$?\"; echo done >'$WORK/exited'; exec sleep 600" ||
    fail "tmux could not start"
# Everything the wallet writes to the terminal is kept too: a fast machine
# scans the whole chain between two looks at the screen.
T pipe-pane -t tui -o "cat >>'$WORK/pane.log'" || fail "tmux could not record the pane"

wait_for "Neighbourhood · Time · Voucher"
wait_for "[N] New — create a wallet with a passphrase"
T display -p -t tui '#{alternate_on} #{cursor_flag}' | grep -qx '1 0' || fail "alternate screen or hidden cursor missing"

T send-keys -t tui n
wait_for " passphrase "
wait_for "At least 8 characters. Stores the wallet file."
T send-keys -t tui -l "short"
T send-keys -t tui Enter
wait_for_row '^│ +At least 8 characters\. +│$' # the flash line; the screen stays
screen | grep -qF " passphrase " || fail "a short passphrase left the screen"
T send-keys -t tui BSpace BSpace BSpace BSpace BSpace
T send-keys -t tui -l "tui e2e passphrase"
T send-keys -t tui Enter
wait_for " repeat "
T send-keys -t tui -l "tui e2e passphrase"
T send-keys -t tui Enter

wait_for "Saved. [B] Seed to write down. Full sync done." 60
if [ -n "$MAKE_CHAIN" ]; then
    # The busy line moved with the scan, page by page. A new wallet scans
    # only the last pages, which a fast machine does between two looks at
    # the screen, so this reads what the wallet wrote to the terminal
    # (without its escape sequences); tmux may hand it on a moment late.
    wait_for_written 'Syncing block [0-9]+ of 2999 \([0-9]+%\)…' 5
fi
wait_for "Balance (only you)"
screen | grep -qE '^│ +0,00000 ZOL +│$' || fail "no balance line"
screen | grep -qE '^│ +Reserved 0,00000 ZOL +│$' || fail "no reserved line"
screen | grep -qF "node 127.0.0.1:19191" || fail "no node in the status line"
[ -f "$HOME/.zol/zol.wallet" ] || fail "no wallet file"

T send-keys -t tui b
wait_for "Write these down. Whoever has the words has the coins."
screen | grep -qE '^│ +1\. [a-z]+ ' || fail "word 1 missing"
screen | grep -qE ' 13\. [a-z]+ ' || fail "word 13 missing"
T send-keys -t tui Enter
wait_for "Balance (only you)"
screen | grep -qF " wallet " || fail "Enter on the seed did not return to the wallet"

# A payment request pasted into To arrives whole (bracketed paste) and fills
# Amount and Memo, replacing what was typed into To; its final line end is
# not taken for Enter. (Sent as keys, "x" and the request would make one
# text that is no request, and the line end would try to send it.)
ADDR=$(screen | grep -oE 'zol1[0-9a-z]{55}' | head -1)
[ -n "$ADDR" ] || fail "no receive address on the wallet screen"
T send-keys -t tui s
wait_for " send "
T send-keys -t tui -l x
T set-buffer -b req "zol:$ADDR?amount=1.5&memo=tea%20%26%20cake
"
T paste-buffer -p -d -b req -t tui
wait_for "Payment request read: check amount and memo, Enter sends."
screen | grep -qE "^│ +> To +$ADDR +│\$" || fail "To does not hold the address"
screen | grep -qE '^│ +Amount 1,50000 ZOL +│$' || fail "Amount not filled"
screen | grep -qE '^│ +Memo   tea & cake +│$' || fail "Memo not filled"
T send-keys -t tui Escape
wait_for "Balance (only you)"

# E on the history writes the CSV file beside the wallet file.
T send-keys -t tui h
wait_for " history "
T send-keys -t tui E
wait_for "History saved to $HOME/.zol/zol-history.csv."
[ "$(head -1 "$HOME/.zol/zol-history.csv")" = $'time,direction,amount,amount_units,memo,from,to,height,txid\r' ] ||
    fail "no CSV file beside the wallet file"
T send-keys -t tui Escape
wait_for "Balance (only you)"

# A resize redraws the frame at the new size.
T resize-window -t tui -x 64 -y 24
for ((i = 0; i < 50; i++)); do
    top=$(screen | head -1)
    if [ "${#top}" -eq 64 ] && [ "${top: -1}" = "┐" ]; then break; fi
    sleep 0.1
done
[ "${#top}" -eq 64 ] && [ "${top: -1}" = "┐" ] || fail "frame not redrawn after resize: $top"
screen | grep -qF "Balance (only you)" || fail "content lost after resize"
[ "$(screen | wc -l)" -eq 24 ] || fail "screen height after resize"
screen | tail -1 | grep -qE '^└─+┘$' || fail "bottom border after resize"

T send-keys -t tui q
for ((i = 0; i < 100; i++)); do
    [ -f "$WORK/exited" ] && break
    sleep 0.1
done
[ -f "$WORK/exited" ] || fail "the wallet did not quit"
wait_for "tui exit 0" 5
T display -p -t tui '#{alternate_on} #{cursor_flag}' | grep -qx '0 1' ||
    fail "terminal not restored: $(T display -p -t tui 'alternate_on=#{alternate_on} cursor_flag=#{cursor_flag}')"
if screen | grep -qF "Neighbourhood"; then fail "the wallet's screen is still shown"; fi
echo "ok"
