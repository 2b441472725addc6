// Checking transactions against the ledger, the mempool of accepted ones
// and the acknowledgements other nodes send for them. Amounts are sealed
// inside outputs, so a node checks ownership and single spending of notes,
// never balances. All of it runs on the node loop; each change of the node
// state is saved at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chain.h"

namespace zol {

// Accepts text records, work rewards only from the node itself (internal),
// and transfers whose every input spends a distinct unspent note with the
// note's key and its true nullifier; only transfers may have inputs. The
// first failing rule gives "Only transfers may spend notes.",
// "Work cannot be submitted from outside.", "Unknown tx type.",
// "Transfer needs inputs and outputs.", "Duplicate input.",
// "Unknown or spent note.", "Nullifier already seen.",
// "Bad spend signature." or "Bad nullifier.".
Result<void> validate_tx(const Chain& chain, const Transaction& tx, bool internal);

// Validates a transaction from outside, adds it to the end of the mempool
// and saves the state; returns its txid in lower-case hex. Fails with the
// validation text, "Transaction already known." (same txid in the mempool),
// or a save error (the transaction then stays in the mempool in memory).
Result<std::string> submit_tx(Chain& chain, const Transaction& tx);

// The id this node acknowledges under: node_id, else the reward address,
// else "anonymous".
std::string own_node_id(const NodeState& state);

// Records node_id's acknowledgement of txid_hex (an empty id and our own id
// are ignored, a repeated one counted once) and returns how many distinct
// acknowledgements that txid now has. Fails only with a save error.
Result<uint64_t> record_ack(Chain& chain, std::string_view txid_hex, std::string_view node_id);

// The acknowledgements a transfer needs before it is sealed, read from
// ZOL_CONFIRM_PEERS now: a decimal number with an optional leading "+";
// 2 when the variable is unset or not such a number.
uint64_t confirm_peers();

// The threshold a ZOL_CONFIRM_PEERS value gives (nullptr: unset).
uint64_t parse_confirm_peers(const char* value);

}  // namespace zol
