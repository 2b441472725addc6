#include "validation.h"

#include <unordered_set>

#include "notes.h"

namespace zol {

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
