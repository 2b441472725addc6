/*
 * Builds and parses payment request texts: the scheme prefix, a normalised address, and an
 * optional query of amount and memo parameters. Amounts are integer units with five decimal
 * places. request_amount_text and parse_request_amount convert between units and the dotted text
 * used in the query, while make_payment_request reads the wallet's own amount format through
 * parse_amount. Memos are percent-encoded when a request text is built, and percent-decoded,
 * checked for UTF-8 and NUL, and limited in length when one is parsed.
 */
#include "request.h"

#include <limits>

#include "codec.h"
#include "keys.h"
#include "text.h"
#include "transfer.h"

namespace zol {

namespace {

// Units per whole coin, so 150000 units is 1.5.
constexpr int64_t kUnit = 100000;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a non-hex character; the caller rejects the escape when either digit is negative.
    return -1;
}

// The RFC 3986 unreserved set; percent_encode escapes every other byte, space and '/' included.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The normalised address of an address text.
Result<std::string> normalised_address(std::string_view text) {
    // Parsing and then re-encoding gives one spelling for every accepted form of the same address.
    Result<PublicKey> key = parse_address(text);
    if (!key) return key.error();
    return encode_address(*key);
}

// The memo of a request parameter value, or why it cannot be read.
Result<std::string> read_memo(std::string_view value) {
    std::optional<std::string> memo = percent_decode(value);
    // A bad escape such as "%4" or "%zz", invalid UTF-8 and an embedded NUL all give the same
    // message.
    if (!memo || !is_valid_utf8(*memo) || memo->find('\0') != std::string::npos) {
        return fail("Request memo not readable.");
    }
    return *memo;
}

}  // namespace

std::string request_amount_text(int64_t units) {
    // For example, 150000 gives "1" and a remainder of 50000, whose digits "50000" lose their
    // trailing zeros to give "1.5". A remainder of 0 prints no dot.
    std::string out = std::to_string(units / kUnit);
    int64_t frac = units % kUnit;
    if (frac > 0) {
        std::string digits(5, '0');
        // Digits are filled from the right so that leading zeros stay: 5 units gives "00005", so
        // "0.00005". Since frac > 0, at least one digit is nonzero and the trimming loop stops.
        for (std::size_t i = 5; i-- > 0; frac /= 10) digits[i] = static_cast<char>('0' + frac % 10);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    return out;
}

std::optional<int64_t> parse_request_amount(std::string_view text) {
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    // Without a dot the whole text is the integer part and the fraction is empty; "1.5" splits
    // into "1" and "5".
    const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // A dot needs decimals after it here; the amount must be more than zero.
    if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
    const std::optional<int64_t> units = decimal_units(whole, frac);
    if (!units || *units <= 0) return std::nullopt;
    return units;
}

std::string percent_encode(std::string_view bytes) {
    // Escapes use uppercase hex; percent_decode accepts either case.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High nibble first, then low: a space (0x20) becomes "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the '%', so a "%4" at the end of the text fails.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Any byte can come out here, NUL included; read_memo rejects the bytes a memo cannot
        // hold.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

bool has_request_scheme(std::string_view text) {
    const std::string_view t = trim_ws(text);
    // The match ignores case, so "ZOL:" and "zol:" both count, and leading whitespace is skipped.
    return t.size() >= 4 && ascii_lower(t.substr(0, 4)) == "zol:";
}

Result<PaymentRequest> parse_payment_request(std::string_view text) {
    // The limit applies to the raw text before trimming, so surrounding whitespace counts towards
    // it.
    if (text.size() > kMaxRequestBytes) return fail("Payment request too long.");
    std::string_view t = trim_ws(text);
    const bool scheme = has_request_scheme(t);
    if (scheme) t.remove_prefix(4);

    // Parameters come only after the scheme; without it the whole text
    // must be an address.
    const std::size_t question = scheme ? t.find('?') : std::string_view::npos;
    PaymentRequest request;
    // With no '?', substr(0, npos) passes the whole remainder, so a text without the scheme is
    // read as a plain address.
    Result<std::string> address = normalised_address(t.substr(0, question));
    if (!address) return address.error();
    request.address = std::move(*address);
    if (question == std::string_view::npos) return request;

    bool have_memo = false;
    std::string_view query = t.substr(question + 1);
    // Parameters are split on '&'. An empty parameter, from "&&" or "?&", has an empty name and is
    // ignored.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view param = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);

        const std::size_t eq = param.find('=');
        const std::string name = ascii_lower(param.substr(0, eq));
        const bool has_value = eq != std::string_view::npos;
        const std::string_view value = has_value ? param.substr(eq + 1) : std::string_view();
        if (name == "amount") {
            // A second amount fails even when it is valid, and "amount" with no '=' is not
            // understood.
            if (request.amount) return fail("Request amount given twice.");
            std::optional<int64_t> units = has_value ? parse_request_amount(value) : std::nullopt;
            if (!units) return fail("Request amount not understood.");
            request.amount = *units;
        } else if (name == "memo") {
            // The memo is decoded before the duplicate check, so an unreadable second memo reports
            // that it is unreadable. A bare "memo" gives an empty memo.
            Result<std::string> memo = read_memo(value);
            if (!memo) return memo.error();
            if (have_memo) return fail("Request memo given twice.");
            have_memo = true;
            request.memo = std::move(*memo);
        }
        // Any other parameter belongs to a later version of the request
        // and is left alone.
    }
    // Length is counted in UTF-8 characters once, after every parameter has been read.
    if (utf8_length(request.memo).value_or(0) > kMaxMemoChars) return fail("Request memo too long.");
    return request;
}

std::string payment_request_uri(const PaymentRequest& request) {
    // The address goes in as is and the amount text holds only digits and '.'; only the memo is
    // escaped.
    std::string out = "zol:" + request.address;
    // sep becomes '&' after the first parameter, so a request with only a memo gets "?memo=".
    char sep = '?';
    if (request.amount) {
        out += sep;
        out += "amount=" + request_amount_text(*request.amount);
        sep = '&';
    }
    if (!request.memo.empty()) {
        out += sep;
        out += "memo=" + percent_encode(request.memo);
    }
    return out;
}

Result<PaymentRequest> make_payment_request(std::string_view address, std::string_view amount_text,
                                            std::string_view memo) {
    PaymentRequest request;
    Result<std::string> normal = normalised_address(address);
    if (!normal) return normal.error();
    request.address = std::move(*normal);
    // A blank amount means none; any other text is read in the wallet's amount format, not the
    // query's dotted form.
    if (!trim_ws(amount_text).empty()) {
        std::optional<int64_t> units = parse_amount(amount_text);
        if (!units || *units <= 0) return fail("Amount not understood.");
        request.amount = *units;
    }
    const std::string_view note = trim_ws(memo);
    // The memo is trimmed before it is counted. Invalid UTF-8 and an embedded NUL both give the
    // same UTF-8 message.
    const std::optional<std::size_t> chars = utf8_length(note);
    if (!chars) return fail("Memo is not valid UTF-8.");
    if (*chars > kMaxMemoChars) return fail("Memo too long.");
    if (note.find('\0') != std::string_view::npos) return fail("Memo is not valid UTF-8.");
    request.memo = std::string(note);
    return request;
}

}  // namespace zol
