#include "keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "seed.h"
#include "test_util.h"

using namespace zol;
using zol::test::hex;
using zol::test::unhex_array;

namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";

// Keys and addresses for the master seed 00 01 02 ... 3f, computed by code
// independent of this library (another language's SHA-512, BLAKE2b and
// X25519, and a bit-string base-32 writer).
struct KeyVector {
    uint64_t index;
    const char* view_pk;
    const char* address;
};
const KeyVector kKeyVectors[] = {
    {0, "4701d08488451f545a409fb58ae3e58581ca40ac3f7f114698cd71deac73ca01",
     "zol18w0x11488mfn8pj0kytrnrz5gp0wmg5c7xzh2hmrsnrxxb3ks80qkjg"},
    {1, "62ee74c5bfe1b4e76d0bde1a19e87b5f7186cb9a05dc2815ab4a84a5d8537b7d",
     "zol1cbq79hdzw6teev8bvrd1kt3vbxrrdjwt0qe2g5db9a2abp2kfdystb8"},
    {2, "7b5ab251598f8277a7bf7f1ae3ceb5405a20e8dc035c7571926f619bb1b8d909",
     "zol1fddb4mashy17f9xzfwde7knn81d21t6w0de7awcjdxgsqcdrv44ttt8"},
    {0x0102030405060708, "c9d3900e2465c1b09154146d1f8940bb383af20092198686ea467489f5653116",
     "zol1s79s03h4cq0v14am2hphz2a0qcw3nwg0j8crd1qa8st8kxb564b91g0"},
};

// An address with 0, 1 and k in it, for the alias and KELVIN SIGN cases.
const std::string kAddr = kKeyVectors[0].address;
const PublicKey kAddrPk = unhex_array<32>(kKeyVectors[0].view_pk);

MasterSeed counting_master() {
    MasterSeed m;
    for (std::size_t i = 0; i < 64; ++i) m[i] = static_cast<uint8_t>(i);
    return m;
}

MasterSeed random_master() {
    MasterSeed m;
    random_fill(m.span());
    return m;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string replace_all(std::string s, char from, std::string_view to) {
    std::string out;
    for (char c : s) {
        if (c == from) out += to;
        else out += c;
    }
    return out;
}

// s with sep inserted after every n characters.
std::string grouped(const std::string& s, std::size_t n, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i > 0 && i % n == 0) out += sep;
        out += s[i];
    }
    return out;
}

}  // namespace

/*---- Master seed ----*/

// The phrase of entropy 00 01 ... 0f and its master seed from an
// independent Argon2id (v1.3, t=2, m=65536 KiB, p=1, salt "KAV-root-q7" and
// five zero bytes).
TEST(MasterSeed, KnownAnswerAndPaddedSalt) {
    const std::string phrase = "aberat aetas longe aetas familiae aderat callidum capta aiebat gnato edicto caede trahere";
    const uint64_t before = argon2id_runs();
    MasterSeed m = master_seed(phrase);
    EXPECT_EQ(argon2id_runs() - before, 1u);
    EXPECT_EQ(hex(m.span()),
              "c6f95717c74a586b4fe05274a706cd218b384a81109f6b63c95fedc15b383c09"
              "9515b8303f74418c201aa4d6cb00e78c07ad40d0d2a3ed172ac47576725b5937");

    Salt16 padded{};
    std::memcpy(padded.data(), "KAV-root-q7", 11);
    auto same = argon2id_hash(as_bytes(phrase), padded, 64);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(hex(*same), hex(m.span()));

    // A salt padded with anything but zero bytes is a different wallet.
    Salt16 spaced;
    std::memcpy(spaced.data(), "KAV-root-q7     ", 16);
    auto other = argon2id_hash(as_bytes(phrase), spaced, 64);
    ASSERT_TRUE(other.ok());
    EXPECT_NE(hex(*other), hex(m.span()));
}

TEST(MasterSeed, HashesTheTextExactlyAsGiven) {
    // Normalising is the phrase parser's job; here one more space is
    // another seed.
    const std::string phrase = "aberat aetas longe aetas familiae aderat callidum capta aiebat gnato edicto caede  trahere";
    EXPECT_NE(hex(master_seed(phrase).span()),
              "c6f95717c74a586b4fe05274a706cd218b384a81109f6b63c95fedc15b383c09"
              "9515b8303f74418c201aa4d6cb00e78c07ad40d0d2a3ed172ac47576725b5937");
}

/*---- Key derivation ----*/

TEST(DeriveKeys, KnownVectors) {
    const MasterSeed m = counting_master();
    for (const auto& v : kKeyVectors) {
        WalletKeys k = derive_keys(m, v.index);
        EXPECT_EQ(k.index, v.index);
        EXPECT_EQ(hex(k.view_pk), v.view_pk) << v.index;
        EXPECT_EQ(k.address, v.address) << v.index;
    }
}

TEST(DeriveKeys, IndexZeroUsesTheHalfAndOthersHashIt) {
    const MasterSeed m = random_master();
    std::array<uint8_t, 32> half;
    std::copy(m.begin(), m.begin() + 32, half.begin());

    BoxKeyPair direct = box_seed_keypair(half);
    WalletKeys k0 = derive_keys(m, 0);
    EXPECT_EQ(hex(k0.view_pk), hex(direct.pk));
    EXPECT_TRUE(k0.view_sk == direct.sk);
    // The seed goes through SHA-512; it is never the secret key itself.
    EXPECT_NE(hex(k0.view_sk.span()), hex(half));

    std::array<uint8_t, 40> in{};
    std::copy(half.begin(), half.end(), in.begin());
    in[32] = 1;
    BoxKeyPair hashed = box_seed_keypair(blake2b_256(in));
    WalletKeys k1 = derive_keys(m, 1);
    EXPECT_EQ(hex(k1.view_pk), hex(hashed.pk));
    EXPECT_TRUE(k1.view_sk == hashed.sk);

    // Index 0 is not "hashed with 0".
    in[32] = 0;
    EXPECT_NE(hex(k0.view_pk), hex(box_seed_keypair(blake2b_256(in)).pk));
}

TEST(DeriveKeys, OnlyTheFirstHalfCounts) {
    MasterSeed a = random_master();
    MasterSeed b = a;
    for (std::size_t i = 32; i < 64; ++i) b[i] ^= 0xff;
    MasterSeed c = a;
    c[31] ^= 0x01;
    for (uint64_t index : {0ull, 1ull, 7ull}) {
        EXPECT_EQ(derive_keys(a, index).address, derive_keys(b, index).address) << index;
        EXPECT_NE(derive_keys(a, index).address, derive_keys(c, index).address) << index;
    }
}

TEST(DeriveKeys, IndicesGiveDistinctAddresses) {
    const MasterSeed m = random_master();
    std::vector<std::string> seen;
    for (uint64_t index : {0ull, 1ull, 2ull, 255ull, 256ull, 1ull << 32, ~0ull}) {
        WalletKeys k = derive_keys(m, index);
        for (const auto& s : seen) EXPECT_NE(s, k.address) << index;
        seen.push_back(k.address);
        EXPECT_EQ(derive_keys(m, index).address, k.address) << index;
    }
}

/*---- Address text ----*/

TEST(EncodeAddress, KnownKeys) {
    PublicKey zero{};
    PublicKey ones;
    ones.fill(0xff);
    EXPECT_EQ(encode_address(zero), "zol10000000000000000000000000000000000000000000000000000dfr");
    EXPECT_EQ(encode_address(ones), "zol1zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzvp0");
}

TEST(EncodeAddress, ShapeAndRoundTripForRandomKeys) {
    for (int i = 0; i < 2000; ++i) {
        const PublicKey pk = random_array<32>();
        const std::string a = encode_address(pk);
        ASSERT_EQ(a.size(), 59u);
        EXPECT_EQ(a.substr(0, 4), "zol1");
        EXPECT_NE(std::string_view("08gr").find(a.back()), std::string_view::npos) << a;
        EXPECT_EQ(a.find_first_not_of(kAlphabet, 4), std::string::npos) << a;
        auto back = parse_address(a);
        ASSERT_TRUE(back.ok()) << a;
        EXPECT_EQ(*back, pk);
    }
}

TEST(ParseAddress, AcceptsTheWaysPeopleWriteIt) {
    // The body with aliases: every 0 as o or O, every 1 as i or L.
    const std::string body = kAddr.substr(4);
    const std::string aliased_o = "zol1" + replace_all(body, '0', "o");
    const std::string aliased_i = "zol1" + replace_all(body, '1', "i");
    const std::string aliased_l = "zol1" + upper(replace_all(replace_all(body, '0', "O"), '1', "L"));
    ASSERT_NE(aliased_o, kAddr);
    ASSERT_NE(aliased_i, kAddr);

    const std::string cases[] = {
        kAddr,
        upper(kAddr),
        "  \t" + kAddr + "\r\n",
        "\u3000" + kAddr + "\u00a0",
        "z o l 1 " + grouped(body, 1, " "),
        "z-o-l-1-" + grouped(body, 4, "-"),
        "Z_O_L_1_" + upper(grouped(body, 5, "_")),
        "zol-1" + body,
        "zol1 - " + grouped(body, 11, " _ - "),
        kAddr + "-",
        "-" + kAddr,
        aliased_o,
        aliased_i,
        aliased_l,
        // KELVIN SIGN lower-cases to "k", an ordinary alphabet letter.
        upper(replace_all(kAddr, 'k', "\u212a")),
    };
    for (const auto& text : cases) {
        auto pk = parse_address(text);
        ASSERT_TRUE(pk.ok()) << text;
        EXPECT_EQ(*pk, kAddrPk) << text;
    }
}

TEST(ParseAddress, RejectsMalformedText) {
    const std::string body = kAddr.substr(4);
    const std::string cases[] = {
        "",
        "   ",
        "zol1",
        " zol1 ",
        "zol1-_ ",
        "zol",
        body,
        "zol2" + body,
        "zol:" + body,
        "zo1l" + body,
        "zoi1" + body,  // the prefix has no aliases
        "zol1" + body.substr(0, 54),
        kAddr + "0",
        kAddr + "q",
        kAddr + kAddr.substr(4),
        "zol1" + body.substr(0, 20) + "\t" + body.substr(20),  // only spaces, hyphens, underscores vanish
        "zol1" + body.substr(0, 20) + "." + body.substr(20),
        "zol1" + body.substr(0, 20) + "\u00a0" + body.substr(20),
        "zol1" + body.substr(0, 20) + "\u200b" + body.substr(20),
        "zol1" + body.substr(0, 20) + std::string(1, '\0') + body.substr(20),
        "zol1" + body.substr(0, 20) + "\u0430" + body.substr(21),  // Cyrillic a
        "zol1" + body.substr(0, 20) + "\uff10" + body.substr(21),  // full-width 0
        // The dotted capital I lower-cases to "i" and U+0307, not to "i".
        "zol1" + replace_all(body, '1', "\u0130"),
        "\xff" + kAddr,
        "zol:" + kAddr,
    };
    for (const auto& text : cases) {
        auto pk = parse_address(text);
        ASSERT_FALSE(pk.ok()) << text;
        EXPECT_EQ(pk.error_text(), "Invalid ZOL address.");
    }
}

// "u" is no look-alike of any digit: in place of a character of any value
// it fails, so it is not quietly read as that value.
TEST(ParseAddress, URejectedInPlaceOfAnyCharacter) {
    for (int round = 0; round < 50; ++round) {
        const std::string a = encode_address(random_array<32>());
        for (std::size_t pos = 4; pos < a.size(); ++pos) {
            for (char u : {'u', 'U'}) {
                std::string changed = a;
                changed[pos] = u;
                EXPECT_FALSE(parse_address(changed).ok()) << changed;
            }
        }
    }
}

// The last three characters hold checksum and padding bits only: any other
// value there changes the checksum (or leaves padding bits set) while the
// key stays, so it can never parse. Checked for every value at each place.
TEST(ParseAddress, ChangeInTheLastThreeCharactersAlwaysFails) {
    for (int round = 0; round < 20; ++round) {
        const std::string a = encode_address(random_array<32>());
        for (std::size_t pos = a.size() - 3; pos < a.size(); ++pos) {
            for (char c : kAlphabet) {
                if (c == a[pos]) continue;
                std::string changed = a;
                changed[pos] = c;
                EXPECT_FALSE(parse_address(changed).ok()) << changed;
            }
        }
    }
}

// Elsewhere a change alters the key and the checksum catches it, except by
// a 1-in-65,536 chance; these fixed addresses have no such coincidence.
TEST(ParseAddress, EveryOneCharacterChangeOfKnownAddressesFails) {
    for (const auto& v : kKeyVectors) {
        const std::string a = v.address;
        for (std::size_t pos = 4; pos < a.size(); ++pos) {
            for (char c : kAlphabet) {
                if (c == a[pos]) continue;
                std::string changed = a;
                changed[pos] = c;
                EXPECT_FALSE(parse_address(changed).ok()) << changed;
            }
        }
    }
}

TEST(ParseAddress, RemovedOrAddedCharacterFails) {
    for (int round = 0; round < 20; ++round) {
        const std::string a = encode_address(random_array<32>());
        for (std::size_t pos = 4; pos <= a.size(); ++pos) {
            if (pos < a.size()) {
                std::string removed = a;
                removed.erase(pos, 1);
                EXPECT_FALSE(parse_address(removed).ok()) << removed;
            }
            for (char c : {'0', 'q', 'z'}) {
                std::string added = a;
                added.insert(pos, 1, c);
                EXPECT_FALSE(parse_address(added).ok()) << added;
            }
        }
    }
}

// A 55th character whose low three (padding) bits are set decodes to the
// same 34 bytes; it must still fail so that one key has one spelling.
TEST(ParseAddress, PaddingBitsMustBeZero) {
    const std::string a = kAddr;
    const auto last = kAlphabet.find(a.back());
    ASSERT_EQ(last % 8, 0u);
    for (std::size_t pad = 1; pad < 8; ++pad) {
        std::string changed = a;
        changed.back() = kAlphabet[last + pad];
        EXPECT_FALSE(parse_address(changed).ok()) << changed;
    }
}

/*---- Finding an address in scanned text ----*/

TEST(FindAddressInText, Table) {
    const std::string other = kKeyVectors[1].address;
    const std::string body = kAddr.substr(4);
    struct Case {
        std::string in;
        std::string want;  // empty: "Not a ZOL address."
    };
    const Case cases[] = {
        {kAddr, kAddr},
        {upper(kAddr), kAddr},
        {" \t" + upper(kAddr) + "\n", kAddr},
        {"ZOL1-" + upper(grouped(body, 5, " ")), kAddr},
        {upper(replace_all(kAddr, 'k', "\u212a")), kAddr},
        {"zol:" + kAddr, kAddr},
        {"ZOL:" + upper(kAddr), kAddr},
        {"zol: " + grouped(kAddr, 4, "-") + " ", kAddr},
        {"zol:" + kAddr + "?amount=5", kAddr},
        {"ZOL:" + upper(kAddr) + "?amount=5&memo=garden", kAddr},
        {"Zol:" + kAddr, kAddr},  // not stripped, but the address is a run of its own
        {"pay " + kAddr + " thanks", kAddr},
        {"pay " + upper(kAddr) + " thanks", kAddr},
        {"to:" + kAddr + "\u3000" + other, kAddr},
        {other + "," + kAddr, other},
        {"zol1abcdefgh " + kAddr, kAddr},
        {"\xff\xfe" + kAddr + "\xff", kAddr},
        {"", ""},
        {"   ", ""},
        {"zol1", ""},
        {"zol:", ""},
        {"hello world", ""},
        {"zol:zol1abcdefghjkmnpqrstvwxyz0123456789", ""},
        {"pay " + kAddr.substr(0, 58) + " thanks", ""},
        {"https://example.org/" + body, ""},
        {"pay " + grouped(kAddr, 8, "-") + " now", ""},  // hyphens split the runs
    };
    for (const auto& c : cases) {
        auto found = find_address_in_text(c.in);
        if (c.want.empty()) {
            ASSERT_FALSE(found.ok()) << c.in << " -> " << *found;
            EXPECT_EQ(found.error_text(), "Not a ZOL address.");
        } else {
            ASSERT_TRUE(found.ok()) << c.in;
            EXPECT_EQ(*found, c.want) << c.in;
        }
    }
}
