// Small text helpers shared by the parsers of typed and scanned input:
// UTF-8 decoding, lower-casing, and the Unicode White_Space set
//   U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
//   U+2028, U+2029, U+202F, U+205F, U+3000.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

bool is_unicode_space(char32_t c);

// One code point decoded from the front of s: its value and its length in
// bytes. Nothing for an invalid, overlong or truncated sequence or a
// surrogate.
struct Utf8Char {
    char32_t cp;
    std::size_t len;
};
std::optional<Utf8Char> utf8_next(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Number of code points, or nothing when s is not valid UTF-8.
std::optional<std::size_t> utf8_length(std::string_view s);

// s without Unicode white space at either end. Invalid bytes are never
// white space and stop the trimming.
std::string_view trim_ws(std::string_view s);

// The pieces of s between runs of Unicode white space (no empty pieces).
std::vector<std::string_view> split_ws(std::string_view s);

// ASCII letters turned to lower case, every other byte unchanged.
std::string ascii_lower(std::string_view s);

// s with the full Unicode lower-case mapping applied as far as it can turn a
// character into ASCII: A-Z become a-z and U+212A KELVIN SIGN becomes "k".
// Every other character is left as it is: its lower-case form is not ASCII
// either (U+0130 becomes "i" + U+0307), so it fails any comparison with an
// ASCII word or alphabet whether mapped or not. Invalid UTF-8 is copied.
std::string unicode_lower(std::string_view s);

// Appends unicode_lower(s) to out. Out may be any string type, so that a
// caller holding a secret can lower-case it straight into wiped storage.
template <class Str>
void append_unicode_lower(std::string_view s, Str& out) {
    while (!s.empty()) {
        const auto c = utf8_next(s);
        if (!c) {  // an invalid byte: copied, it can never match anything
            out.push_back(s[0]);
            s.remove_prefix(1);
            continue;
        }
        if (c->cp >= 'A' && c->cp <= 'Z') {
            out.push_back(static_cast<char>(c->cp - 'A' + 'a'));
        } else if (c->cp == 0x212A) {  // KELVIN SIGN
            out.push_back('k');
        } else {
            out.append(s.data(), c->len);
        }
        s.remove_prefix(c->len);
    }
}

// "—" for 0, else the UTC time as "YYYY-MM-DD HH:MM:SS" (proleptic
// Gregorian, no leap seconds; years past 9999 get more digits).
std::string time_text(uint64_t seconds);

// Text from elsewhere (a sender's memo, a node's answer, a file) made safe
// to show on one line of a terminal: control characters (which could move
// the cursor or start escape sequences), line and paragraph separators and
// invalid bytes become spaces.
std::string one_line(std::string_view text);

}  // namespace zol
