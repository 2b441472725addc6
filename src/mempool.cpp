/*
 * Takes in outside transactions and their acknowledgements. submit_tx validates a transaction and
 * refuses one whose txid matches a pending entry. It then appends the transaction's encoding to
 * the NodeState mempool and saves. record_ack counts the distinct other nodes that acknowledged a
 * txid. parse_confirm_peers and confirm_peers read the ZOL_CONFIRM_PEERS count, 2 by default.
 */
#include "mempool.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "notes.h"

namespace zol {

// The rules are checked in a fixed order and the first failure is returned. Here a text record
// passes on its type and its lack of inputs alone.
Result<void> validate_tx(const Chain& chain, const Transaction& tx, bool internal) {
    // Sealing a record spends every note its inputs name, signed or not, so
    // a text record or work reward with inputs would let anyone destroy
    // other people's notes.
    constexpr const char* kNoSpend = "Only transfers may spend notes.";
    if (tx.type == TX_TEXT) {
        if (!tx.inputs.empty()) return fail(kNoSpend);
        return ok();
    }
    if (tx.type == TX_WORK) {
        if (!internal) return fail("Work cannot be submitted from outside.");
        if (!tx.inputs.empty()) return fail(kNoSpend);
        return ok();
    }
    if (tx.type != TX_TRANSFER) return fail("Unknown tx type.");

    if (tx.inputs.empty() || tx.outputs.empty()) return fail("Transfer needs inputs and outputs.");
    // A note named twice is refused whether or not the note exists, so
    // this pass comes before any input is looked up.
    std::unordered_set<Hash32, Hash32Hasher> named;
    for (const TxInput& in : tx.inputs) {
        if (!named.insert(in.note_id).second) return fail("Duplicate input.");
    }
    // The body is encoded once, and every input's signature is checked against it.
    Bytes body = encode_tx_body(tx);
    for (const TxInput& in : tx.inputs) {
        auto note = chain.unspent.find(in.note_id);
        if (note == chain.unspent.end()) return fail("Unknown or spent note.");
        const PublicKey& auth_pk = note->second;
        // The nullifier is looked up in chain.spent before the signature is verified.
        if (chain.spent.count(in.nullifier)) return fail("Nullifier already seen.");
        if (!verify_spend(in.signature, body, in.note_id, auth_pk)) return fail("Bad spend signature.");
        if (compute_nullifier(in.note_id, auth_pk) != in.nullifier) return fail("Bad nullifier.");
    }
    return ok();
}

Result<std::string> submit_tx(Chain& chain, const Transaction& tx) {
    if (auto valid = validate_tx(chain, tx, false); !valid) return valid.error();
    Hash32 id = txid(tx);
    // Each stored entry is decoded and its txid compared, so the check is linear in the mempool
    // size. An entry that no longer decodes is passed over.
    for (const Bytes& entry : chain.state.mempool) {
        auto known = decode_tx(entry);
        if (known && txid(known->tx) == id) return fail("Transaction already known.");
    }
    // Appending keeps the mempool in acceptance order.
    chain.state.mempool.push_back(encode_tx(tx));
    if (auto saved = save_state(chain); !saved) return saved.error();
    return hex_encode(id);
}

// The id falls back from node_id to reward_address, then to the literal "anonymous".
std::string own_node_id(const NodeState& state) {
    if (!state.node_id.empty()) return state.node_id;
    if (!state.reward_address.empty()) return state.reward_address;
    return "anonymous";
}

Result<uint64_t> record_ack(Chain& chain, std::string_view txid_hex, std::string_view node_id) {
    std::string key(txid_hex);
    // Empty ids and the node's own id are not recorded, so a node never counts its own
    // acknowledgement. A repeated id counts once and triggers no save.
    if (!node_id.empty() && node_id != own_node_id(chain.state)) {
        auto& list = chain.state.acks[key];
        if (std::find(list.begin(), list.end(), node_id) == list.end()) {
            list.emplace_back(node_id);
            if (auto saved = save_state(chain); !saved) return saved.error();
        }
    }
    auto it = chain.state.acks.find(key);
    // The result is the number of distinct ids, e.g. two peers acknowledging twice each give 2. An
    // unknown txid gives 0.
    return it == chain.state.acks.end() ? uint64_t{0} : uint64_t{it->second.size()};
}

uint64_t parse_confirm_peers(const char* value) {
    constexpr uint64_t fallback = 2;
    if (value == nullptr) return fallback;
    std::string_view s(value);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return fallback;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return fallback;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // A value that would pass UINT64_MAX gives the fallback 2 instead of wrapping. "0" is
        // accepted and returns 0.
        if (n > (UINT64_MAX - digit) / 10) return fallback;
        n = n * 10 + digit;
    }
    return n;
}

uint64_t confirm_peers() { return parse_confirm_peers(std::getenv("ZOL_CONFIRM_PEERS")); }

}  // namespace zol
