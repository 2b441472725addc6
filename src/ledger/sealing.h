// New blocks. Blocks above height 0 carry a proof of work: a hash whose hex
// text starts with "000". A block holds either up to 32 eligible mempool
// transactions or one work reward (see work.h).
//
// Everything here runs on the node loop and saves the node state after
// each change. Functions take `now` (Unix seconds) so the loop passes the
// real time and tests pass their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain.h"
#include "clock.h"

namespace zol {

// At most this many transactions go into one sealed block.
inline constexpr std::size_t kMaxBlockTxs = 32;
// And a sealed block's encoding stays within this many bytes, so that its
// JSON form (at most about three times as long) always fits in one block
// page (kPageBudget). Any one transaction from outside fits (kMaxTxBytes).
inline constexpr std::size_t kMaxBlockBytes = 1u << 20;
// Proof-of-work difficulty of every block above height 0, and the number
// of nonces tried before giving up.
inline constexpr uint8_t kBlockDifficulty = 3;
inline constexpr uint64_t kNonceLimit = 400000;

struct SealedBlock {
    uint64_t height = 0;
    std::string hash;  // hex
};

// Seals up to 32 eligible mempool transactions, in mempool order, into a
// block of at most kMaxBlockBytes. Entries that no longer decode or
// validate are dropped; transfers short of confirm_peers()
// acknowledgements, transfers that spend a note or carry a nullifier
// already taken by an earlier selected transaction, and everything after
// the 32nd selection or the first that would overfill the block stay in
// the mempool. The acknowledgements of sealed and dropped transactions
// are forgotten. Fails with
// "Nothing to seal — mempool empty." when nothing is eligible, a
// block-building error (the selected transactions then stay in the
// mempool) or a save error (the block exists).
Result<SealedBlock> seal(Chain& chain, int64_t now = now_seconds());

// Makes the next block of txs, searches its proof of work and appends it.
// Fails with "Proof-of-work not found." or append_block's error; nothing is
// written then.
Result<SealedBlock> build_block(Chain& chain, const std::vector<Transaction>& txs, int64_t now = now_seconds());

}  // namespace zol
