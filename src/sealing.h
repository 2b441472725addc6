// New coins and new blocks. A node earns 1 unit per credited second of
// running time (at most 86,400 per window) and 1 unit per transfer it
// seals; at the end of each work window it drops that credit to its reward
// address as a work reward, alone in a block. Blocks above height 0 carry a
// proof of work: a hash whose hex text starts with "000".
//
// Everything here runs on the node loop and saves the node state after
// each change. Functions that read the clock take `now` (Unix seconds) so
// the loop passes the real time and tests pass their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain.h"

namespace zol {

// The most seconds of running time credited in one window.
inline constexpr uint64_t kWorkCap = 86400;
// At most this many transactions go into one sealed block.
inline constexpr std::size_t kMaxBlockTxs = 32;
// Proof-of-work difficulty of every block above height 0, and the number
// of nonces tried before giving up.
inline constexpr uint8_t kBlockDifficulty = 3;
inline constexpr uint64_t kNonceLimit = 400000;

// Length of a work window on a real network: one day.
inline constexpr int64_t kWorkWindow = 86400;

// The work window a ZOL_DROP_WINDOW value asks for: whole seconds from 1 to
// 86,400, decimal, one leading "+" allowed; nothing for anything else
// (nullptr: unset).
std::optional<int64_t> parse_work_window(const char* value);

// Length of a work window in seconds, read from ZOL_DROP_WINDOW at every
// call: a shorter window for test networks and demonstrations, one day when
// the variable is unset or unusable.
int64_t work_window_seconds();

// Trims and lower-cases the text; a non-empty result must parse as an
// address (else its error text, nothing changed). The result, empty or not,
// becomes the reward address and the state is saved.
Result<void> set_reward_address(Chain& chain, std::string_view text);

// One tick of the work clock: credits the gap since the last beat (at most 2
// seconds, only for gaps of 1 to 30 seconds), and drops the credit once
// `window` seconds have passed since the window opened (a window outside 1
// to 86,400 counts as one day). Returns the amount dropped, 0 when no drop
// happened; fails with a save error or the drop's error.
Result<uint64_t> beat(Chain& chain, int64_t now = node_clock_now(), int64_t window = work_window_seconds());

// Pays the window's credit, min(work_seconds, 86,400) + validated, as a
// work reward and opens the next window. A window with nothing to pay is
// restarted without a block. Fails with "No reward address — drop waiting."
// (nothing changed), pay_work's error (nothing reset) or a save error.
Result<uint64_t> drop(Chain& chain, int64_t now = node_clock_now());

struct SealedBlock {
    uint64_t height = 0;
    std::string hash;  // hex
};

// Seals a work reward of `amount` units to the reward address (memo
// "node-work", sender "work") in a block of its own. Fails with
// "No reward address.", "Nothing to pay out.", the address error or a
// block-building error.
Result<SealedBlock> pay_work(Chain& chain, uint64_t amount, uint64_t seconds, uint32_t validated,
                             int64_t now = node_clock_now());

// Seals up to 32 eligible mempool transactions, in mempool order, into a
// block. Entries that no longer decode or validate are dropped; transfers
// short of confirm_peers() acknowledgements, transfers that spend a note or
// carry a nullifier already taken by an earlier selected transaction, and
// everything after the 32nd selection stay in the mempool. Fails with
// "Nothing to seal — mempool empty." when nothing is eligible, a
// block-building error (the selected transactions then stay in the
// mempool) or a save error (the block exists).
Result<SealedBlock> seal(Chain& chain, int64_t now = node_clock_now());

// Makes the next block of txs, searches its proof of work and appends it.
// Fails with "Proof-of-work not found." or append_block's error; nothing is
// written then.
Result<SealedBlock> build_block(Chain& chain, const std::vector<Transaction>& txs, int64_t now = node_clock_now());

// What the node's status line shows.
struct StatusSummary {
    std::string reward_address;
    std::string rate;  // "0,00001 ZOL/s"
    uint64_t work_seconds = 0;
    uint64_t pending_drop = 0;  // min(work_seconds, 86,400) + validated
    int64_t last_beat = 0;
    int64_t last_drop = 0;
    uint64_t supply = 0;
    uint32_t validated = 0;
};
StatusSummary status_summary(const Chain& chain);

}  // namespace zol
