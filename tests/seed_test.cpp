#include "seed.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_util.h"
#include "text.h"

using namespace zol;
using zol::test::unhex;

namespace {

std::vector<std::string> plain(const Words& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.emplace_back(w.view());
    return out;
}

std::vector<std::string> split_spaces(std::string_view s) {
    std::vector<std::string> out;
    for (auto piece : split_ws(s)) out.emplace_back(piece);
    return out;
}

std::string join(const std::vector<std::string>& words, std::string_view sep = " ") {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? std::string(sep) : "") + words[i];
    return out;
}

// Phrases computed by code independent of this module (bit strings and
// another language's SHA-256).
struct Vector {
    const char* entropy;
    const char* phrase;
};
const Vector kVectors[] = {
    {"00000000000000000000000000000000",
     "aberat aberat aberat aberat aberat aberat aberat aberat aberat aberat aberat abire isque"},
    {"ffffffffffffffffffffffffffffffff",
     "vultu vultu vultu vultu vultu vultu vultu vultu vultu vultu vultu volsci petat"},
    {"000102030405060708090a0b0c0d0e0f",
     "aberat aetas longe aetas familiae aderat callidum capta aiebat gnato edicto caede trahere"},
    {"80000000000000000000000000000000",
     "litus aberat aberat aberat aberat aberat aberat aberat aberat aberat aberat abire saevitiam"},
    {"0123456789abcdeffedcba9876543210",
     "accipere ausos frequens aquam quorum veneris violenta notas novae pretium aliis campo anthr"},
};

const std::string kZeroPhrase = kVectors[0].phrase;
const std::string kSamplePhrase = kVectors[4].phrase;

}  // namespace

TEST(Wordlist, HasTheFixedShape) {
    const auto& list = wordlist();
    ASSERT_EQ(list.size(), 2048u);
    EXPECT_EQ(list[0], "aberat");
    EXPECT_EQ(list[1], "abest");
    EXPECT_EQ(list[1024], "litus");
    EXPECT_EQ(list[2047], "vultu");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto w = list[i];
        EXPECT_GE(w.size(), 5u) << i;
        EXPECT_LE(w.size(), 12u) << i;
        for (char c : w) {
            EXPECT_TRUE(c >= 'a' && c <= 'z') << i << " " << w;
        }
        // Strictly ascending: no duplicates, and the lookup may bisect.
        if (i > 0) {
            EXPECT_LT(list[i - 1], w) << i;
        }
        EXPECT_EQ(word_index(w), std::optional<uint16_t>(static_cast<uint16_t>(i))) << w;
    }
}

TEST(Wordlist, LookupIsExact) {
    for (const char* w : {"", "Aberat", "aberat ", " aberat", "aberatt", "aber", "zzzzz", "aaaaa"})
        EXPECT_FALSE(word_index(w).has_value()) << '"' << w << '"';
}

TEST(EntropyToWords, KnownVectors) {
    for (const auto& v : kVectors) {
        auto words = entropy_to_words(unhex(v.entropy));
        ASSERT_TRUE(words.ok()) << v.entropy;
        EXPECT_EQ(join(plain(*words)), v.phrase) << v.entropy;
        EXPECT_EQ(join_phrase(*words).view(), v.phrase);
    }
}

TEST(EntropyToWords, RejectsEveryOtherLength) {
    for (std::size_t n : {0, 1, 15, 17, 32}) {
        auto words = entropy_to_words(Bytes(n, 0x5a));
        ASSERT_FALSE(words.ok()) << n;
        EXPECT_EQ(words.error_text(), "entropy must be 16 bytes");
    }
}

TEST(ParsePhrase, RoundTripsRandomEntropy) {
    for (int i = 0; i < 3000; ++i) {
        Bytes entropy = random_bytes(16);
        auto words = entropy_to_words(entropy);
        ASSERT_TRUE(words.ok());
        ASSERT_EQ(words->size(), 13u);
        SecretString text = join_phrase(*words);
        auto parsed = parse_phrase(text.view());
        ASSERT_TRUE(parsed.has_value()) << text.view();
        EXPECT_EQ(plain(*parsed), plain(*words));
        auto back = words_to_entropy(*parsed);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(Bytes(back->begin(), back->end()), entropy);
    }
}

TEST(ParsePhrase, KnownVectorsGiveTheirEntropy) {
    for (const auto& v : kVectors) {
        auto words = parse_phrase(v.phrase);
        ASSERT_TRUE(words.has_value()) << v.phrase;
        auto entropy = words_to_entropy(*words);
        ASSERT_TRUE(entropy.has_value());
        EXPECT_EQ(zol::test::hex(entropy->span()), v.entropy);
    }
}

// Spacing and letter case never change which wallet a phrase denotes.
TEST(ParsePhrase, NormalisesSpacingAndCase) {
    const std::vector<std::string> words = split_spaces(kSamplePhrase);
    std::string upper = kSamplePhrase;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string mixed = kSamplePhrase;
    for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(mixed[i]));

    const std::string cases[] = {
        kSamplePhrase,
        upper,
        mixed,
        "  \t" + join(words, "   ") + "\n\n",
        join(words, "\r\n"),
        join(words, "\t \v\f"),
        join(words, "\u3000"),              // ideographic space
        join(words, "\u00a0"),              // no-break space
        join(words, " \u2028\u0085 "),      // line separator, next line
        "\u2003" + join(words, "\u202f") + "\u205f\u1680",
    };
    for (const auto& text : cases) {
        auto parsed = parse_phrase(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(plain(*parsed), words) << text;
        EXPECT_EQ(join_phrase(*parsed).view(), kSamplePhrase);
    }
}

TEST(ParsePhrase, RejectsMalformedText) {
    std::vector<std::string> words = split_spaces(kSamplePhrase);
    auto with = [&](std::size_t k, std::string w) {
        auto copy = words;
        copy[k] = std::move(w);
        return join(copy);
    };
    auto first = [&](std::size_t n) { return join({words.begin(), words.begin() + n}); };

    const std::string cases[] = {
        "",
        " \t\n",
        first(12),
        kSamplePhrase + " aberat",
        kSamplePhrase + " " + kSamplePhrase,
        kZeroPhrase.substr(0, kZeroPhrase.rfind(' ')),       // twelve list words
        "aberat " + kZeroPhrase,                             // fourteen list words
        with(0, "accipera"),                                 // not a list word
        with(3, "aqu\u00e1m"),                               // accented letter
        with(3, "\u0430quam"),                               // Cyrillic a
        with(5, "VENER\xffIS"),                              // invalid UTF-8
        with(6, "violenta\u200b"),                           // zero-width space is not white space
        with(1, "ausos-frequens"),
        join(words, ","),
        join(words, "\u200b"),
        // Full-width capitals lower-case to full-width letters, not ASCII.
        with(0, "\uff21\uff23\uff23\uff29\uff30\uff25\uff32\uff25"),
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_phrase(text).has_value()) << text;
}

// The last word carries checksum bits only, so for a valid phrase no other
// word may stand there; swapping two words moves entropy bits and must be
// caught by the checksum.
TEST(ParsePhrase, ChecksumCatchesChangedWords) {
    for (const auto& v : kVectors) {
        std::vector<std::string> words = split_spaces(v.phrase);
        int accepted = 0;
        for (auto w : wordlist()) {
            if (w == words[12]) continue;
            auto copy = words;
            copy[12] = std::string(w);
            if (parse_phrase(join(copy))) ++accepted;
        }
        EXPECT_EQ(accepted, 0) << v.phrase;
    }

    std::vector<std::string> words = split_spaces(kSamplePhrase);
    const std::pair<int, int> swaps[] = {{0, 1}, {2, 9}, {11, 12}, {0, 12}};
    for (auto [a, b] : swaps) {
        auto copy = words;
        std::swap(copy[a], copy[b]);
        EXPECT_FALSE(parse_phrase(join(copy)).has_value()) << a << "<->" << b;
    }
}

TEST(ParsePhrase, ManyRandomSwapsAreCaught) {
    // A swap survives only if the checksum happens to agree: about 1 in
    // 32,768. Over 2,000 swaps a handful at most may slip through.
    int accepted = 0;
    for (int i = 0; i < 2000; ++i) {
        auto words = plain(generate_phrase());
        auto pos = random_bytes(2);
        std::size_t a = pos[0] % 13, b = pos[1] % 13;
        if (words[a] == words[b]) continue;
        std::swap(words[a], words[b]);
        if (parse_phrase(join(words))) ++accepted;
    }
    EXPECT_LE(accepted, 2);
}

// Only two non-ASCII characters have lower-case forms made of ASCII letters:
// U+212A KELVIN SIGN ("k") and U+0130 (i followed by U+0307, which is not
// ASCII). A mapping that turned U+0130 into a bare "i" would accept a word
// the full mapping rejects.
TEST(ParsePhrase, FullLowerCaseMapping) {
    std::vector<std::string> words = split_spaces(kZeroPhrase);  // ... abire isque
    ASSERT_EQ(words[11], "abire");
    auto with = [&](std::size_t k, std::string w) {
        auto copy = words;
        copy[k] = std::move(w);
        return join(copy);
    };
    EXPECT_TRUE(parse_phrase(with(11, "ABIRE")).has_value());
    EXPECT_FALSE(parse_phrase(with(11, "AB\u0130RE")).has_value());
    EXPECT_FALSE(parse_phrase(with(12, "\u0130SQUE")).has_value());
    // No list word contains "k", so a KELVIN SIGN never completes a word.
    EXPECT_FALSE(parse_phrase(with(12, "is\u212aue")).has_value());
}

TEST(GeneratePhrase, GivesFreshValidPhrases) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        Words words = generate_phrase();
        ASSERT_EQ(words.size(), 13u);
        SecretString text = join_phrase(words);
        ASSERT_TRUE(parse_phrase(text.view()).has_value()) << text.view();
        seen.insert(std::string(text.view()));
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(WordsToEntropy, WantsExactLowerCaseListWords) {
    Words words;
    for (const auto& w : split_spaces(kSamplePhrase)) words.emplace_back(w);
    ASSERT_TRUE(words_to_entropy(words).has_value());
    Words upper = words;
    upper[0] = SecretString("ACCIPERE");
    EXPECT_FALSE(words_to_entropy(upper).has_value());
    Words short_list(words.begin(), words.begin() + 12);
    EXPECT_FALSE(words_to_entropy(short_list).has_value());
    EXPECT_FALSE(words_to_entropy({}).has_value());
}
