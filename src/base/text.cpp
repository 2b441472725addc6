/*
 * utf8_next decodes one code point from the front of a view, and validation, counting, trimming,
 * splitting and one_line all step through text with it. Validation and counting give up at the
 * first bad sequence, while the others pass over an invalid byte one at a time. ascii_lower works
 * byte by byte without decoding, unicode_lower delegates to the template in the header, and
 * time_text turns a count of seconds since 1970 into a UTC date and time.
 */
#include "text.h"

#include <cinttypes>
#include <cstdio>

namespace zol {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::optional<Utf8Char> utf8_next(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<uint8_t>(s[0]);
    if (b0 < 0x80) return Utf8Char{b0, 1};
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        // The lead byte's marker bits are masked off, and min is the smallest code point that
        // needs this many bytes; for C3 A9, cp starts at 0x03 and becomes (0x03 << 6) | 0x29 =
        // 0xE9.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() < len) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<uint8_t>(s[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and the
    // surrogate range, so every accepted sequence is the single shortest encoding of its code
    // point.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Utf8Char{cp, len};
}

bool is_valid_utf8(std::string_view s) { return utf8_length(s).has_value(); }

std::optional<std::size_t> utf8_length(std::string_view s) {
    std::size_t n = 0;
    while (!s.empty()) {
        auto c = utf8_next(s);
        if (!c) return std::nullopt;
        s.remove_prefix(c->len);
        ++n;
    }
    return n;
}

namespace {
// Length in bytes of the white-space character ending at s's back, or 0.
std::size_t trailing_space_len(std::string_view s) {
    // A suffix length counts only when the decoder consumes exactly those bytes; for a trailing C2
    // A0 the lone byte A0 is no lead byte, and the two-byte suffix decodes as U+00A0 with length
    // 2.
    for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
        auto c = utf8_next(s.substr(s.size() - len));
        if (c && c->len == len) return is_unicode_space(c->cp) ? len : 0;
    }
    return 0;
}
}  // namespace

std::string_view trim_ws(std::string_view s) {
    while (!s.empty()) {
        auto c = utf8_next(s);
        if (!c || !is_unicode_space(c->cp)) break;
        s.remove_prefix(c->len);
    }
    while (std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
    return s;
}

std::vector<std::string_view> split_ws(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        auto c = utf8_next(s.substr(i));
        if (c && is_unicode_space(c->cp)) {
            if (i > start) out.push_back(s.substr(start, i - start));
            i += c->len;
            start = i;
        } else {
            // An invalid byte is stepped over one at a time and stays inside the current piece, so
            // no input byte is dropped from the output.
            i += c ? c->len : 1;
        }
    }
    if (i > start) out.push_back(s.substr(start, i - start));
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string unicode_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_unicode_lower(s, out);
    return out;
}

std::string time_text(uint64_t seconds) {
    if (seconds == 0) return "\xE2\x80\x94";  // U+2014 EM DASH
    // Days to civil date (proleptic Gregorian), after H. Hinnant's
    // days_from_civil inverse; the whole range of uint64 seconds fits.
    const int64_t days = static_cast<int64_t>(seconds / 86400);
    const uint64_t rem = seconds % 86400;
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // For seconds = 86400: z = 719469, era = 4, doe = 135081, yoe = 369, doy = 307, mp = 10, day =
    // 2, month = 1 and year = 369 + 1600 + 1 = 1970, giving 1970-01-02 00:00:00.
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 " %02u:%02u:%02u", year, month, day,
                  static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
                  static_cast<unsigned>(rem % 60));
    return buf;
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = utf8_next(text);
        if (!c) {
            out.push_back(' ');
            text.remove_prefix(1);
            continue;
        }
        if (c->cp < 0x20 || (c->cp >= 0x7f && c->cp <= 0x9f) || c->cp == 0x2028 || c->cp == 0x2029) {
            out.push_back(' ');
        } else {
            out.append(text.substr(0, c->len));
        }
        text.remove_prefix(c->len);
    }
    return out;
}

}  // namespace zol
