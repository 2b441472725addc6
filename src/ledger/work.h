// The work clock and its drops: new coins. A node earns 1 unit per
// credited second of running time (at most 86,400 per window) and 1 unit
// per transfer it seals; at the end of each work window it drops that
// credit to its reward address as a work reward, alone in a block.
//
// Everything here runs on the node loop and saves the node state after
// each change. Functions that read the clock take `now` (Unix seconds) so
// the loop passes the real time and tests pass their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chain.h"
#include "clock.h"
#include "sealing.h"

namespace zol {

// The most seconds of running time credited in one window.
inline constexpr uint64_t kWorkCap = 86400;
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
Result<uint64_t> beat(Chain& chain, int64_t now = now_seconds(), int64_t window = work_window_seconds());

// Pays the window's credit, min(work_seconds, 86,400) + validated, as a
// work reward and opens the next window. A window with nothing to pay is
// restarted without a block. Fails with "No reward address — drop waiting."
// (nothing changed), pay_work's error (nothing reset) or a save error.
Result<uint64_t> drop(Chain& chain, int64_t now = now_seconds());

// Seals a work reward of `amount` units to the reward address (memo
// "node-work", sender "work") in a block of its own. Fails with
// "No reward address.", "Nothing to pay out.", the address error or a
// block-building error.
Result<SealedBlock> pay_work(Chain& chain, uint64_t amount, uint64_t seconds, uint32_t validated,
                             int64_t now = now_seconds());

// Whether a work reward found in a fetched chain keeps the emission rules
// a node seals by: one output; at most a window's cap of seconds
// (work_seconds <= 86,400); an amount of exactly its seconds plus its
// sealed transfers (amount = work_seconds + validated, above 0); and,
// counted over the whole chain, no more transfers claimed by all rewards
// together than the chain's blocks have sealed before it
// (claimed_before + validated <= sealed_before). Fails with the rule it
// breaks.
Result<void> check_work_reward(const Transaction& tx, uint64_t sealed_before, uint64_t claimed_before);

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
