// The mempool of accepted transactions and the acknowledgements other nodes
// send for them. All of it runs on the node loop; each change of the node
// state is saved at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chain.h"

namespace zol {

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
