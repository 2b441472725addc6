// Checking one transaction against the ledger. Amounts are sealed inside
// outputs, so a node checks ownership and single spending of notes, never
// balances; and it bounds what any one record may cost every node that
// keeps it.
#pragma once

#include <cstddef>

#include "chain.h"

namespace zol {

// The largest encoding of a text record or a transfer. A wallet's transfer
// (one or two outputs and up to about 500 inputs) fits with room to spare;
// a text record of a page of prose fits too. Larger records would let one
// client fill blocks, pages and mempools with a handful of requests.
inline constexpr std::size_t kMaxTxBytes = 64u << 10;
// The most outputs a text record or a transfer may make. Every output is a
// note every node keeps in memory for good; a wallet makes at most two.
inline constexpr std::size_t kMaxTxOutputs = 16;

// The length of the transaction's encoding with its signatures.
std::size_t encoded_tx_size(const Transaction& tx);

// Accepts text records, work rewards only from the node itself (internal),
// and transfers whose every input spends a distinct unspent note with the
// note's key and its true nullifier; only transfers may have inputs, and
// text records and transfers stay within kMaxTxBytes and kMaxTxOutputs.
// The first failing rule gives "Only transfers may spend notes.",
// "Transaction too large.", "Too many outputs.",
// "Work cannot be submitted from outside.", "Unknown tx type.",
// "Transfer needs inputs and outputs.", "Duplicate input.",
// "Unknown or spent note.", "Nullifier already seen.",
// "Bad spend signature." or "Bad nullifier.".
Result<void> validate_tx(const Chain& chain, const Transaction& tx, bool internal);

}  // namespace zol
