/*
 * Tests for the notes code. make_output seals a canonical JSON record to a recipient's view key,
 * using a secret shared with a fresh ephemeral key and a stealth tag derived from that secret.
 * open_output checks the tag, decrypts the record and parses it by strict rules. The tests also
 * pin the exact hash inputs of the shared secret, tag, note id and nullifier, and check what a
 * spend signature is bound to. Three helpers support this: random_keys supplies recipients,
 * seal_plaintext seals arbitrary records, and peek reads a sealed record without open_output's
 * checks.
 */
#include "notes.h"

#include <gtest/gtest.h>

#include "canonical.h"
#include "test_util.h"

using namespace zol;
using zol::test::hex;
using zol::test::unhex_array;

namespace {

// Associated data for the AEAD. peek opening make_output's outputs shows that make_output uses the
// same text, so seal_plaintext's outputs look the same to open_output.
constexpr std::string_view kAd = "zol-out-v1";

// Only index and the view key pair are filled in; the other WalletKeys members keep their
// defaults.
WalletKeys random_keys(uint64_t index) {
    BoxKeyPair kp = box_keypair();
    WalletKeys k;
    k.index = index;
    k.view_pk = kp.pk;
    k.view_sk = kp.sk;
    return k;
}

// An output sealed to view_pk around any plaintext, made the way
// make_output makes one, for plaintexts that make_output would never write.
TxOutput seal_plaintext(const PublicKey& view_pk, std::string_view plaintext) {
    BoxKeyPair eph = box_keypair();
    auto shared = shared_secret(eph.sk, view_pk);
    // shared_secret returns nothing for low-order keys, as LowOrderKeysAreRefusedNotFatal shows.
    // This helper has no error path, so it stops the run.
    if (!shared) fatal("test recipient key of low order");
    TxOutput out;
    out.stealth_tag = make_stealth_tag(*shared);
    out.eph_pub = eph.pk;
    // auth_pk is a fresh public key whose secret is not kept. Any auth_sk inside the plaintext is
    // whatever the test wrote there.
    out.auth_pk = sign_keypair().pk;
    const Nonce24 nonce = random_array<24>();
    const Bytes sealed = aead_seal(as_bytes(plaintext), as_bytes(kAd), nonce, *shared);
    // Layout is the 24-byte nonce followed by the sealed bytes, which is what peek and open_output
    // split apart.
    out.ciphertext.assign(nonce.begin(), nonce.end());
    out.ciphertext.insert(out.ciphertext.end(), sealed.begin(), sealed.end());
    return out;
}

// The plaintext of an output sealed to keys, read without open_output.
std::string peek(const WalletKeys& keys, const TxOutput& out) {
    auto shared = shared_secret(keys.view_sk, out.eph_pub);
    Nonce24 nonce;
    // The first 24 bytes of the ciphertext are the nonce; the rest goes to aead_open.
    std::copy_n(out.ciphertext.begin(), 24, nonce.begin());
    auto plain = aead_open(ByteView(out.ciphertext).subspan(24), as_bytes(kAd), nonce, *shared);
    // A failed decryption shows up as a marker string rather than an error, so it can be compared
    // directly.
    if (!plain) return "<not opened>";
    return std::string(plain->begin(), plain->end());
}

// One signing secret key is made per run and hex-encoded to 128 characters. PlaintextMembers
// expects open_output to hand back exactly this key.
const std::string kSkHex = hex(sign_keypair().sk.span());

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Low-order points of Curve25519 (and their non-canonical twins): the
// shared point with any secret key is zero.
const char* const kLowOrder[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

}  // namespace

TEST(Notes, MadeOutputOpensWithEveryField) {
    const WalletKeys keys = random_keys(0);
    // The memo has a quote, a backslash, a tab, a newline, a control byte and multibyte UTF-8, so
    // JSON escaping must round-trip exactly.
    const std::string memo = "Garden help \"Saturday\"\\\t\n\x01 f\xC3\xBCr \xF0\x9F\x8C\xB1";
    auto out = make_output("zol1sender", keys.view_pk, 250000, memo);
    ASSERT_TRUE(out.ok()) << out.error_text();

    const std::string plain = peek(keys, *out);
    const nlohmann::json doc = nlohmann::json::parse(plain);
    // Reserializing the parsed record gives the same text, so make_output writes canonical JSON.
    EXPECT_EQ(plain, canonical_json(doc));
    // The five members are v, amount, from, memo and auth_sk.
    EXPECT_EQ(doc.size(), 5u);
    EXPECT_EQ(doc["v"], 1);
    EXPECT_EQ(doc["amount"], 250000);
    EXPECT_EQ(doc["from"], "zol1sender");
    EXPECT_EQ(doc["memo"], memo);
    // Size is the 24-byte nonce, plus the plaintext, plus 16 bytes of AEAD overhead.
    EXPECT_EQ(out->ciphertext.size(), 24 + plain.size() + 16);

    // height and txid come from the caller, not from the ciphertext, and are copied into the note.
    auto note = open_output(keys, *out, 42, "tx-id-text");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->amount, 250000);
    EXPECT_EQ(note->memo, memo);
    EXPECT_EQ(note->from, "zol1sender");
    EXPECT_EQ(note->height, 42u);
    EXPECT_EQ(note->txid, "tx-id-text");
    EXPECT_EQ(note->note_id, hex(compute_note_id(*out)));
    EXPECT_EQ(note->auth_pk, hex(out->auth_pk));
    EXPECT_EQ(hex(note->auth_sk.span()), doc["auth_sk"].get<std::string>());
    // The secret key travelling inside is the one that signs for auth_pk.
    const Hash32 id = compute_note_id(*out);
    EXPECT_TRUE(verify_spend(sign_spend(as_bytes("body"), id, note->auth_sk), as_bytes("body"), id, out->auth_pk));
}

TEST(Notes, AmountsAtTheEdgesOfTheRange) {
    const WalletKeys keys = random_keys(0);
    // Zero, a negative value and both int64 limits all round-trip; make_output does not reject
    // negative amounts.
    for (int64_t amount : {int64_t{0}, int64_t{-5}, std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()}) {
        auto out = make_output("work", keys.view_pk, amount, "");
        ASSERT_TRUE(out.ok());
        auto note = open_output(keys, *out, 0, "");
        ASSERT_TRUE(note.has_value()) << amount;
        EXPECT_EQ(note->amount, amount);
        EXPECT_EQ(note->memo, "");
    }
}

TEST(Notes, TwoOutputsForTheSamePaymentDifferEverywhere) {
    const WalletKeys keys = random_keys(0);
    auto a = make_output("zol1me", keys.view_pk, 100, "same");
    auto b = make_output("zol1me", keys.view_pk, 100, "same");
    ASSERT_TRUE(a.ok() && b.ok());
    // Each call draws a new ephemeral key, auth key pair and nonce, so no field links two
    // payments.
    EXPECT_NE(a->stealth_tag, b->stealth_tag);
    EXPECT_NE(a->eph_pub, b->eph_pub);
    EXPECT_NE(a->auth_pk, b->auth_pk);
    EXPECT_FALSE(std::equal(a->ciphertext.begin(), a->ciphertext.begin() + 24, b->ciphertext.begin()));  // nonces
    EXPECT_NE(a->ciphertext, b->ciphertext);
    EXPECT_NE(compute_note_id(*a), compute_note_id(*b));
}

TEST(Notes, OnlyTheAddressedKeysOpen) {
    std::vector<WalletKeys> ring;
    for (uint64_t i = 0; i < 6; ++i) ring.push_back(random_keys(i));
    auto out = make_output("zol1sender", ring[3].view_pk, 7, "for three");
    ASSERT_TRUE(out.ok());
    // Six key sets are tried, and only index 3, the addressee, gets a note.
    for (const WalletKeys& k : ring) {
        auto note = open_output(k, *out, 1, "t");
        EXPECT_EQ(note.has_value(), k.index == 3) << "index " << k.index;
        if (k.index != 3) {
            // Other keys are turned away by the tag alone.
            auto shared = shared_secret(k.view_sk, out->eph_pub);
            // The ephemeral key is valid, so the shared secret exists for every key; refusal comes
            // from the tag mismatch.
            ASSERT_TRUE(shared.has_value());
            EXPECT_NE(make_stealth_tag(*shared), out->stealth_tag);
        }
    }
}

TEST(Notes, TamperedOutputsDoNotOpen) {
    const WalletKeys keys = random_keys(0);
    auto made = make_output("zol1sender", keys.view_pk, 9, "x");
    ASSERT_TRUE(made.ok());
    const TxOutput& out = *made;
    auto shared = shared_secret(keys.view_sk, out.eph_pub);
    ASSERT_TRUE(shared.has_value());

    // Every byte of the ciphertext, the nonce included: the tag still
    // matches, decryption refuses.
    for (std::size_t i = 0; i < out.ciphertext.size(); ++i) {
        TxOutput t = out;
        t.ciphertext[i] ^= 0x01;
        // The tag depends only on the shared secret, so flipping a ciphertext byte leaves it
        // matching; the AEAD check is what refuses.
        ASSERT_EQ(make_stealth_tag(*shared), t.stealth_tag);
        ASSERT_FALSE(open_output(keys, t, 0, "").has_value()) << "ciphertext byte " << i;
    }
    for (std::size_t i = 0; i < out.stealth_tag.size(); ++i) {
        TxOutput t = out;
        // Flipping the top bit of any tag byte is enough to stop opening.
        t.stealth_tag[i] ^= 0x80;
        ASSERT_FALSE(open_output(keys, t, 0, "").has_value()) << "tag byte " << i;
    }
    TxOutput t = out;
    // A changed ephemeral key gives a different shared secret, so the output no longer opens.
    t.eph_pub[0] ^= 0x01;
    EXPECT_FALSE(open_output(keys, t, 0, "").has_value());
    // auth_pk is not inside the sealed part: the note opens and carries the
    // public key it was found with, which its secret key then fails to sign for.
    t = out;
    // auth_pk is neither sealed nor part of the tag, so a changed one passes open_output
    // unnoticed. It then fails at spend time, because the carried secret key does not sign for it.
    t.auth_pk[0] ^= 0x01;
    auto note = open_output(keys, t, 0, "");
    ASSERT_TRUE(note.has_value());
    const Hash32 id = compute_note_id(t);
    EXPECT_FALSE(verify_spend(sign_spend(as_bytes("b"), id, note->auth_sk), as_bytes("b"), id, t.auth_pk));
}

TEST(Notes, ShortCiphertexts) {
    const WalletKeys keys = random_keys(0);
    TxOutput out = seal_plaintext(keys.view_pk, "");
    // 40 is 24 nonce bytes plus 16 overhead bytes around an empty plaintext.
    ASSERT_EQ(out.ciphertext.size(), 40u);
    // Decrypts to an empty text, which is not JSON.
    EXPECT_EQ(peek(keys, out), "");
    EXPECT_FALSE(open_output(keys, out, 0, "").has_value());
    // Lengths include none at all, a nonce only (24), and one byte short of the smallest valid
    // record (39); each is refused.
    for (std::size_t n : {0, 1, 23, 24, 25, 39}) {
        TxOutput t = out;
        t.ciphertext.resize(n);
        EXPECT_FALSE(open_output(keys, t, 0, "").has_value()) << n << " bytes";
    }
}

TEST(Notes, PlaintextMembers) {
    const WalletKeys keys = random_keys(0);
    const std::string sk = "\"auth_sk\":\"" + kSkHex + "\"";
    // Cases leave memo and from unset when the expected value is empty.
    struct Case {
        std::string plain;
        std::optional<int64_t> amount;  // nothing: not opened
        std::string memo = "";
        std::string from = "";
    };
    // Rules pinned by these cases. amount must be a JSON integer within int64, so
    // 9223372036854775808, one past the maximum, fails, and so do 1.0 and 1e2. auth_sk must be a
    // hex string of 128 characters. Non-string memo or from become empty. Surrounding whitespace
    // is allowed. Trailing text, leading zeros, invalid UTF-8, raw control characters, trailing
    // commas and 100000 open brackets are all refused.
    const Case cases[] = {
        {"{\"amount\":5," + sk + ",\"from\":\"f\",\"memo\":\"m\",\"v\":1}", 5, "m", "f"},
        {"{\"amount\":-5," + sk + "}", -5},
        {"{\"amount\":0," + sk + "}", 0},
        {"{\"amount\":9223372036854775807," + sk + "}", std::numeric_limits<int64_t>::max()},
        {"{\"amount\":-9223372036854775808," + sk + "}", std::numeric_limits<int64_t>::min()},
        {"{\"amount\":9223372036854775808," + sk + "}", std::nullopt},
        {"{\"amount\":18446744073709551616," + sk + "}", std::nullopt},
        {"{\"amount\":-9223372036854775809," + sk + "}", std::nullopt},
        {"{\"amount\":1.5," + sk + "}", std::nullopt},
        {"{\"amount\":1.0," + sk + "}", std::nullopt},
        {"{\"amount\":1e2," + sk + "}", std::nullopt},
        {"{\"amount\":\"5\"," + sk + "}", std::nullopt},
        {"{\"amount\":true," + sk + "}", std::nullopt},
        {"{\"amount\":null," + sk + "}", std::nullopt},
        {"{\"amount\":[5]," + sk + "}", std::nullopt},
        {"{\"amount\":{\"amount\":5}," + sk + "}", std::nullopt},
        {"{" + sk + "}", std::nullopt},
        {"{\"x\":{\"amount\":5}," + sk + "}", std::nullopt},
        // A repeated member counts with its last value.
        {"{\"amount\":5,\"amount\":\"5\"," + sk + "}", std::nullopt},
        {"{\"amount\":\"5\",\"amount\":6," + sk + "}", 6},
        {"{\"amount\":5," + sk + ",\"auth_sk\":7}", std::nullopt},
        // auth_sk: either case, exactly 64 bytes.
        {"{\"amount\":5,\"auth_sk\":\"" + upper(kSkHex) + "\"}", 5},
        {"{\"amount\":5,\"auth_sk\":\"" + kSkHex.substr(2) + "\"}", std::nullopt},
        {"{\"amount\":5,\"auth_sk\":\"" + kSkHex.substr(1) + "\"}", std::nullopt},
        {"{\"amount\":5,\"auth_sk\":\"" + kSkHex + "00\"}", std::nullopt},
        {"{\"amount\":5,\"auth_sk\":\"" + kSkHex.substr(0, 126) + "zz\"}", std::nullopt},
        {"{\"amount\":5,\"auth_sk\":5}", std::nullopt},
        {"{\"amount\":5}", std::nullopt},
        // memo and from: strings, or empty.
        {"{\"amount\":1," + sk + ",\"memo\":5,\"from\":null}", 1},
        {"{\"amount\":1," + sk + ",\"memo\":[\"m\"],\"from\":{\"a\":\"b\"}}", 1},
        {"{\"amount\":1," + sk + ",\"memo\":\"\\u00e4\\n\"}", 1, "\xC3\xA4\n"},
        // "v" and other members are not examined.
        {"{\"amount\":2," + sk + ",\"v\":\"two\",\"extra\":[1,{\"memo\":3}]}", 2},
        {" \n{ \"amount\" : 3 , " + sk + " }\t", 3},
        // Not an object, or not JSON at all.
        {"[5]", std::nullopt},
        {"\"amount\"", std::nullopt},
        {"5", std::nullopt},
        {"{", std::nullopt},
        {"{\"amount\":5," + sk + "}x", std::nullopt},
        {"{\"amount\":5," + sk + "}{}", std::nullopt},
        {"{\"amount\":05," + sk + "}", std::nullopt},
        {"{\"amount\":5," + sk + ",\"memo\":\"\xFF\"}", std::nullopt},
        {"{\"amount\":5," + sk + ",\"memo\":\"a\x01\"}", std::nullopt},
        {"{\"amount\":5," + sk + ",}", std::nullopt},
        {std::string(100000, '['), std::nullopt},
    };
    for (const Case& c : cases) {
        auto note = open_output(keys, seal_plaintext(keys.view_pk, c.plain), 3, "t");
        // Input is cut to 120 characters so the 100000-bracket case does not flood a failure
        // message.
        const std::string shown = c.plain.substr(0, 120);
        ASSERT_EQ(note.has_value(), c.amount.has_value()) << shown;
        if (!note) continue;
        EXPECT_EQ(note->amount, *c.amount) << shown;
        EXPECT_EQ(note->memo, c.memo) << shown;
        EXPECT_EQ(note->from, c.from) << shown;
        // Each opened case carries the same auth_sk, given either in lower or upper case, and it
        // comes back as the same bytes.
        EXPECT_EQ(hex(note->auth_sk.span()), kSkHex) << shown;
    }
}

TEST(Notes, LowOrderKeysAreRefusedNotFatal) {
    const WalletKeys keys = random_keys(0);
    auto good = make_output("zol1sender", keys.view_pk, 1, "");
    ASSERT_TRUE(good.ok());
    for (const char* h : kLowOrder) {
        const PublicKey pk = unhex_array<32>(h);
        // A low-order recipient key makes make_output return an error text instead of aborting the
        // process.
        auto out = make_output("zol1sender", pk, 1, "");
        ASSERT_FALSE(out.ok()) << h;
        EXPECT_EQ(out.error_text(), "Invalid recipient key.");
        EXPECT_FALSE(shared_secret(keys.view_sk, pk).has_value()) << h;

        TxOutput t = *good;
        // A valid output whose ephemeral key is swapped for a low-order one is refused, not opened
        // under a zero shared point.
        t.eph_pub = pk;
        EXPECT_FALSE(open_output(keys, t, 0, "").has_value()) << h;
    }
}

TEST(Notes, TextsTheRecipientCouldNotOpenAreRefused) {
    const WalletKeys keys = random_keys(0);
    // The memo ends in half of a two-byte UTF-8 sequence.
    EXPECT_EQ(make_output("zol1sender", keys.view_pk, 1, "caf\xC3").error_text(), "Memo is not valid UTF-8.");
    EXPECT_EQ(make_output("\xFFzol1", keys.view_pk, 1, "").error_text(), "Sender text is not valid UTF-8.");

    // The largest memo that fits the record still opens; one byte more fails.
    const std::size_t overhead = make_output("zol1sender", keys.view_pk, 1, "")->ciphertext.size();
    const std::size_t room = kMaxField - overhead;
    auto fits = make_output("zol1sender", keys.view_pk, 1, std::string(room, 'm'));
    ASSERT_TRUE(fits.ok()) << fits.error_text();
    EXPECT_EQ(fits->ciphertext.size(), kMaxField);
    auto note = open_output(keys, *fits, 0, "");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->memo.size(), room);
    // One more memo byte would push the ciphertext past kMaxField, so make_output refuses it
    // rather than write a record that would not fit.
    EXPECT_EQ(make_output("zol1sender", keys.view_pk, 1, std::string(room + 1, 'm')).error_text(), "Memo too long.");
}

TEST(Notes, SharedSecretAgreesOnBothSides) {
    const BoxKeyPair a = box_keypair(), b = box_keypair();
    auto ab = shared_secret(a.sk, b.pk);
    auto ba = shared_secret(b.sk, a.pk);
    ASSERT_TRUE(ab && ba);
    // Both sides of the exchange derive the same secret, which is what lets the recipient rebuild
    // the sender's key.
    EXPECT_TRUE(*ab == *ba);
    // BLAKE2b-256 of the raw point followed by the domain text.
    auto point = x25519(a.sk, b.pk);
    Bytes in(point->begin(), point->end());
    for (char c : std::string_view("zol-shared")) in.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(hex(ab->span()), hex(blake2b_256(in)));
    // The stealth tag is BLAKE2b-128 of the shared secret followed by the text "tag".
    Bytes tag_in(ab->begin(), ab->end());
    for (char c : std::string_view("tag")) tag_in.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(make_stealth_tag(*ab), blake2b_128(tag_in));
}

TEST(Notes, NoteIdAndNullifierDependencies) {
    const WalletKeys keys = random_keys(0);
    auto made = make_output("zol1sender", keys.view_pk, 5, "id");
    ASSERT_TRUE(made.ok());
    const TxOutput& out = *made;
    const Hash32 id = compute_note_id(out);

    std::vector<TxOutput> variants;
    // Every single-byte change in tag (16), ephemeral key (32), auth key (32) and ciphertext gets
    // a variant, plus one with an extra trailing zero, so both content and length enter the note
    // id.
    for (std::size_t i = 0; i < 16; ++i) (variants.emplace_back(out)).stealth_tag[i] ^= 1;
    for (std::size_t i = 0; i < 32; ++i) (variants.emplace_back(out)).eph_pub[i] ^= 1;
    for (std::size_t i = 0; i < 32; ++i) (variants.emplace_back(out)).auth_pk[i] ^= 1;
    for (std::size_t i = 0; i < out.ciphertext.size(); ++i) (variants.emplace_back(out)).ciphertext[i] ^= 1;
    (variants.emplace_back(out)).ciphertext.push_back(0);
    for (std::size_t i = 0; i < variants.size(); ++i) ASSERT_NE(compute_note_id(variants[i]), id) << i;

    const Hash32 nf = compute_nullifier(id, out.auth_pk);
    // The nullifier is BLAKE2b-256 of "nul", then the note id, then auth_pk.
    Bytes in = {'n', 'u', 'l'};
    in.insert(in.end(), id.begin(), id.end());
    in.insert(in.end(), out.auth_pk.begin(), out.auth_pk.end());
    EXPECT_EQ(nf, blake2b_256(in));
    Hash32 other_id = id;
    other_id[31] ^= 1;
    PublicKey other_pk = out.auth_pk;
    other_pk[0] ^= 1;
    EXPECT_NE(compute_nullifier(other_id, out.auth_pk), nf);
    EXPECT_NE(compute_nullifier(id, other_pk), nf);
    // Nothing else enters: the same pair gives the same nullifier anywhere.
    EXPECT_EQ(compute_nullifier(Hash32(id), PublicKey(out.auth_pk)), nf);
}

TEST(Notes, SpendSignatures) {
    const WalletKeys keys = random_keys(0);
    auto made = make_output("zol1sender", keys.view_pk, 5, "");
    ASSERT_TRUE(made.ok());
    auto note = open_output(keys, *made, 0, "");
    ASSERT_TRUE(note.has_value());
    const Hash32 id = compute_note_id(*made);

    Transaction tx;
    tx.type = TX_TRANSFER;
    tx.timestamp = 1700000000;
    // The first input spends the real note with its matching nullifier. The second is all zeros,
    // so setting one byte to 1 below is a real change.
    tx.inputs.push_back({{}, id, compute_nullifier(id, made->auth_pk)});
    tx.inputs.push_back({{}, Hash32{}, Hash32{}});
    tx.outputs.push_back(*made);
    const Bytes body = encode_tx_body(tx);
    // sign_spend binds the body to the note id, and verify_spend checks it against the output's
    // auth_pk.
    const Signature sig = sign_spend(body, id, note->auth_sk);
    ASSERT_TRUE(verify_spend(sig, body, id, made->auth_pk));

    // Any change to the body, in an input or an output, breaks it.
    std::vector<Transaction> changed(4, tx);
    changed[0].inputs[1].note_id[0] = 1;
    changed[1].inputs[0].nullifier[31] ^= 1;
    changed[2].outputs[0].ciphertext.back() ^= 1;
    // The timestamp is part of the signed body too.
    changed[3].timestamp += 1;
    for (std::size_t i = 0; i < changed.size(); ++i)
        EXPECT_FALSE(verify_spend(sig, encode_tx_body(changed[i]), id, made->auth_pk)) << "body change " << i;
    // The signatures themselves are outside the body.
    Transaction signed_tx = tx;
    signed_tx.inputs[0].signature = sig;
    // Attaching the signature to its input leaves encode_tx_body unchanged; otherwise a signature
    // could never verify once stored.
    EXPECT_TRUE(verify_spend(sig, encode_tx_body(signed_tx), id, made->auth_pk));

    Hash32 other_id = id;
    other_id[0] ^= 1;
    EXPECT_FALSE(verify_spend(sig, body, other_id, made->auth_pk));
    EXPECT_FALSE(verify_spend(sig, body, id, sign_keypair().pk));
    // A signature over the body alone does not count as a spend of the note.
    EXPECT_FALSE(verify_spend(sign_detached(body, note->auth_sk), body, id, made->auth_pk));

    // Setting high bits in the last signature byte, or flipping the first byte, makes verify_spend
    // refuse the signature.
    for (uint8_t top : {0x20, 0x40, 0x80, 0xE0}) {
        Signature s = sig;
        s[63] |= top;
        EXPECT_FALSE(verify_spend(s, body, id, made->auth_pk)) << int(top);
    }
    Signature s = sig;
    s[0] ^= 1;
    EXPECT_FALSE(verify_spend(s, body, id, made->auth_pk));
}
