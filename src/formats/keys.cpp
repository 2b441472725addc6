#include "keys.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "text.h"

namespace zol {

namespace {

constexpr std::string_view kPrefix = "zol1";
constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
constexpr std::size_t kPayloadBytes = 34;  // view_pk and a 2-byte checksum
constexpr std::size_t kEncodedChars = 55;  // ceil(34 * 8 / 5)
constexpr const char* kInvalidAddress = "Invalid ZOL address.";

std::array<uint8_t, 2> address_checksum(const PublicKey& view_pk) {
    std::array<uint8_t, 8 + 32> in;
    std::memcpy(in.data(), "ZOL-addr", 8);
    std::copy(view_pk.begin(), view_pk.end(), in.begin() + 8);
    const auto h = blake2b_128(in);
    return {h[0], h[1]};
}

// The 5-bit value of one address character after lower-casing. The letters
// left out of the alphabet because they look like digits are read as those
// digits, so that an address copied by hand still parses: "o" is zero, "i"
// and "l" are one. "u" resembles no digit and stays invalid.
std::optional<unsigned> char_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'h') return 10 + (c - 'a');
    switch (c) {
        case 'i':
        case 'l': return 1;
        case 'o': return 0;
        case 'j': return 18;
        case 'k': return 19;
        case 'm': return 20;
        case 'n': return 21;
        default: break;
    }
    if (c >= 'p' && c <= 't') return 22 + (c - 'p');
    if (c >= 'v' && c <= 'z') return 27 + (c - 'v');
    return std::nullopt;
}

// Lower-cased, with every space, hyphen and underscore deleted: the form in
// which an address is read and in which a found one is handed back.
std::string squeeze(std::string_view s) {
    std::string out = unicode_lower(s);
    std::erase_if(out, [](char c) { return c == ' ' || c == '-' || c == '_'; });
    return out;
}

}  // namespace

MasterSeed master_seed(std::string_view phrase_text) {
    constexpr std::string_view salt_text = "KAV-root-q7";
    static_assert(salt_text.size() <= 16);
    Salt16 salt{};  // the text, then zero bytes up to 16
    std::copy(salt_text.begin(), salt_text.end(), salt.begin());
    auto out = argon2id_hash(as_bytes(phrase_text), salt, MasterSeed::size());
    // Only memory exhaustion makes Argon2id fail here, and without the seed
    // there is no wallet to go on with.
    if (!out || out->size() != MasterSeed::size()) fatal("argon2id");
    return MasterSeed(std::span<const uint8_t, 64>(out->data(), 64));
}

WalletKeys derive_keys(const MasterSeed& master, uint64_t index) {
    Secret<32> view_seed(master.span().first<32>());
    if (index != 0) {
        // Index 0 takes the half unchanged (every wallet's primary address
        // depends on that); later indices hash it with their index.
        Secret<40> in;
        std::copy(master.begin(), master.begin() + 32, in.data());
        for (int i = 0; i < 8; ++i) in[32 + i] = static_cast<uint8_t>(index >> (8 * i));
        Hash32 h = blake2b_256(in.span());
        view_seed = Secret<32>(std::span<const uint8_t, 32>(h));
        sodium_memzero(h.data(), h.size());
    }
    BoxKeyPair kp = box_seed_keypair(view_seed.span());
    WalletKeys keys;
    keys.index = index;
    keys.view_pk = kp.pk;
    keys.view_sk = kp.sk;
    keys.address = encode_address(kp.pk);
    return keys;
}

std::string encode_address(const PublicKey& view_pk) {
    std::array<uint8_t, kPayloadBytes> payload;
    std::copy(view_pk.begin(), view_pk.end(), payload.begin());
    const auto check = address_checksum(view_pk);
    payload[32] = check[0];
    payload[33] = check[1];

    std::string out(kPrefix);
    out.reserve(kPrefix.size() + kEncodedChars);
    unsigned acc = 0;
    unsigned nbits = 0;
    for (uint8_t byte : payload) {
        acc = (acc << 8) | byte;
        nbits += 8;
        while (nbits >= 5) {
            nbits -= 5;
            out.push_back(kAlphabet[(acc >> nbits) & 31]);
        }
        acc &= (1u << nbits) - 1;
    }
    // The last 2 bits, followed by three zero bits.
    if (nbits > 0) out.push_back(kAlphabet[(acc << (5 - nbits)) & 31]);
    return out;
}

Result<PublicKey> parse_address(std::string_view text) {
    const std::string s = squeeze(trim_ws(text));
    if (s.size() <= kPrefix.size() || s.compare(0, kPrefix.size(), kPrefix) != 0) return fail(kInvalidAddress);

    std::array<uint8_t, kPayloadBytes> payload{};
    std::size_t nbytes = 0;
    unsigned acc = 0;
    unsigned nbits = 0;
    for (char c : std::string_view(s).substr(kPrefix.size())) {
        const auto v = char_value(c);
        if (!v) return fail(kInvalidAddress);
        acc = (acc << 5) | *v;
        nbits += 5;
        if (nbits >= 8) {
            nbits -= 8;
            // More than 34 bytes can only end in the length failure below.
            if (nbytes == kPayloadBytes) return fail(kInvalidAddress);
            payload[nbytes++] = static_cast<uint8_t>(acc >> nbits);
            acc &= (1u << nbits) - 1;
        }
    }
    // Bits left over must be zero, so that each key has one spelling.
    if (acc != 0 || nbytes != kPayloadBytes) return fail(kInvalidAddress);

    PublicKey view_pk;
    std::copy(payload.begin(), payload.begin() + 32, view_pk.begin());
    const auto check = address_checksum(view_pk);
    if (check[0] != payload[32] || check[1] != payload[33]) return fail(kInvalidAddress);
    return view_pk;
}

Result<std::string> find_address_in_text(std::string_view text) {
    const std::string_view t = trim_ws(text);
    if (parse_address(t)) return squeeze(t);

    // A payment link's scheme. Only these two spellings are stripped; any
    // other still reaches the run search below.
    for (std::string_view scheme : {std::string_view("zol:"), std::string_view("ZOL:")}) {
        if (t.size() >= scheme.size() && t.substr(0, scheme.size()) == scheme) {
            const std::string_view r = t.substr(scheme.size());
            if (parse_address(r)) return squeeze(trim_ws(r));
        }
    }

    // An address among other text: the first long enough run of ASCII
    // letters and digits that parses.
    auto is_alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t i = 0;
    while (i < t.size()) {
        if (!is_alnum(t[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < t.size() && is_alnum(t[end])) ++end;
        const std::string_view run = t.substr(i, end - i);
        if (run.size() > 8 && parse_address(run)) return ascii_lower(run);
        i = end;
    }
    return fail("Not a ZOL address.");
}

}  // namespace zol
