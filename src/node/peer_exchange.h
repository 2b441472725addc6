// The node's dealings with its peers: the chain fetch at start-up and the
// exchange of mempools and acknowledgements once a cycle.
//
// A fetched chain is adopted only when it starts with our own genesis
// block, runs through heights 0, 1, 2, ... with every block linked to the
// one before, commits to its transactions, and carries the proof of work on
// every block above height 0; it is written to a temporary file, opened
// from there and only then renamed over the chain file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "chain.h"
#include "node_api.h"

namespace zol {

// Asks one peer for its whole chain file; nothing when it does not answer.
using ChainFetcher = std::function<std::optional<Bytes>(const std::string& peer)>;

// Whether fetched chain-file bytes may replace ours (whose genesis block
// encodes as own_genesis): the reason when not.
Result<void> check_fetched_chain(ByteView fetched, ByteView own_genesis);

// Writes fetched bytes (already checked) to a temporary file beside the
// chain file, opens them, renames them over the chain file and carries the
// node state over; returns the new chain. On failure the chain file and
// `current` are as before.
Result<Chain> adopt_fetched_chain(const Chain& current, ByteView fetched);

// Start-up chain fetch: asks each peer in order for its chain and adopts
// the first that is longer than our file, starts with the magic and passes
// check_fetched_chain; prints "chain fetched from peer", or "sync: " and
// the reason for each longer chain refused. Returns whether one was taken.
bool fetch_longer_chain(Chain& chain, const ChainFetcher& fetch, const NodeConsole& console);

// One round of the peer exchange: every peer's status gives its link
// ("up", "down", "self"); each transaction in an up peer's mempool is
// offered to ours and acknowledged to that peer, and our own mempool is
// pushed to it. Saves the state with the new links.
void exchange_with_peers(Chain& chain, const NodeConsole& console);

}  // namespace zol
