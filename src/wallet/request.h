// Payment requests: a receive address with an optional amount and memo in
// one text that fits a QR code, so that the payer scans it and only has to
// press Send.
//
// Request text (a URI):
//   zol:<address>[?<param>[&<param>…]]
// with the parameters
//   amount=<digits>[.<1 to 5 digits>]   ZOL, a dot as decimal mark, > 0
//   memo=<percent-encoded UTF-8>        at most 280 characters once decoded
// Both are optional and may come in any order. The scheme is read in any
// letter case; parameter names too. A parameter this wallet does not know
// is ignored; a known one that cannot be read, or that is given twice,
// makes the whole request unreadable. A "+" in the memo is a plus sign,
// not a space (spaces are "%20"). A bare address, with or without "zol:",
// is a request without amount and memo.
//
// The writer puts the address in its normalised form, the amount without
// trailing zeros, the memo with every byte outside A-Z a-z 0-9 - . _ ~
// percent-encoded (upper-case hex), "amount" before "memo".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace zol {

// Longest request text read, in bytes: a 280-character memo of 4-byte
// characters percent-encodes to 3,360 bytes, and nothing longer can be a
// request this wallet writes.
inline constexpr std::size_t kMaxRequestBytes = 4096;

struct PaymentRequest {
    std::string address;            // normalised: lower case, 59 characters
    std::optional<int64_t> amount;  // units, positive
    std::string memo;               // empty: none

    // Whether it asks for more than the address.
    bool has_details() const { return amount.has_value() || !memo.empty(); }
};

// The request in a text (white space around it ignored). Fails, checked in
// this order, with "Payment request too long." (over kMaxRequestBytes),
// "Invalid ZOL address.", "Request amount not understood.", "Request
// amount given twice.", "Request memo not readable." (a bad escape, bytes
// that are not UTF-8, a NUL), "Request memo given twice.", "Request memo
// too long." (over 280 characters).
Result<PaymentRequest> parse_payment_request(std::string_view text);

// Whether the text (white space around it ignored) begins with the
// request scheme "zol:" in any letter case.
bool has_request_scheme(std::string_view text);

// The request text of a request (its address is taken as given).
std::string payment_request_uri(const PaymentRequest& request);

// A request for the address from what a user typed: an amount text in the
// wallet's own form ("1,5", "1.234,5 ZOL"; empty: none) and a memo
// (trimmed; empty: none). Fails with "Invalid ZOL address.", "Amount not
// understood." (also for zero), "Memo is not valid UTF-8.", "Memo too
// long.".
Result<PaymentRequest> make_payment_request(std::string_view address, std::string_view amount_text,
                                            std::string_view memo);

/*---- Pieces ----*/

// Units as the request writes them: "1.5", "0.00001", "12".
std::string request_amount_text(int64_t units);

// The units of a request amount; nothing unless it is digits, optionally a
// dot and 1 to 5 digits, positive and within a signed 64-bit count.
std::optional<int64_t> parse_request_amount(std::string_view text);

// Every byte outside A-Z a-z 0-9 - . _ ~ as "%XX".
std::string percent_encode(std::string_view bytes);

// The bytes of a percent-encoded text; nothing for a "%" not followed by
// two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace zol
