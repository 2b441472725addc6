#include "notes.h"

#include <sodium.h>

#include <limits>

#include "canonical.h"
#include "text.h"

namespace zol {

namespace {

constexpr std::string_view kSharedDomain = "zol-shared";
constexpr std::string_view kTagDomain = "tag";
constexpr std::string_view kOutputAd = "zol-out-v1";
constexpr std::string_view kNullifierDomain = "nul";
constexpr std::size_t kNonceSize = 24;
constexpr std::size_t kAeadTagSize = 16;

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 64-byte key of 128 hex digits (either case), decoded straight into
// wiping storage so that no plain copy of it is left behind.
std::optional<Secret<64>> decode_auth_sk(std::string_view hex) {
    if (hex.size() != 128) return std::nullopt;
    Secret<64> sk;
    for (std::size_t i = 0; i < 64; ++i) {
        const int hi = hex_digit(static_cast<unsigned char>(hex[2 * i]));
        const int lo = hex_digit(static_cast<unsigned char>(hex[2 * i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        sk[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return sk;
}

// Reads the members of a decrypted output plaintext as the parser walks
// it, without building a document: only the top-level members "amount",
// "auth_sk", "memo" and "from" are looked at, and for a repeated key the
// last one counts, as in a parsed object. The parser's buffer that held
// the auth_sk digits is wiped as soon as they are decoded.
class PlaintextReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<int64_t> amount;
    std::optional<Secret<64>> auth_sk;
    std::string memo;
    std::string from;

    bool null() override { return other(); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t v) override {
        if (member_ != Member::amount) return other();
        amount = v;
        member_ = Member::none;
        return true;
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (member_ != Member::amount) return other();
        // Positive numbers arrive unsigned; above the signed range they are
        // not an amount.
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            amount = static_cast<int64_t>(v);
        else
            amount.reset();
        member_ = Member::none;
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t& v) override {
        switch (member_) {
            case Member::auth_sk:
                auth_sk = decode_auth_sk(v);
                sodium_memzero(v.data(), v.size());
                break;
            case Member::memo: memo = v; break;
            case Member::from: from = v; break;
            case Member::amount: amount.reset(); break;
            case Member::none: break;
        }
        member_ = Member::none;
        return true;
    }
    bool binary(binary_t&) override { return other(); }
    bool start_object(std::size_t) override {
        other();
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        other();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        member_ = Member::none;
        if (depth_ != 1) return true;
        if (k == "amount")
            member_ = Member::amount;
        else if (k == "auth_sk")
            member_ = Member::auth_sk;
        else if (k == "memo")
            member_ = Member::memo;
        else if (k == "from")
            member_ = Member::from;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Member { none, amount, auth_sk, memo, from };

    // A value of the wrong kind replaces any earlier good value of the same
    // member, as it would in the parsed object.
    bool other() {
        switch (member_) {
            case Member::amount: amount.reset(); break;
            case Member::auth_sk: auth_sk.reset(); break;
            case Member::memo: memo.clear(); break;
            case Member::from: from.clear(); break;
            case Member::none: break;
        }
        member_ = Member::none;
        return true;
    }

    Member member_ = Member::none;
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<Secret<32>> shared_secret(const Secret<32>& sk, const PublicKey& pk) {
    auto point = x25519(sk, pk);
    if (!point) return std::nullopt;
    Secret<32 + kSharedDomain.size()> input;
    std::copy(point->begin(), point->end(), input.data());
    std::copy(kSharedDomain.begin(), kSharedDomain.end(), input.data() + 32);
    // Hashed straight into the wiping holder, so no plain copy of the key
    // is returned through a temporary.
    Secret<32> shared;
    if (crypto_generichash(shared.data(), shared.size(), input.data(), input.size(), nullptr, 0) != 0)
        fatal("blake2b");
    return shared;
}

Tag16 make_stealth_tag(const Secret<32>& shared) {
    Secret<32 + kTagDomain.size()> input;
    std::copy(shared.begin(), shared.end(), input.data());
    std::copy(kTagDomain.begin(), kTagDomain.end(), input.data() + 32);
    return blake2b_128(input.span());
}

Result<TxOutput> make_output(std::string_view from, const PublicKey& view_pk, int64_t amount, std::string_view memo) {
    // The recipient's JSON reader refuses invalid UTF-8, so such an output
    // could never be opened and its coins would be lost.
    if (!is_valid_utf8(memo)) return fail("Memo is not valid UTF-8.");
    if (!is_valid_utf8(from)) return fail("Sender text is not valid UTF-8.");

    const BoxKeyPair eph = box_keypair();
    auto shared = shared_secret(eph.sk, view_pk);
    if (!shared) return fail("Invalid recipient key.");
    const SignKeyPair auth = sign_keypair();

    nlohmann::json plain = {
        {"amount", amount}, {"auth_sk", ""}, {"from", std::string(from)}, {"memo", std::string(memo)}, {"v", 1}};
    std::string& sk_hex = plain["auth_sk"].get_ref<std::string&>();
    sk_hex = hex_encode(auth.sk.span());  // moved in: no other copy of the digits exists
    const SecretString text = canonical_json_secret(plain);
    sodium_memzero(sk_hex.data(), sk_hex.size());

    if (kNonceSize + text.size() + kAeadTagSize > kMaxField) return fail("Memo too long.");

    const Nonce24 nonce = random_array<kNonceSize>();
    const Bytes sealed = aead_seal(text.bytes(), as_bytes(kOutputAd), nonce, *shared);

    TxOutput out;
    out.stealth_tag = make_stealth_tag(*shared);
    out.eph_pub = eph.pk;
    out.auth_pk = auth.pk;
    out.ciphertext.reserve(nonce.size() + sealed.size());
    out.ciphertext.insert(out.ciphertext.end(), nonce.begin(), nonce.end());
    out.ciphertext.insert(out.ciphertext.end(), sealed.begin(), sealed.end());
    return out;
}

std::optional<Note> open_output(const WalletKeys& keys, const TxOutput& out, uint64_t height, std::string_view txid) {
    auto shared = shared_secret(keys.view_sk, out.eph_pub);
    if (!shared) return std::nullopt;
    // The cheap test: almost every output a wallet sees is someone else's
    // and ends here, before any decryption.
    const Tag16 tag = make_stealth_tag(*shared);
    if (sodium_memcmp(tag.data(), out.stealth_tag.data(), tag.size()) != 0) return std::nullopt;

    if (out.ciphertext.size() <= kNonceSize) return std::nullopt;
    Nonce24 nonce;
    std::copy_n(out.ciphertext.begin(), kNonceSize, nonce.begin());
    const auto plain = aead_open(ByteView(out.ciphertext).subspan(kNonceSize), as_bytes(kOutputAd), nonce, *shared);
    if (!plain) return std::nullopt;

    PlaintextReader reader;
    try {
        if (!nlohmann::json::sax_parse(plain->begin(), plain->end(), &reader)) return std::nullopt;
    } catch (...) {
        // The plaintext is whatever its sender sealed; nothing it holds may
        // escape as an exception.
        return std::nullopt;
    }
    if (!reader.amount || !reader.auth_sk) return std::nullopt;

    Note note;
    note.note_id = hex_encode(compute_note_id(out));
    note.memo = std::move(reader.memo);
    note.from = std::move(reader.from);
    note.auth_pk = hex_encode(out.auth_pk);
    note.txid = std::string(txid);
    note.amount = *reader.amount;
    note.auth_sk = *reader.auth_sk;
    note.height = height;
    return note;
}

Hash32 compute_nullifier(const Hash32& note_id, const PublicKey& auth_pk) {
    Bytes input;
    input.reserve(kNullifierDomain.size() + 64);
    input.insert(input.end(), kNullifierDomain.begin(), kNullifierDomain.end());
    input.insert(input.end(), note_id.begin(), note_id.end());
    input.insert(input.end(), auth_pk.begin(), auth_pk.end());
    return blake2b_256(input);
}

namespace {
Bytes spend_message(ByteView body, const Hash32& note_id) {
    Bytes msg;
    msg.reserve(body.size() + note_id.size());
    msg.insert(msg.end(), body.begin(), body.end());
    msg.insert(msg.end(), note_id.begin(), note_id.end());
    return msg;
}
}  // namespace

Signature sign_spend(ByteView body, const Hash32& note_id, const Secret<64>& auth_sk) {
    return sign_detached(spend_message(body, note_id), auth_sk);
}

bool verify_spend(const Signature& sig, ByteView body, const Hash32& note_id, const PublicKey& auth_pk) {
    return verify_detached(sig, spend_message(body, note_id), auth_pk);
}

}  // namespace zol
