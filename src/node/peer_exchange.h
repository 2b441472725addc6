// The node's dealings with its peers: the chain fetch at start-up and the
// exchange of mempools and acknowledgements once a cycle.
//
// A fetched chain is adopted only when it has more blocks than ours, starts
// with our own genesis block, runs through heights 0, 1, 2, ... with every
// block linked to the one before, commits to its transactions, carries the
// proof of work on every block above height 0, and replays on a scratch
// ledger as if we had sealed every block (see check_fetched_chain); it is
// written to a temporary file, opened from there and only then renamed over
// the chain file.
#pragma once

#include <functional>
#include <map>
#include <unordered_set>
#include <optional>
#include <string>

#include "chain.h"
#include "node_api.h"

namespace zol {

// Asks one peer for its whole chain file; nothing when it does not answer.
using ChainFetcher = std::function<std::optional<Bytes>(const std::string& peer)>;

// Whether fetched chain-file bytes may replace ours (whose genesis block
// encodes as own_genesis): the reason when not. Besides the framing, links,
// heights, proof of work and transaction roots, every block is replayed on
// a scratch ledger as if this node had sealed it: at most kMaxBlockTxs
// transactions and kMaxBlockBytes; every transaction passes validate_tx
// (internal) against the ledger built so far, so no note is spent twice
// and text records keep their caps; a work reward stands alone in its
// block and keeps check_work_reward.
Result<void> check_fetched_chain(ByteView fetched, ByteView own_genesis);

// The number of complete block records in fetched chain-file bytes (after
// the magic), read from their length fields only; nothing without the
// magic.
std::optional<uint64_t> fetched_block_count(ByteView fetched);

// Writes fetched bytes (already checked) to a temporary file beside the
// chain file, opens them, renames them over the chain file and carries the
// node state over; returns the new chain. On failure the chain file and
// `current` are as before.
Result<Chain> adopt_fetched_chain(const Chain& current, ByteView fetched);

// Start-up chain fetch: asks each peer in order for its chain and adopts
// the first that has more blocks than ours (never judged by bytes), starts
// with the magic and passes check_fetched_chain; prints "chain fetched from peer", or "sync: " and
// the reason for each longer chain refused. Returns whether one was taken.
bool fetch_longer_chain(Chain& chain, const ChainFetcher& fetch, const NodeConsole& console);

// What a node remembers between exchanges: the transactions it has already
// acknowledged to and pushed to each peer, so that a round does new work
// instead of repeating the old. Forgotten now and then (kExchangeMemoryRounds)
// in case a peer lost what it was sent.
struct ExchangeMemory {
    std::map<std::string, std::unordered_set<std::string>> acked, pushed;
    uint64_t rounds = 0;
};

// Requests of each kind (acknowledgements, pushes) one round sends to one
// peer at most: a full mempool on either side then costs a round a few
// seconds, and beats, seals and messages keep their pace.
inline constexpr std::size_t kExchangeBatch = 64;
inline constexpr uint64_t kExchangeMemoryRounds = 300;

// One round of the peer exchange: every peer's status gives its link
// ("up", "down", "self"); transactions in an up peer's mempool are offered
// to ours and acknowledged to that peer, and our own mempool is pushed to
// it, at most kExchangeBatch of each per peer and only those not handled in
// an earlier round (with memory). Stops early when should_stop says so.
// Saves the state with the new links.
void exchange_with_peers(Chain& chain, const NodeConsole& console, ExchangeMemory* memory = nullptr,
                         const std::function<bool()>& should_stop = nullptr);

}  // namespace zol
