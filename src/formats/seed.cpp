/*
 * Converts 16 entropy bytes to thirteen list words and back through one buffer, PhraseBits, read
 * and written most significant bit first. entropy_to_words appends the checksum and reads 11 bits
 * per word. words_to_entropy writes each word's index back, then recomputes the checksum from the
 * first 16 bytes and compares. parse_phrase lower-cases and splits typed text before that check,
 * and join_phrase builds the text key derivation reads; every index lookup goes through
 * wordlist().
 */
#include "seed.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "text.h"

namespace zol {

namespace {

constexpr std::size_t kEntropyBytes = 16;
constexpr std::size_t kWords = 13;
constexpr std::size_t kBitsPerWord = 11;
constexpr std::size_t kChecksumBits = 15;

// The 143 phrase bits, most significant first: 16 entropy bytes, then the
// first two SHA-256 bytes of which the last bit is never read. Wiped on
// release because it spells out the whole secret.
struct PhraseBits {
    std::array<uint8_t, kEntropyBytes + 2> b{};
    ~PhraseBits() { sodium_memzero(b.data(), b.size()); }

    // Bit i is in byte i/8 at shift 7 - i%8: bit 10 is 0x20 of b[1].
    unsigned bit(std::size_t i) const { return (b[i / 8] >> (7 - i % 8)) & 1u; }
    void set_bit(std::size_t i, unsigned v) {
        const auto mask = static_cast<uint8_t>(0x80u >> (i % 8));
        b[i / 8] = static_cast<uint8_t>(v ? (b[i / 8] | mask) : (b[i / 8] & ~mask));
    }
};

// The first 15 bits of SHA-256(entropy) as the top 15 bits of a 16-bit value
// (the lowest bit cleared).
uint16_t checksum15(ByteView entropy) {
    Hash32 h = sha256(entropy);
    // Clearing the lowest bit matches the value words_to_entropy rebuilds, where bit 143 is never
    // set and stays zero.
    const auto c = static_cast<uint16_t>(((h[0] << 8) | h[1]) & 0xFFFE);
    sodium_memzero(h.data(), h.size());
    return c;
}

}  // namespace

std::optional<uint16_t> word_index(std::string_view word) {
    const auto& list = wordlist();
    // A binary search, so it relies on the list's ascending order; the position, below 2048, fits
    // in 11 bits.
    const auto it = std::lower_bound(list.begin(), list.end(), word);
    if (it == list.end() || *it != word) return std::nullopt;
    return static_cast<uint16_t>(it - list.begin());
}

Result<Words> entropy_to_words(ByteView entropy) {
    if (entropy.size() != kEntropyBytes) return fail("entropy must be 16 bytes");
    PhraseBits bits;
    std::copy(entropy.begin(), entropy.end(), bits.b.begin());
    const uint16_t check = checksum15(entropy);
    bits.b[16] = static_cast<uint8_t>(check >> 8);
    bits.b[17] = static_cast<uint8_t>(check & 0xFF);

    const auto& list = wordlist();
    Words words;
    words.reserve(kWords);
    for (std::size_t k = 0; k < kWords; ++k) {
        unsigned index = 0;
        // Word k takes bits 11k to 11k+10: word 11 mixes the last 7 entropy bits with the first 4
        // checksum bits, and word 12 holds the other 11.
        for (std::size_t j = 0; j < kBitsPerWord; ++j) index = (index << 1) | bits.bit(k * kBitsPerWord + j);
        words.emplace_back(list[index]);
    }
    return words;
}

Words generate_phrase() {
    Secret<kEntropyBytes> entropy;
    random_fill(entropy.span());
    auto words = entropy_to_words(entropy.span());
    // entropy_to_words fails only for a length other than 16 bytes.
    if (!words) fatal("entropy");
    return std::move(*words);
}

std::optional<Secret<16>> words_to_entropy(const Words& words) {
    if (words.size() != kWords) return std::nullopt;
    PhraseBits bits;
    for (std::size_t k = 0; k < kWords; ++k) {
        const auto index = word_index(words[k].view());
        if (!index) return std::nullopt;
        for (std::size_t j = 0; j < kBitsPerWord; ++j)
            bits.set_bit(k * kBitsPerWord + j, (*index >> (kBitsPerWord - 1 - j)) & 1u);
    }
    Secret<16> entropy(std::span<const uint8_t, 16>(bits.b.data(), 16));
    const uint16_t want = checksum15(entropy.span());
    // The lowest bit of b[17] is still zero from the value-initialised array, as in the cleared
    // bit of want.
    const auto got = static_cast<uint16_t>((bits.b[16] << 8) | bits.b[17]);
    static_assert(kEntropyBytes * 8 + kChecksumBits == kWords * kBitsPerWord);
    if (want != got) return std::nullopt;
    return entropy;
}

std::optional<Words> parse_phrase(std::string_view text) {
    Words words;
    words.reserve(kWords);
    for (std::string_view piece : split_ws(text)) {
        SecretString lower;
        lower.str().reserve(piece.size());
        append_unicode_lower(piece, lower.str());
        // A piece that lowers to nothing is skipped rather than counted.
        if (lower.empty()) continue;
        // Stop early: a flood of pieces cannot be a phrase.
        if (words.size() == kWords) return std::nullopt;
        words.push_back(std::move(lower));
    }
    // Only the check is wanted here; the lowered words are returned, not the entropy.
    if (!words_to_entropy(words)) return std::nullopt;
    return words;
}

SecretString join_phrase(const Words& words) {
    std::size_t total = 0;
    // One byte per word covers a separator with one to spare, so the appends fit the single
    // reservation: "aberat abest" reserves 13 for 12 characters.
    for (const auto& w : words) total += w.size() + 1;
    SecretString text;
    text.str().reserve(total);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text.str().push_back(' ');
        text.str().append(words[i].view());
    }
    return text;
}

}  // namespace zol
