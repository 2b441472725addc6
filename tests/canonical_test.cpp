/*
 * Tests the canonical JSON writer: which string bytes it escapes, how it writes scalars and
 * non-finite numbers, that floats read back to the identical double, that object keys sort by raw
 * bytes at every depth while arrays keep their order, and that the output does not depend on
 * insertion order. Each check that also runs canonical_json_secret expects its view() to hold
 * exactly the text canonical_json writes.
 */
#include "canonical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_util.h"

using namespace zol;
using nlohmann::json;

namespace {

// Wraps the raw bytes in a JSON string value, so each case compares only the quoted, escaped form
// of that one string.
std::string memo_text(std::string_view s) { return canonical_json(json(std::string(s))); }

}  // namespace

TEST(CanonicalJson, StringEscapes) {
    struct Case {
        std::string in;
        const char* want;
    };
    const Case cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00", 1), R"("\u0000")"},
        {"\x01", R"("\u0001")"},
        {"\x0b", R"("\u000b")"},
        {"\x1f", R"("\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"/", R"("/")"},
        {"\xC3\xA4", "\"\xC3\xA4\""},              // ä as its two raw bytes
        {"\xE2\x88\x92", "\"\xE2\x88\x92\""},      // U+2212
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 are copied as they stand instead of
        // stopping the writer.
        {"\xFF\xC3", "\"\xFF\xC3\""},
        {"say \"hi\"\\\tnow\n", R"("say \"hi\"\\\tnow\n")"},
    };
    // On a mismatch the hex dump of the input shows which bytes were involved.
    for (const Case& c : cases) EXPECT_EQ(memo_text(c.in), c.want) << test::hex(as_bytes(c.in));
}

TEST(CanonicalJson, Scalars) {
    EXPECT_EQ(canonical_json(json(nullptr)), "null");
    EXPECT_EQ(canonical_json(json(true)), "true");
    EXPECT_EQ(canonical_json(json(false)), "false");
    EXPECT_EQ(canonical_json(json(0)), "0");
    EXPECT_EQ(canonical_json(json(-5)), "-5");
    EXPECT_EQ(canonical_json(json(int64_t{250000})), "250000");
    // The extremes of both integer types are written as full integers, not rounded through a
    // double.
    EXPECT_EQ(canonical_json(json(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(canonical_json(json(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(canonical_json(json(0.1)), "0.1");
    EXPECT_EQ(canonical_json(json(-1.5)), "-1.5");
    // NaN and infinity have no JSON form and are written as null.
    EXPECT_EQ(canonical_json(json(std::nan(""))), "null");
    EXPECT_EQ(canonical_json(json(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(canonical_json(json::array()), "[]");
    EXPECT_EQ(canonical_json(json::object()), "{}");
}

TEST(CanonicalJson, FloatsReadBackExactly) {
    // The values span repeating binary fractions and extreme exponents; parsing each text must
    // give back the identical double, so the writer has to emit enough digits.
    for (double d : {0.1, 1.0 / 3.0, 1e300, -2.5e-308, 123456.789}) {
        const std::string text = canonical_json(json(d));
        EXPECT_EQ(json::parse(text).get<double>(), d) << text;
    }
}

TEST(CanonicalJson, KeysSortByBytes) {
    json o;
    o["b"] = 1;
    o["aa"] = 2;
    o["a"] = 3;
    o["B"] = 4;
    o["\xC3\xA4"] = 5;  // a non-ASCII key sorts after every ASCII one
    o[""] = 6;
    // Keys compare as unsigned bytes: the empty key comes first, "B" (0x42) precedes "a" (0x61),
    // "a" precedes "aa" as its prefix, and the key starting with 0xC3 sorts last.
    EXPECT_EQ(canonical_json(o), "{\"\":6,\"B\":4,\"a\":3,\"aa\":2,\"b\":1,\"\xC3\xA4\":5}");
}

TEST(CanonicalJson, NestedObjectsInArraysSortedArraysKeepOrder) {
    json v = json::parse(R"({"z":[{"y":1,"x":[3,2,1]},{"b":{"d":null,"c":true}}],"a":[]})");
    // Objects inside arrays and inside other objects are sorted too, while the array [3,2,1] keeps
    // its order.
    EXPECT_EQ(canonical_json(v), R"({"a":[],"z":[{"x":[3,2,1],"y":1},{"b":{"c":true,"d":null}}]})");
    // canonical_value gives a value that compares equal to the input and writes to the same text.
    EXPECT_EQ(canonical_json(canonical_value(v)), canonical_json(v));
    EXPECT_EQ(canonical_value(v), v);
}

// The output plaintext, built in every insertion order of its members.
TEST(CanonicalJson, InsertionOrderDoesNotMatter) {
    const std::vector<std::pair<std::string, json>> members = {
        {"v", 1}, {"amount", 250000}, {"memo", "f\xC3\xBCr \"Brot\""}, {"from", "zol1abc"}, {"auth_sk", "00ff"}};
    const std::string want = R"({"amount":250000,"auth_sk":"00ff","from":"zol1abc","memo":"f)"
                             "\xC3\xBC"
                             R"(r \"Brot\"","v":1})";
    // Starting from the sorted order, next_permutation visits all 120 orders of the five members;
    // ASSERT stops at the first order that differs.
    std::vector<std::size_t> order = {0, 1, 2, 3, 4};
    do {
        json o = json::object();
        for (std::size_t i : order) o[members[i].first] = members[i].second;
        ASSERT_EQ(canonical_json(o), want);
        ASSERT_EQ(canonical_json_secret(o).view(), want);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(CanonicalJson, LongTextsGrowTheBuffer) {
    // A long memo must come out whole, in both the plain and the secret form.
    const std::string memo(5000, 'x');
    json o = {{"memo", memo}};
    EXPECT_EQ(canonical_json(o), "{\"memo\":\"" + memo + "\"}");
    EXPECT_EQ(canonical_json_secret(o).view(), canonical_json(o));
}
