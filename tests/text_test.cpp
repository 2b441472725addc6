#include "text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "secret.h"

using namespace zol;

namespace {

// Every character of the Unicode White_Space set, as UTF-8.
const char* const kSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

}  // namespace

TEST(Utf8Next, DecodesValidAndRefusesMalformedSequences) {
    struct Case {
        std::string in;
        std::optional<char32_t> cp;  // nothing: refused
        std::size_t len = 0;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {std::string(1, '\0'), U'\0', 1},
        {"\x7f", 0x7F, 1},
        {"\xc2\x80", 0x80, 2},
        {"\xdf\xbf", 0x7FF, 2},
        {"\xe0\xa0\x80", 0x800, 3},
        {"\xed\x9f\xbf", 0xD7FF, 3},
        {"\xee\x80\x80", 0xE000, 3},
        {"\xef\xbf\xbf", 0xFFFF, 3},
        {"\xf0\x90\x80\x80", 0x10000, 4},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
        {"\xe2\x84\xaa" "x", 0x212A, 3},  // only the first character
        {"", std::nullopt},
        {"\x80", std::nullopt},                  // continuation byte first
        {"\xbf", std::nullopt},
        {"\xc0\x80", std::nullopt},              // overlong NUL
        {"\xc1\xbf", std::nullopt},              // overlong 0x7F
        {"\xe0\x9f\xbf", std::nullopt},          // overlong 0x7FF
        {"\xf0\x8f\xbf\xbf", std::nullopt},      // overlong 0xFFFF
        {"\xed\xa0\x80", std::nullopt},          // surrogate D800
        {"\xed\xbf\xbf", std::nullopt},          // surrogate DFFF
        {"\xf4\x90\x80\x80", std::nullopt},      // above U+10FFFF
        {"\xf5\x80\x80\x80", std::nullopt},
        {"\xf8\x88\x80\x80\x80", std::nullopt},  // five-byte form
        {"\xff", std::nullopt},
        {"\xc3", std::nullopt},                  // truncated
        {"\xe2\x84", std::nullopt},
        {"\xf0\x9f\x98", std::nullopt},
        {"\xc3" "a", std::nullopt},              // continuation missing
        {"\xe2\x84" "a", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = utf8_next(c.in);
        ASSERT_EQ(got.has_value(), c.cp.has_value()) << testing::PrintToString(c.in);
        if (!got) continue;
        EXPECT_EQ(static_cast<uint32_t>(got->cp), static_cast<uint32_t>(*c.cp)) << testing::PrintToString(c.in);
        EXPECT_EQ(got->len, c.len) << testing::PrintToString(c.in);
    }
    EXPECT_EQ(utf8_length("a\u00e4\u212a\U0001F331"), std::optional<std::size_t>(4));
    EXPECT_EQ(utf8_length("a\xc3"), std::nullopt);
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_FALSE(is_valid_utf8("ok\xed\xa0\x80"));
}

TEST(WhiteSpace, ExactlyTheUnicodeSet) {
    for (const char* sp : kSpaces) {
        const auto c = utf8_next(sp);
        ASSERT_TRUE(c.has_value());
        EXPECT_TRUE(is_unicode_space(c->cp)) << std::hex << static_cast<uint32_t>(c->cp);
    }
    // Neighbours of the set and look-alikes that are not white space.
    for (char32_t cp : {0x08u, 0x0Eu, 0x1Fu, 0x21u, 0x84u, 0x86u, 0x9Fu, 0xA1u, 0x180Eu, 0x1FFFu, 0x200Bu, 0x200Cu,
                        0x2027u, 0x202Au, 0x202Eu, 0x2060u, 0x205Eu, 0x2FFFu, 0x3001u, 0xFEFFu}) {
        EXPECT_FALSE(is_unicode_space(cp)) << std::hex << static_cast<uint32_t>(cp);
    }
}

TEST(TrimWs, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
    std::string all;
    for (const char* sp : kSpaces) all += sp;
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {all, ""},
        {all + "a b" + all, "a b"},
        {"\u3000x\u00a0", "x"},
        {"\u2003\u2029x y\t\u205f\u1680", "x y"},
        {"x\u200b", "x\u200b"},              // zero-width space stays
        {"\u00e4 ", "\u00e4"},
        {" \u212a", "\u212a"},
        // An invalid byte is no white space and stops the trimming there.
        {" \xff ", "\xff"},
        {"\x85 x", "\x85 x"},                // a lone continuation byte, not U+0085
        {"x\xa0", "x\xa0"},                  // half of U+00A0
        {"x\x80\x80", "x\x80\x80"},          // the tail of U+3000 without its lead
        {"x \xe3\x80", "x \xe3\x80"},        // U+3000 cut short
        {"x\xe3\x80\x80\xe3\x80\x80", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_ws(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(SplitWs, PiecesBetweenRunsOfWhiteSpace) {
    struct Case {
        std::string in;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\u3000 ", {}},
        {"one", {"one"}},
        {"  one  two\n\nthree ", {"one", "two", "three"}},
        {"a\u00a0b\u2028c\u0085d\u202fe", {"a", "b", "c", "d", "e"}},
        {"a\u200bb", {"a\u200bb"}},
        {"a,b", {"a,b"}},
        // Invalid bytes belong to the piece they stand in.
        {"\xff x\xc3 \xe3\x80", {"\xff", "x\xc3", "\xe3\x80"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (auto piece : split_ws(c.in)) got.emplace_back(piece);
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.in);
    }
}

TEST(UnicodeLower, MapsOnlyWhatCanBecomeAscii) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"ABERAT", "aberat"},
        {"MiXeD 09-_", "mixed 09-_"},
        {"\u212a", "k"},                     // KELVIN SIGN
        {"ZOL1\u212a\u212a", "zol1kk"},
        {"\u0130", "\u0130"},                // its full lower case is not ASCII
        {"\u00c4B", "\u00c4b"},              // stays non-ASCII whether mapped or not
        {"\uff21", "\uff21"},
        {"\u212b", "\u212b"},                // ANGSTROM SIGN lower-cases to a non-ASCII letter
        {"a\xff" "B\xe2\x84", "a\xff" "b\xe2\x84"},  // invalid bytes are kept
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode_lower(c.in), c.want) << c.in;
        // The appending form gives the same bytes into any string type.
        SecretString secret("pre:");
        append_unicode_lower(c.in, secret.str());
        EXPECT_EQ(secret.view(), std::string("pre:") + c.want) << c.in;
    }
    EXPECT_EQ(ascii_lower("\u212aA"), "\u212aa");
}
