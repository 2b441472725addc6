// Payment request texts: the parser's table of cases, the writer, and
// round trips through both.
#include <gtest/gtest.h>

#include "keys.h"
#include "request.h"
#include "test_util.h"

namespace zol {
namespace {

// Fills the key with a fixed byte pattern, so kAddr is the same address on every run and every
// case below can be built from it.
PublicKey test_key() {
    PublicKey pk{};
    for (std::size_t i = 0; i < pk.size(); ++i) pk[i] = static_cast<uint8_t>(i * 5 + 3);
    return pk;
}

// Every case that reads expects exactly this text back as the address, so inputs that change its
// case or add white space show that the parser normalises to it.
const std::string kAddr = encode_address(test_key());

// Goes through unsigned char because std::toupper on a negative char value is undefined; used to
// check that addresses and the scheme are read whatever their case.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Builds long inputs so the length limits are hit exactly, e.g. repeat("x", 281) is 281 bytes, one
// past the memo limit.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Amounts count units of 0.00001, five decimals: "1.5" is 1.5 × 100000 = 150000 units, and
// INT64_MAX = 9223372036854775807 units is written "92233720368547.75807". Anything but digits
// with at most one dot and a digit on each side, or a value of zero, gives no value.
TEST(RequestAmount, DotDecimalWithUpToFiveDecimals) {
    struct Case {
        const char* text;
        std::optional<int64_t> units;
    } cases[] = {
        {"1", 100000},
        {"1.5", 150000},
        {"0.1", 10000},
        {"0.12", 12000},
        {"0.123", 12300},
        {"0.1234", 12340},
        {"0.00001", 1},
        {"007.50000", 750000},
        {"92233720368547.75807", INT64_MAX},
        {"92233720368547.75808", std::nullopt},  // one unit past the signed 64-bit range
        {"0.123456", std::nullopt},              // six decimals
        {"0", std::nullopt},                     // a request for nothing
        {"0.00000", std::nullopt},
        {"1,5", std::nullopt},  // the wallet's own comma is not the request's mark
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1e3", std::nullopt},
        {"1.5 ZOL", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    // SCOPED_TRACE labels a failure with the case's text, since the loop otherwise shows only the
    // failing values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_request_amount(c.text), c.units);
    }
}

TEST(RequestAmount, WriterDropsTrailingZerosAndReadsBack) {
    struct Case {
        int64_t units;
        const char* text;
    } cases[] = {
        {100000, "1"}, {150000, "1.5"}, {1, "0.00001"}, {12340, "0.1234"}, {123456789, "1234.56789"},
        {INT64_MAX, "92233720368547.75807"},
    };
    // Each case checks both directions, units to text and that text back to the same units, so the
    // writer never produces a form the parser refuses.
    for (const Case& c : cases) {
        EXPECT_EQ(request_amount_text(c.units), c.text);
        EXPECT_EQ(parse_request_amount(c.text), c.units);
    }
}

// Only letters, digits and -._~ pass through; every other byte, including each byte of a
// multi-byte UTF-8 character, becomes %XX in capital hex. Decoding refuses a % not followed by two
// hex digits.
TEST(PercentEncoding, ReservedAndUtf8BytesEscapedUnreservedKept) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("a b&c=d?e#f%g+h/i"), "a%20b%26c%3Dd%3Fe%23f%25g%2Bh%2Fi");
    EXPECT_EQ(percent_encode("Leiter f\xC3\xBCr 1,5 \xE2\x82\xAC"), "Leiter%20f%C3%BCr%201%2C5%20%E2%82%AC");
    EXPECT_EQ(percent_decode("%c3%BC+x"), "\xC3\xBC+x");  // hex in either case; "+" is a plus sign
    EXPECT_EQ(percent_decode("100%"), std::nullopt);
    EXPECT_EQ(percent_decode("%4"), std::nullopt);
    EXPECT_EQ(percent_decode("%zz"), std::nullopt);
}

// Each case either reads, giving kAddr with the listed amount and memo, or fails with exactly the
// listed message. Parameter names match whatever their case, unknown parameters and empty pieces
// between & are skipped, and a repeated amount or memo is refused.
TEST(ParseRequest, Table) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<int64_t> amount;
        std::string memo;
        std::string error;  // empty: the request reads
    } cases[] = {
        {"bare address", kAddr, std::nullopt, "", ""},
        {"bare address, upper case, white space", "  " + upper(kAddr) + "\n", std::nullopt, "", ""},
        {"scheme only", "zol:" + kAddr, std::nullopt, "", ""},
        {"scheme in capitals", "ZOL:" + upper(kAddr) + "?AMOUNT=2", 200000, "", ""},
        {"amount", "zol:" + kAddr + "?amount=1.5", 150000, "", ""},
        {"memo", "zol:" + kAddr + "?memo=ladder", std::nullopt, "ladder", ""},
        {"both, memo first", "zol:" + kAddr + "?memo=tea&amount=0.5", 50000, "tea", ""},
        {"empty memo", "zol:" + kAddr + "?memo=", std::nullopt, "", ""},
        {"no parameters after ?", "zol:" + kAddr + "?", std::nullopt, "", ""},
        {"unknown parameters ignored", "zol:" + kAddr + "?label=Anna&amount=3&x&req-y=1&&", 300000, "", ""},
        {"memo with UTF-8 and reserved characters", "zol:" + kAddr + "?memo=f%C3%BCr%20%26%3D%3F%23%25+1",
         std::nullopt, "f\xC3\xBCr &=?#%+1", ""},
        {"bad address", "zol:zol1abc?amount=1", std::nullopt, "", "Invalid ZOL address."},
        {"no address", "zol:?amount=1", std::nullopt, "", "Invalid ZOL address."},
        {"query without scheme", kAddr + "?amount=1", std::nullopt, "", "Invalid ZOL address."},
        {"web address", "https://example.org/?to=" + kAddr, std::nullopt, "", "Invalid ZOL address."},
        {"bad amount", "zol:" + kAddr + "?amount=1,5", std::nullopt, "", "Request amount not understood."},
        {"amount without value", "zol:" + kAddr + "?amount", std::nullopt, "", "Request amount not understood."},
        {"empty amount", "zol:" + kAddr + "?amount=", std::nullopt, "", "Request amount not understood."},
        {"six decimals", "zol:" + kAddr + "?amount=0.000001", std::nullopt, "", "Request amount not understood."},
        {"zero amount", "zol:" + kAddr + "?amount=0", std::nullopt, "", "Request amount not understood."},
        {"amount twice", "zol:" + kAddr + "?amount=1&amount=1", std::nullopt, "", "Request amount given twice."},
        {"memo twice", "zol:" + kAddr + "?memo=a&memo=b", std::nullopt, "", "Request memo given twice."},
        {"broken escape", "zol:" + kAddr + "?memo=50%", std::nullopt, "", "Request memo not readable."},
        {"escape of no UTF-8", "zol:" + kAddr + "?memo=%C3", std::nullopt, "", "Request memo not readable."},
        {"escaped NUL", "zol:" + kAddr + "?memo=a%00b", std::nullopt, "", "Request memo not readable."},
        {"memo of 280 characters", "zol:" + kAddr + "?memo=" + repeat("%C3%BC", 280), std::nullopt,
         repeat("\xC3\xBC", 280), ""},
        {"memo of 281 characters", "zol:" + kAddr + "?memo=" + repeat("x", 281), std::nullopt, "",
         "Request memo too long."},
        {"too long to be a request", "zol:" + kAddr + "?x=" + std::string(kMaxRequestBytes, 'a'), std::nullopt, "",
         "Payment request too long."},
    };
    // The memo limit counts characters, not bytes: 280 two-byte characters (560 bytes, 1680 once
    // escaped) read, while 281 one-byte characters are refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<PaymentRequest> r = parse_payment_request(c.text);
        // A non-empty expected error means failure is the only right outcome; continue skips the
        // field checks, which have nothing to read from a failed result.
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error_text(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error_text();
        EXPECT_EQ(r->address, kAddr);
        EXPECT_EQ(r->amount, c.amount);
        EXPECT_EQ(r->memo, c.memo);
    }
}

// A parameter is written only when set: an empty memo and an absent amount are both left out, and
// amount comes before memo whatever order they were set in.
TEST(RequestUri, WriterForms) {
    PaymentRequest r;
    r.address = kAddr;
    EXPECT_EQ(payment_request_uri(r), "zol:" + kAddr);
    r.memo = "tea & cake";
    EXPECT_EQ(payment_request_uri(r), "zol:" + kAddr + "?memo=tea%20%26%20cake");
    r.amount = 150000;
    EXPECT_EQ(payment_request_uri(r), "zol:" + kAddr + "?amount=1.5&memo=tea%20%26%20cake");
    r.memo.clear();
    EXPECT_EQ(payment_request_uri(r), "zol:" + kAddr + "?amount=1.5");
}

// Every pair of amount and memo must survive writing and reading unchanged and stay within
// kMaxRequestBytes. The longest memo, 280 four-byte characters, is 1120 bytes and 3360 once every
// byte is escaped, so the limit must leave room for that plus the address and the amount.
TEST(RequestUri, RoundTripsAmountsAndMemos) {
    const std::optional<int64_t> amounts[] = {std::nullopt, 1, 10, 100000, 150000, 123456789, INT64_MAX};
    const std::string memos[] = {
        "",
        "ladder",
        "Leiter f\xC3\xBCr Anna, 1,5 h",  // comma, non-ASCII
        "?&=#%+/ \"quoted\" 'single'",     // every character with a meaning in a URI
        "\xF0\x9F\xAA\x9C \xE6\x97\xB6\xE9\x97\xB4",  // four- and three-byte characters
        "line one\nline two",
        repeat("\xF0\x9F\x95\x90", 280),  // the longest memo, of the longest characters
    };
    for (const auto& amount : amounts) {
        for (const std::string& memo : memos) {
            PaymentRequest r{kAddr, amount, memo};
            const std::string uri = payment_request_uri(r);
            SCOPED_TRACE(uri);
            EXPECT_LE(uri.size(), kMaxRequestBytes);
            Result<PaymentRequest> back = parse_payment_request(uri);
            ASSERT_TRUE(back) << back.error_text();
            EXPECT_EQ(back->address, kAddr);
            EXPECT_EQ(back->amount, amount);
            EXPECT_EQ(back->memo, memo);
        }
    }
}

// make_payment_request takes the wallet's own amount text, where "." groups thousands and ","
// marks decimals: "1.234,5 ZOL" is 1234.5, so 123450000 units. It also trims the memo and
// normalises the address, and its messages differ from the parser's.
TEST(MakeRequest, ReadsTheWalletsAmountTextAndChecksTheMemo) {
    Result<PaymentRequest> r = make_payment_request(upper(kAddr), "1.234,5 ZOL", "  ladder \n");
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(r->address, kAddr);  // normalised
    EXPECT_EQ(r->amount, 123450000);
    EXPECT_EQ(r->memo, "ladder");

    // An amount of white space alone counts as no amount, and with an empty memo has_details() is
    // false.
    Result<PaymentRequest> bare = make_payment_request(kAddr, " ", "");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->has_details());

    struct Case {
        const char* what;
        std::string address, amount, memo, error;
    } cases[] = {
        {"bad address", "zol1nope", "", "", "Invalid ZOL address."},
        {"bad amount", kAddr, "1,2,3", "", "Amount not understood."},
        {"zero", kAddr, "0", "", "Amount not understood."},
        {"memo of 281", kAddr, "", std::string(281, 'm'), "Memo too long."},
        {"memo not UTF-8", kAddr, "", "caf\xE9", "Memo is not valid UTF-8."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<PaymentRequest> bad = make_payment_request(c.address, c.amount, c.memo);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error_text(), c.error);
    }
    // 280 one-byte characters is the longest memo allowed; the case with one more is refused
    // above.
    EXPECT_TRUE(make_payment_request(kAddr, "", std::string(280, 'm')));
}

}  // namespace
}  // namespace zol
