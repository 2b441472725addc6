/*
 * Tests build_transfer end to end: how it picks notes, splits payment and change, signs each
 * input, orders its refusals, caps the encoded size and handles amounts near the int64 limit. Each
 * test derives two wallets from one shared master seed and hands build_transfer notes with fresh
 * signing keys. The outputs are read back with open_output under the receiving keys, so every
 * amount and memo is checked through decryption and not from the builder's inputs. Signatures are
 * checked against encode_tx_body of the built transaction.
 */
#include "transfer.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace zol {
namespace {

// The seed is derived once, on first call, as a function-local static, and every test in this
// executable shares it.
const MasterSeed& master() {
    static const MasterSeed m = master_seed("transfer test phrase");
    return m;
}

// Both key sets come from the same master at indexes 0 and 7, which gives a sender and a recipient
// with different addresses without a second seed.
struct Wallets {
    WalletKeys sender = derive_keys(master(), 0);
    WalletKeys recipient = derive_keys(master(), 7);
};

// A note of ours with real spend keys, as a sync would have found it.
Note note_of(int64_t amount) {
    // Each note gets its own signing key pair and a random 32-byte id, so the inputs of one
    // transfer never share an id or a key.
    const SignKeyPair auth = sign_keypair();
    Note n;
    n.note_id = hex_encode(random_bytes(32));
    n.auth_pk = hex_encode(auth.pk);
    n.auth_sk = auth.sk;
    n.amount = amount;
    return n;
}

std::vector<Note> notes_of(std::initializer_list<int64_t> amounts) {
    std::vector<Note> out;
    for (int64_t a : amounts) out.push_back(note_of(a));
    return out;
}

// Each repetition adds the two-byte UTF-8 form of é: 281 of them are the "Memo too long." case
// below, and 280 are built successfully.
std::string two_byte_chars(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\xC3\xA9";
    return s;
}

// Selection takes notes in list order until their sum reaches the amount, with notes 3, 5 and 10.
// For 7 the sum goes 3, then 8, so two inputs and change 1. For 9 it goes 3, 8, 18, so three
// inputs and change 9. An exact sum (3, 8 or 18) makes no change output.
TEST(BuildTransfer, GreedySelectionAndChange) {
    const Wallets w;
    const std::vector<Note> notes = notes_of({3, 5, 10});
    struct Case {
        int64_t amount;
        std::size_t inputs;
        std::optional<int64_t> change;
    };
    for (const Case& c : {Case{7, 2, 1}, Case{8, 2, std::nullopt}, Case{3, 1, std::nullopt}, Case{4, 2, 4},
                          Case{18, 3, std::nullopt}, Case{9, 3, 9}}) {
        auto tx = build_transfer(w.sender, notes, w.recipient.address, c.amount, "m");
        ASSERT_TRUE(tx) << tx.error_text();
        EXPECT_EQ(tx->type, TX_TRANSFER);
        ASSERT_EQ(tx->inputs.size(), c.inputs) << c.amount;
        for (std::size_t i = 0; i < c.inputs; ++i)
            EXPECT_EQ(hex_encode(tx->inputs[i].note_id), notes[i].note_id) << "first notes first";
        ASSERT_EQ(tx->outputs.size(), c.change ? 2u : 1u) << c.amount;
        // The payment is always outputs[0], readable with the recipient's keys. A change output,
        // when there is one, is outputs[1] and is sent back to the sender.
        auto paid = open_output(w.recipient, tx->outputs[0], 0, "");
        ASSERT_TRUE(paid);
        EXPECT_EQ(paid->amount, c.amount);
        if (c.change) {
            // The change output carries the same memo and the sender as its from field, and only
            // the sender's own keys open it.
            auto back = open_output(w.sender, tx->outputs[1], 0, "");
            ASSERT_TRUE(back);
            EXPECT_EQ(back->amount, *c.change);
            EXPECT_EQ(back->memo, "m");
            EXPECT_EQ(back->from, w.sender.address);
        }
        EXPECT_EQ(paid->from, w.sender.address);
    }
}

TEST(BuildTransfer, InputsCarryNullifiersAndSignaturesOverTheBody) {
    const Wallets w;
    const std::vector<Note> notes = notes_of({3, 5, 10});
    // Amount 7 selects exactly the notes 3 and 5, and the loop below relies on that: inputs[1 - i]
    // is the other of two inputs.
    auto tx = build_transfer(w.sender, notes, w.recipient.address, 7, "");
    ASSERT_TRUE(tx);
    EXPECT_TRUE(tx->data.empty() && tx->label.empty());
    // A transfer moves value only through its inputs and outputs, so the top-level amount stays
    // zero.
    EXPECT_EQ(tx->amount, 0u);
    const Bytes body = encode_tx_body(*tx);
    for (std::size_t i = 0; i < tx->inputs.size(); ++i) {
        const TxInput& in = tx->inputs[i];
        const PublicKey auth = *hex32_parse(notes[i].auth_pk);
        EXPECT_EQ(in.nullifier, compute_nullifier(in.note_id, auth));
        EXPECT_TRUE(verify_spend(in.signature, body, in.note_id, auth));
        // Bound to its own note: not valid for the other input's id.
        EXPECT_FALSE(verify_spend(in.signature, body, tx->inputs[1 - i].note_id, auth));
    }
    // Any change to the body breaks every signature.
    Transaction changed = *tx;
    // Moving the timestamp by one second changes the encoded body, and the old signature no longer
    // verifies against it.
    changed.timestamp += 1;
    EXPECT_FALSE(verify_spend(tx->inputs[0].signature, encode_tx_body(changed), tx->inputs[0].note_id,
                              *hex32_parse(notes[0].auth_pk)));
}

// Each row shows which check wins when several fail. An address error comes before the amount, and
// amount -5 beats a too-long memo. The memo length beats an empty note list, and the memo checks
// come before the balance (19 is one more than 3 + 5 + 10). Parsing the selected notes comes last.
TEST(BuildTransfer, FailuresInTheirOrder) {
    const Wallets w;
    const std::vector<Note> notes = notes_of({3, 5, 10});
    struct Case {
        std::string to;
        int64_t amount;
        std::string memo;
        std::vector<Note> notes;
        std::string error;
    };
    std::vector<Note> bad_id = notes_of({5});
    // Replacing the first two hex digits with "zz" keeps the length but makes the id unparsable,
    // which gives the plain "hex" error.
    bad_id[0].note_id = "zz" + bad_id[0].note_id.substr(2);
    std::vector<Note> short_pk = notes_of({5});
    // Removing two hex digits leaves 31 bytes instead of 32, which gives the length error "hex
    // len" instead.
    short_pk[0].auth_pk.pop_back();
    short_pk[0].auth_pk.pop_back();
    const Case cases[] = {
        {"zol1nonsense", 0, "", {}, "Invalid ZOL address."},
        {w.recipient.address, 0, "", {}, "Amount must be positive."},
        {w.recipient.address, -5, two_byte_chars(281), notes, "Amount must be positive."},
        {w.recipient.address, 1, two_byte_chars(281), {}, "Memo too long."},
        {w.recipient.address, 1, "\xff", notes, "Memo is not valid UTF-8."},
        {w.recipient.address, 19, "", notes, "Insufficient balance."},
        {w.recipient.address, 1, "", {}, "Insufficient balance."},
        {w.recipient.address, 5, "", bad_id, "hex"},
        {w.recipient.address, 5, "", short_pk, "hex len"},
    };
    for (const Case& c : cases) {
        auto tx = build_transfer(w.sender, c.notes, c.to, c.amount, c.memo);
        // Printing "built" on success lets a single comparison cover both a wrongly built
        // transaction and a wrong error text.
        EXPECT_EQ(tx ? std::string("built") : tx.error_text(), c.error) << c.to << " " << c.amount;
    }
    // 280 characters of two bytes each are within the limit.
    auto tx = build_transfer(w.sender, notes, w.recipient.address, 1, two_byte_chars(280));
    ASSERT_TRUE(tx) << tx.error_text();
    EXPECT_EQ(open_output(w.recipient, tx->outputs[0], 0, "")->memo, two_byte_chars(280));
}

TEST(BuildTransfer, TooManyNotesForTheNodesRequestCap) {
    const Wallets w;
    // Ids need not parse: the size is known before any input is made.
    std::vector<Note> dust(9000);
    for (Note& n : dust) n.amount = 1;
    // 9000 default notes of amount 1 have empty ids and keys; the refusal still names the size, so
    // the size check runs before any note is parsed.
    auto tx = build_transfer(w.sender, dust, w.recipient.address, 9000, "");
    ASSERT_FALSE(tx);
    EXPECT_NE(tx.error_text().find("Transfer too large"), std::string::npos) << tx.error_text();
    EXPECT_NE(tx.error_text().find("9000 notes"), std::string::npos) << tx.error_text();

    // The size rule is the encoder's own length.
    auto small = build_transfer(w.sender, notes_of({3, 5, 10}), w.recipient.address, 7, "memo");
    ASSERT_TRUE(small);
    // Two inputs and two outputs of known ciphertext sizes give the same length as the real
    // encoder, so the size check predicts encode_tx exactly.
    EXPECT_EQ(encode_tx(*small).size(),
              transfer_encoding_size(2, {small->outputs[0].ciphertext.size(), small->outputs[1].ciphertext.size()}));

    // The largest transfer that fits passes the size check (and then stops
    // at the unparsable ids, before any signing); one note more does not.
    auto probe = build_transfer(w.sender, notes_of({8000}), w.recipient.address, 8000, "");
    ASSERT_TRUE(probe);
    const std::size_t ct = probe->outputs[0].ciphertext.size();
    std::size_t fits = 0;
    while (transfer_encoding_size(fits + 1, {ct}) <= kMaxTransferBytes) ++fits;
    ASSERT_GT(fits, 8000u);
    ASSERT_LT(fits, 9000u);
    std::vector<Note> at_cap(fits);
    for (Note& n : at_cap) n.amount = 1;
    // With exactly fits notes the size check passes and the empty note data then fail with "hex
    // len". With one more note the size error appears instead.
    EXPECT_EQ(build_transfer(w.sender, at_cap, w.recipient.address, static_cast<int64_t>(fits), "").error_text(),
              "hex len");
    at_cap.resize(fits + 1);
    at_cap.back().amount = 1;
    auto over = build_transfer(w.sender, at_cap, w.recipient.address, static_cast<int64_t>(fits + 1), "");
    EXPECT_NE(over.error_text().find("Transfer too large"), std::string::npos) << over.error_text();
}

TEST(BuildTransfer, NotesAsLargeAsAnAmountCanBeDoNotWrap) {
    const Wallets w;
    // Amount INT64_MAX takes INT64_MAX - 1 and then INT64_MAX, whose sum does not fit in int64_t.
    // The change must still come out as INT64_MAX - 1, so the builder cannot add the two in plain
    // int64 arithmetic.
    const std::vector<Note> notes = notes_of({INT64_MAX - 1, INT64_MAX});
    auto tx = build_transfer(w.sender, notes, w.recipient.address, INT64_MAX, "");
    ASSERT_TRUE(tx) << tx.error_text();
    ASSERT_EQ(tx->inputs.size(), 2u);
    EXPECT_EQ(open_output(w.sender, tx->outputs[1], 0, "")->amount, INT64_MAX - 1);
}

}  // namespace
}  // namespace zol
