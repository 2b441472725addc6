#include "transfer.h"

#include "clock.h"

#include <string>

#include "text.h"
#include "walletdb.h"

namespace zol {

std::size_t transfer_encoding_size(std::size_t inputs, const std::vector<std::size_t>& ciphertext_sizes) {
    // type, timestamp, data length, label length, input count, output count
    std::size_t size = 1 + 8 + 2 + 1 + 2 + 2;
    size += inputs * (32 + 32 + 64);  // note id, nullifier, signature
    for (std::size_t ct : ciphertext_sizes) size += 16 + 32 + 32 + 2 + ct;
    return size;
}

Result<Transaction> build_transfer(const WalletKeys& sender, const std::vector<Note>& notes,
                                   std::string_view recipient, int64_t amount, std::string_view memo) {
    auto to = parse_address(recipient);
    if (!to) return to.error();
    if (amount <= 0) return fail("Amount must be positive.");
    const auto chars = utf8_length(memo);
    if (chars && *chars > kMaxMemoChars) return fail("Memo too long.");
    if (!chars) return fail("Memo is not valid UTF-8.");

    // Greedy, first notes first. The sum is kept wider than an amount, so
    // notes of any size cannot wrap it.
    std::vector<const Note*> selected;
    __int128 sum = 0;
    for (const Note& n : notes) {
        if (sum >= amount) break;
        selected.push_back(&n);
        sum += n.amount;
    }
    if (sum < amount) return fail("Insufficient balance.");
    // Below 2^63: the sum before the last note was under the amount.
    const int64_t change = static_cast<int64_t>(sum - amount);

    Transaction tx;
    tx.type = TX_TRANSFER;
    tx.timestamp = now_seconds();
    auto pay = make_output(sender.address, *to, amount, memo);
    if (!pay) return pay.error();
    tx.outputs.push_back(std::move(*pay));
    if (change > 0) {
        auto back = make_output(sender.address, sender.view_pk, change, memo);
        if (!back) return back.error();
        tx.outputs.push_back(std::move(*back));
    }

    // A node reads no request body over 1 MiB, so a transfer of very many
    // small notes could never be accepted; say so instead of sending it.
    std::vector<std::size_t> ct_sizes;
    for (const TxOutput& o : tx.outputs) ct_sizes.push_back(o.ciphertext.size());
    if (transfer_encoding_size(selected.size(), ct_sizes) > kMaxTransferBytes)
        return fail("Transfer too large: it would spend " + std::to_string(selected.size()) +
                    " notes, more than a node accepts in one transfer. Send a smaller amount first.");

    for (const Note* n : selected) {
        auto id = hex32_parse(n->note_id);
        if (!id) return id.error();
        auto auth = hex32_parse(n->auth_pk);
        if (!auth) return auth.error();
        TxInput in;
        in.note_id = *id;
        in.nullifier = compute_nullifier(*id, *auth);
        tx.inputs.push_back(in);
    }

    const Bytes body = encode_tx_body(tx);
    for (std::size_t i = 0; i < tx.inputs.size(); ++i)
        tx.inputs[i].signature = sign_spend(body, tx.inputs[i].note_id, selected[i]->auth_sk);
    return tx;
}

}  // namespace zol
