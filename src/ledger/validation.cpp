#include "validation.h"

#include <algorithm>
#include <unordered_set>

#include "notes.h"

namespace zol {

std::size_t encoded_tx_size(const Transaction& tx) {
    // The fields as encode_tx writes them: data and label cut to their
    // length fields, one 64-byte signature per input.
    std::size_t n = 1 + 8 + 2 + std::min(tx.data.size(), kMaxField) + 1 + std::min<std::size_t>(tx.label.size(), 255) +
                    2 + tx.inputs.size() * (32 + 32 + 64) + 2;
    for (const TxOutput& out : tx.outputs) n += 16 + 32 + 32 + 2 + out.ciphertext.size();
    if (tx.type == TX_WORK) n += 8 + 4 + 4;
    return n;
}

namespace {

Result<void> check_size(const Transaction& tx) {
    if (encoded_tx_size(tx) > kMaxTxBytes) return fail("Transaction too large.");
    if (tx.outputs.size() > kMaxTxOutputs) return fail("Too many outputs.");
    return ok();
}

}  // namespace

Result<void> validate_tx(const Chain& chain, const Transaction& tx, bool internal) {
    // Sealing a record spends every note its inputs name, signed or not, so
    // a text record or work reward with inputs would let anyone destroy
    // other people's notes.
    constexpr const char* kNoSpend = "Only transfers may spend notes.";
    if (tx.type == TX_TEXT) {
        if (!tx.inputs.empty()) return fail(kNoSpend);
        return check_size(tx);
    }
    if (tx.type == TX_WORK) {
        if (!internal) return fail("Work cannot be submitted from outside.");
        if (!tx.inputs.empty()) return fail(kNoSpend);
        return ok();
    }
    if (tx.type != TX_TRANSFER) return fail("Unknown tx type.");

    if (tx.inputs.empty() || tx.outputs.empty()) return fail("Transfer needs inputs and outputs.");
    if (auto sized = check_size(tx); !sized) return sized;
    // A note named twice is refused whether or not the note exists, so
    // this pass comes before any input is looked up.
    std::unordered_set<Hash32, Hash32Hasher> named;
    for (const TxInput& in : tx.inputs) {
        if (!named.insert(in.note_id).second) return fail("Duplicate input.");
    }
    Bytes body = encode_tx_body(tx);
    for (const TxInput& in : tx.inputs) {
        auto note = chain.unspent.find(in.note_id);
        if (note == chain.unspent.end()) return fail("Unknown or spent note.");
        const PublicKey& auth_pk = note->second;
        if (chain.spent.count(in.nullifier)) return fail("Nullifier already seen.");
        if (!verify_spend(in.signature, body, in.note_id, auth_pk)) return fail("Bad spend signature.");
        if (compute_nullifier(in.note_id, auth_pk) != in.nullifier) return fail("Bad nullifier.");
    }
    return ok();
}

}  // namespace zol
