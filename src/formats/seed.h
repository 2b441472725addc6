// Seed phrases: 16 random bytes written as thirteen Latin words and back.
// Layout: the 128 entropy bits followed by the first 15 bits of
// SHA-256(entropy), most significant bit first, cut into 13 groups of 11
// bits, each group an index into the built-in 2,048-word list.
// The phrase text, the only input of key derivation, is the thirteen
// lower-case words joined by single spaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.h"

namespace zol {

using Words = std::vector<SecretString>;

// The built-in word list, 2,048 lower-case ASCII words in ascending order.
const std::vector<std::string_view>& wordlist();

// The 13 words of 16 entropy bytes; "entropy must be 16 bytes" otherwise.
Result<Words> entropy_to_words(ByteView entropy);

// Thirteen words from 16 fresh random bytes.
Words generate_phrase();

// The 13 lower-case words of a typed or stored phrase, or nothing when the
// word count, a word or the checksum is wrong. Pieces are separated by runs
// of Unicode white space and lower-cased with the full Unicode mapping.
std::optional<Words> parse_phrase(std::string_view text);

// The phrase text: words joined by single spaces.
SecretString join_phrase(const Words& words);

// The index of an exact lower-case list word, or nothing.
std::optional<uint16_t> word_index(std::string_view word);

// The 16 entropy bytes of 13 exact list words, or nothing when the count, a
// word or the checksum is wrong. parse_phrase is this after normalising.
std::optional<Secret<16>> words_to_entropy(const Words& words);

}  // namespace zol
