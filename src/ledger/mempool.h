// The mempool of accepted transactions and the acknowledgements other nodes
// send for them. All of it runs on the node loop; each change of the node
// state is saved (or, in the node loop, marked for the cycle's save).
//
// Everything here is bounded, because anyone may post transactions and
// acknowledgements: the mempool by count and bytes (a full mempool refuses,
// it never evicts), each transaction's acknowledgers by count, and the
// acknowledgements that arrive before their transaction by a small pool
// that forgets its oldest txid first. Acknowledgements leave with their
// transaction. The node-state file thus stays under kStateFileBound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chain.h"

namespace zol {

// At most this many transactions wait in the mempool: some hours of a busy
// neighbourhood's transfers, and more than 150 full blocks.
inline constexpr std::size_t kMempoolMaxTxs = 5000;
// And at most this many bytes of encodings: 5,000 wallet transfers of about
// 800 bytes fit. The state file writes each byte as up to four characters
// and the status document as two hex digits plus the outputs' JSON, so this
// keeps the file near 16 MiB and the status document far below a wallet's
// 64 MiB reply cap.
inline constexpr std::size_t kMempoolMaxBytes = 4u << 20;
// Distinct acknowledgers kept per transaction: more than the peers a node
// keeps (5) and than any sensible ZOL_CONFIRM_PEERS.
inline constexpr std::size_t kMaxAcksPerTx = 16;
// Transaction ids acknowledged before the transaction itself arrived that
// are remembered (each with up to kMaxAcksPerTx acknowledgers).
inline constexpr std::size_t kEarlyAckPool = 256;
// The longest node id an acknowledgement may carry.
inline constexpr std::size_t kMaxNodeIdLength = 64;
// What the node-state file stays under with full mempool and pools:
// 4 characters per mempool byte (16 MiB), two brackets per entry, and
// (5,000 + 256) acknowledgement lists of 16 quoted ids of 64 characters
// with their quoted txid (about 5.8 MB), plus a few KiB of other members.
inline constexpr std::size_t kStateFileBound = 23u << 20;

// Validates a transaction from outside, adds it to the end of the mempool
// and saves the state; returns its txid in lower-case hex. Fails with the
// validation text, "Transaction already known." (same txid in the mempool),
// "Mempool full." (nothing is evicted for it), or a save error (the
// transaction then stays in the mempool in memory).
Result<std::string> submit_tx(Chain& chain, const Transaction& tx);

// The id this node acknowledges under: node_id, else the reward address,
// else "anonymous".
std::string own_node_id(const NodeState& state);

// Records node_id's acknowledgement of txid_hex (64 hex digits, either
// case) and returns how many distinct acknowledgements that txid now has.
// An empty id and our own change nothing; a repeated one is counted once;
// beyond kMaxAcksPerTx none is added. Fails with "Invalid transaction id.",
// "Invalid node id." (empty, longer than kMaxNodeIdLength or not printable
// ASCII), or a save error.
Result<uint64_t> record_ack(Chain& chain, std::string_view txid_hex, std::string_view node_id);

// The mempool's txids and bytes, built again when the mempool was changed
// behind its back (its size differs from the one indexed).
const Chain::MempoolIndex& mempool_index(Chain& chain);

// Brings loaded or changed acknowledgements within their bounds: drops
// lists of transactions no longer in the mempool beyond the early pool,
// ids that are not 64 lower-case hex digits, and acknowledgers beyond
// kMaxAcksPerTx. Call after the mempool changed outside submit_tx.
void tidy_acks(Chain& chain);

// The acknowledgements a transfer needs before it is sealed, read from
// ZOL_CONFIRM_PEERS now: a decimal number with an optional leading "+";
// 2 when the variable is unset or not such a number.
uint64_t confirm_peers();

// The threshold a ZOL_CONFIRM_PEERS value gives (nullptr: unset).
uint64_t parse_confirm_peers(const char* value);

}  // namespace zol
