/*
 * Tests the wallet storage module end to end: sealing a JSON document with a passphrase into the
 * "zolw1." text format, saving and loading that text as a private file, the helpers that build and
 * edit the wallet document, and the rules that pick the chain, wallet and peer file locations.
 * Each test runs in the WalletDb fixture, whose dir_ and wallet_ members give a scratch directory
 * and the wallet path that save_wallet and load_wallet use. Several tests steer those functions
 * through environment variables set with setenv. The counter from argon2id_runs shows whether a
 * key derivation took place.
 */
#include "walletdb.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "codec.h"
#include "clock.h"
#include "fileio.h"
#include "keys.h"
#include "peer_address.h"
#include "peer_file.h"
#include "seed.h"
#include "test_util.h"
#include "wallet_env.h"

using namespace zol;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Thirteen bytes, so it clears the eight-byte minimum that sealing enforces.
const std::string kPass = "correct horse";

// Joins the words from generate_phrase and copies the joined view into a std::string, so later
// checks can compare it as plain text.
std::string fresh_phrase() { return std::string(join_phrase(generate_phrase()).view()); }

// A document with members of every kind, including ones this module does
// not know, which must survive a round trip untouched.
json sample_document() {
    // Mixes known members with unknown ones, non-ASCII text, a float, null and the smallest int64.
    // An exact round trip therefore shows that nothing is dropped, narrowed or re-encoded.
    json d = json::parse(R"({
        "addresses": [{"address": "zol1x", "created": 5, "index": 0, "label": "primary"}],
        "current_index": 0, "mnemonic": "not checked here", "next_index": 1, "nfts": [],
        "sends": {}, "sync": {"height": -1, "history": [], "notes": [], "tip": ""},
        "zz_future": {"b": [1, 2.5, null, true], "a": "ñ€😀"}, "Upper": -9223372036854775808
    })");
    return d;
}

// Names come back in directory iteration order, which is unspecified. The tests only compare
// against one-element lists, so order never matters.
std::vector<std::string> dir_entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

// Adds nothing to WalletEnv. It exists only to name the test group.
class WalletDb : public zol::test::WalletEnv {};

/*---- Wallet file text ----*/

TEST_F(WalletDb, SaveLoad_RoundTripKeepsEveryMemberAndWritesTheFileFormat) {
    const json doc = sample_document();
    ASSERT_TRUE(save_wallet(doc, kPass));

    auto text = read_file(wallet_);
    ASSERT_TRUE(text);
    // "zolw1." + 32 hex digits + "." + nonce, ciphertext and tag, lower case,
    // no final line break.
    ASSERT_EQ(text->substr(0, 6), "zolw1.");
    // Position 38 comes from the 6-character prefix plus 32 hex digits, which are a 16-byte salt.
    ASSERT_EQ(text->at(38), '.');
    const std::string sealed = text->substr(39);
    // Hex doubles the byte count of a 24-byte nonce, the plaintext and a 16-byte tag. For example,
    // "{}" (2 bytes) would give 2*(24+2+16) = 84 digits.
    EXPECT_EQ(sealed.size(), 2 * (24 + doc.dump().size() + 16));
    // Checks only the character set. Besides hex digits and dots it allows just the letters of the
    // prefix.
    EXPECT_EQ(text->find_first_not_of("0123456789abcdef.zolw"), std::string::npos);
    EXPECT_NE(text->back(), '\n');
    EXPECT_EQ(mode_of(wallet_), 0600u);

    auto loaded = load_wallet(kPass);
    ASSERT_TRUE(loaded) << loaded.error_text();
    EXPECT_EQ(*loaded, doc);
    // Comparing dump() as well as the values shows that the text form, including member order and
    // number spelling, is reproduced.
    EXPECT_EQ(loaded->dump(), doc.dump());
}

TEST_F(WalletDb, Seal_TwoSealsDifferBothOpenAndOneFlippedDigitIsWrongPassphrase) {
    const std::string doc = sample_document().dump();
    auto a = seal_wallet_text(doc, kPass);
    auto b = seal_wallet_text(doc, kPass);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Characters 6 to 37 are the salt in hex.
    EXPECT_NE(a->substr(6, 32), b->substr(6, 32)) << "salt must be fresh";
    // Characters 39 to 86 are the 24-byte nonce in hex, the start of the sealed part.
    EXPECT_NE(a->substr(39, 48), b->substr(39, 48)) << "nonce must be fresh";
    for (const std::string* t : {&*a, &*b}) {
        auto opened = open_wallet_text(*t, kPass);
        ASSERT_TRUE(opened) << opened.error_text();
        EXPECT_EQ(opened->view(), doc);
    }

    // A damaged file and a wrong passphrase cannot be told apart.
    std::string flipped = *a;
    // Forty digits from the end is 20 bytes back. That is inside the ciphertext, just before the
    // 32-digit tag. Swapping to '1' when the digit is '0' and to '0' otherwise always changes it.
    char& c = flipped[flipped.size() - 40];
    c = c == '0' ? '1' : '0';
    auto r = open_wallet_text(flipped, kPass);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Wrong passphrase.");

    // Differs from kPass by one trailing character.
    auto wrong = open_wallet_text(*a, "correct horse!");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error_text(), "Wrong passphrase.");
}

// Uppercasing starts at index 6, so the "zolw1." prefix stays lower case. The malformed cases show
// that an uppercase prefix is refused.
TEST_F(WalletDb, Open_SurroundingWhiteSpaceAndUpperCaseHexAreAccepted) {
    auto text = seal_wallet_text("{}", kPass);
    ASSERT_TRUE(text);
    std::string upper = *text;
    for (std::size_t i = 6; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    auto r = open_wallet_text(" \t" + upper + "\r\n", kPass);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(r->view(), "{}");
}

TEST_F(WalletDb, Open_MalformedTextsAreInvalidWalletFile) {
    // 32 digits make a 16-byte salt and 50 digits make 25 sealed bytes. Each case below breaks one
    // piece while the others keep these lengths.
    const std::string salt(32, 'a');
    const std::string sealed25(50, 'b');
    struct Case {
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"", "empty"},
        {"zolw1." + salt, "two pieces"},
        {"zolw1." + salt + "." + sealed25 + ".00", "four pieces"},
        {"ZOLW1." + salt + "." + sealed25, "prefix in upper case"},
        {"zolw2." + salt + "." + sealed25, "other prefix"},
        {" zolw1 ." + salt + "." + sealed25, "prefix with spaces"},
        {"zolw1." + salt.substr(1) + "." + sealed25, "odd salt length"},
        {"zolw1." + salt.substr(2) + "." + sealed25, "salt of 15 bytes"},
        {"zolw1." + salt + "aa." + sealed25, "salt of 17 bytes"},
        {"zolw1." + salt + "." + sealed25.substr(1), "odd sealed length"},
        {"zolw1." + salt + "." + std::string(48, 'b'), "sealed data of exactly 24 bytes"},
        {"zolw1." + salt + "." + std::string(48, 'g') + "bb", "not hex"},
        {"zolw1.." + sealed25, "empty salt"},
    };
    // Snapshot of the derivation counter, compared after every case has been opened.
    const uint64_t runs = argon2id_runs();
    for (const Case& c : cases) {
        auto r = open_wallet_text(c.text, kPass);
        ASSERT_FALSE(r) << c.why;
        EXPECT_EQ(r.error_text(), "Invalid wallet file.") << c.why;
    }
    EXPECT_EQ(argon2id_runs(), runs) << "format errors must be found before the key derivation";
}

TEST_F(WalletDb, Seal_PassphraseMinimumIsEightBytesNotCharacters) {
    struct Case {
        std::string pass;
        bool accepted;
    };
    const Case cases[] = {
        {"1234567", false},
        {"ñññ", false},           // 6 bytes
        {"ññña", false},          // 4 characters, 7 bytes
        {"12345678", true},       // 8 ASCII characters
        {"\u00e9\u00e9\u00e9\u00e9", true},  // 4 two-byte characters
    };
    for (const Case& c : cases) {
        // Sealing even "{}" is refused for a short passphrase, so the check depends only on the
        // passphrase's byte length.
        auto r = seal_wallet_text("{}", c.pass);
        EXPECT_EQ(r.ok(), c.accepted) << c.pass;
        if (!r) {
            EXPECT_EQ(r.error_text(), "Passphrase must be at least 8 characters.");
        }
    }
    // Opening has no minimum: a short passphrase is simply wrong.
    auto sealed = seal_wallet_text("{}", "12345678");
    ASSERT_TRUE(sealed);
    auto r = open_wallet_text(*sealed, "1234");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Wrong passphrase.");
}

TEST_F(WalletDb, Load_ReportsEachKindOfBadFile) {
    auto missing = load_wallet(kPass);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "No wallet file.");

    // On failure the lambda records the error and yields an empty string, so the case table is
    // still built and the failing seal shows up as its own report.
    auto seal = [](std::string_view doc) {
        auto t = seal_wallet_text(doc, kPass);
        if (!t) ADD_FAILURE() << t.error_text();
        return t ? *t : std::string();
    };
    struct Case {
        std::string file;
        const char* error;
    };
    // The cases run in one loop over one file. Truncated JSON and a broken byte inside a string
    // report corruption, while a non-string mnemonic or an array at the root report a missing
    // seed.
    const Case cases[] = {
        {"zolw1.\xff\xfe", "No wallet file."},
        {"hello", "Invalid wallet file."},
        {seal("{\"mnemonic\":"), "Wallet corrupted."},
        {seal("{\"mnemonic\":\"\xc3\"}"), "Wallet corrupted."},
        {seal("{\"mnemonic\":5}"), "Wallet has no seed."},
        {seal("[\"mnemonic\"]"), "Wallet has no seed."},
    };
    for (const Case& c : cases) {
        // put replaces the whole file on each pass, so no case sees what the one before it left.
        put(wallet_, c.file);
        auto r = load_wallet(kPass);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error_text(), c.error);
    }

    // A directory where the file should be is no wallet file either.
    fs::remove(wallet_);
    // Replaces the file with a directory of the same name to cover the load path that refuses
    // non-regular files.
    fs::create_directories(wallet_);
    auto dir = load_wallet(kPass);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error_text(), "No wallet file.");
}

TEST_F(WalletDb, Save_CreatesDirectoriesAndForcesMode0600) {
    const std::string deep = dir_ + "/a/b/c/zol.wallet";
    ::setenv("ZOL_WALLET_PATH", deep.c_str(), 1);
    // With umask 0 a plain create would keep whatever mode it asked for, so the 0600 checked below
    // shows the save sets that mode itself.
    const mode_t old_umask = ::umask(0);
    auto r = save_wallet(sample_document(), kPass);
    ::umask(old_umask);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(mode_of(deep), 0600u);

    // A file that was readable by others before is not after a save.
    ::chmod(deep.c_str(), 0644);
    ASSERT_TRUE(save_wallet(sample_document(), kPass));
    EXPECT_EQ(mode_of(deep), 0600u);
    EXPECT_EQ(dir_entries(dir_ + "/a/b/c"), std::vector<std::string>{"zol.wallet"}) << "no temporary file left";
}

TEST_F(WalletDb, Save_FailureLeavesOldFileAndNoTemporaryFile) {
    ASSERT_TRUE(save_wallet(sample_document(), kPass));
    const auto before = read_file(wallet_);

    // Refused before anything touches the disk, so the earlier file stays byte for byte.
    auto short_pass = save_wallet(json{{"mnemonic", "x"}}, "short");
    ASSERT_FALSE(short_pass);
    EXPECT_EQ(short_pass.error_text(), "Passphrase must be at least 8 characters.");
    EXPECT_EQ(read_file(wallet_), before);

    // Renaming over a directory fails whoever runs the test (root too).
    const std::string blocked = dir_ + "/blocked/zol.wallet";
    // The target path is a directory, so the final rename fails. The error text is the system
    // message for that case.
    fs::create_directories(blocked);
    auto r = save_wallet_file(blocked, sample_document(), kPass);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Is a directory");
    // Only the directory remains, which shows the temporary file was removed after the failed
    // rename.
    EXPECT_EQ(dir_entries(dir_ + "/blocked"), std::vector<std::string>{"zol.wallet"});
    EXPECT_TRUE(is_directory(blocked));

    // Text that cannot be written as JSON is refused, not altered.
    auto bad = save_wallet(json{{"mnemonic", "\xff"}}, kPass);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error_text().rfind("json: ", 0), 0u) << bad.error_text();
    EXPECT_EQ(read_file(wallet_), before);
}

TEST_F(WalletDb, Save_ThroughSymbolicLinkReplacesTheTarget) {
    const std::string real = dir_ + "/elsewhere/real.wallet";
    ASSERT_TRUE(save_wallet_file(real, sample_document(), kPass));
    fs::create_directories(fs::path(wallet_).parent_path());
    // wallet_ becomes a link to the real file.
    fs::create_symlink(real, wallet_);
    json changed = sample_document();
    changed["current_index"] = 7;
    ASSERT_TRUE(save_wallet(changed, kPass));
    // The link survives and the change lands in its target, so the save resolves the link instead
    // of renaming over it.
    EXPECT_TRUE(fs::is_symlink(wallet_));
    auto back = load_wallet_file(real, kPass);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["current_index"], 7);
}

/*---- Wallet document ----*/

TEST_F(WalletDb, NewDocument_HasAddressZeroAndAnEmptySyncCache) {
    const std::string phrase = fresh_phrase();
    // Taken before creation, so "created" must fall between t0 and the time read afterwards.
    const int64_t t0 = now_seconds();
    const json d = new_wallet_document(phrase);
    EXPECT_EQ(d["mnemonic"], phrase);
    EXPECT_EQ(d["next_index"], 1);
    EXPECT_EQ(d["current_index"], 0);
    EXPECT_EQ(d["nfts"], json::array());
    EXPECT_EQ(d["sends"], json::object());
    EXPECT_EQ(d["sync"], json::parse(R"({"height":-1,"history":[],"notes":[],"tip":""})"));
    // Peers are not stored in the document; they live in the separate peer file.
    EXPECT_FALSE(d.contains("nodes"));
    ASSERT_EQ(d["addresses"].size(), 1u);
    const json& a = d["addresses"][0];
    EXPECT_EQ(a["index"], 0);
    EXPECT_EQ(a["label"], "primary");
    // Address zero must equal the index-0 key derived from the phrase's master seed.
    EXPECT_EQ(a["address"], derive_keys(master_seed(phrase), 0).address);
    EXPECT_GE(a["created"].get<int64_t>(), t0);
    EXPECT_LE(a["created"].get<int64_t>(), now_seconds());
    EXPECT_EQ(current_address(d), a["address"]);
}

TEST_F(WalletDb, SeedFromDocument_NormalisesWordsAndKeepsTheStoredText) {
    const std::string phrase = fresh_phrase();
    std::string shouted;
    // Doubles every space and uppercases every letter, giving spacing and case that differ from
    // the generated phrase.
    for (char c : phrase) shouted += c == ' ' ? std::string("  ") : std::string(1, static_cast<char>(std::toupper(c)));

    auto r = seed_from_document(json{{"mnemonic", shouted}});
    ASSERT_TRUE(r);
    // The stored text is returned as written, while the parsed words are normalised back to the
    // original phrase.
    EXPECT_EQ(r->phrase.view(), shouted);
    EXPECT_EQ(join_phrase(r->words).view(), phrase);

    struct Case {
        json doc;
        const char* error;
    };
    const Case cases[] = {
        {json::object(), "Wallet has no seed."},
        {json{{"mnemonic", nullptr}}, "Wallet has no seed."},
        {json::array(), "Wallet has no seed."},
        {json{{"mnemonic", "abandon abandon"}}, "Seed in file is invalid."},
    };
    for (const Case& c : cases) {
        auto e = seed_from_document(c.doc);
        ASSERT_FALSE(e) << c.doc;
        EXPECT_EQ(e.error_text(), c.error);
    }
}

TEST_F(WalletDb, AddReceiveAddress_UsesNextIndexOrOne) {
    // Only the seed derivation reads this text, so no valid mnemonic is needed.
    const std::string phrase = "any text works here, the phrase is not re-validated";
    const MasterSeed master = master_seed(phrase);

    // A non-array "addresses" is replaced by a fresh array. With no next_index the new address
    // takes index 1, and next_index becomes 2.
    json without = {{"mnemonic", phrase}, {"addresses", "not an array"}};
    auto r1 = add_receive_address(without);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->index, 1u);
    EXPECT_EQ(r1->address, derive_keys(master, 1).address);
    ASSERT_EQ(without["addresses"].size(), 1u);
    EXPECT_EQ(without["addresses"][0]["label"], "recv-1");
    EXPECT_EQ(without["addresses"][0]["address"], r1->address);
    EXPECT_EQ(without["next_index"], 2);
    EXPECT_EQ(without["current_index"], 1);

    // An existing next_index of 5 is used as given, and the old entry stays ahead of the new one.
    json five = {{"mnemonic", phrase}, {"next_index", 5}, {"addresses", json::array({json{{"index", 0}}})}};
    auto r5 = add_receive_address(five);
    ASSERT_TRUE(r5);
    EXPECT_EQ(r5->index, 5u);
    EXPECT_EQ(five["addresses"].size(), 2u);
    EXPECT_EQ(five["addresses"][1]["label"], "recv-5");
    EXPECT_EQ(five["next_index"], 6);
    EXPECT_EQ(five["current_index"], 5);

    // A negative next_index falls back to index 1, the same as a missing one.
    json negative = {{"mnemonic", phrase}, {"next_index", -3}};
    auto rn = add_receive_address(negative);
    ASSERT_TRUE(rn);
    EXPECT_EQ(rn->index, 1u);

    // Without a seed the call fails before changing anything, as the final comparison shows.
    json no_seed = {{"next_index", 2}};
    auto e = add_receive_address(no_seed);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error_text(), "Wallet has no seed.");
    EXPECT_EQ(no_seed, (json{{"next_index", 2}}));
}

TEST_F(WalletDb, SelectAndCurrentAddress_FollowTheIndexRules) {
    // Index 2 appears twice, first as the string "2", and index 3 has a numeric address. Only
    // numeric indices with string addresses can be selected.
    const json book = json::parse(R"({"addresses":[
        {"index":0,"address":"A0"},{"index":"2","address":"S2"},{"index":2,"address":"A2"},
        {"index":3,"address":7},{"index":4,"address":"A4"}],"current_index":0})");

    struct Select {
        uint64_t index;
        const char* want;  // null: "Address not in this wallet."
    };
    // Index 2 resolves to A2 because the string-indexed entry is skipped. Index 3 fails on its
    // non-string address, and 1 and 99 are absent.
    const Select selects[] = {{0, "A0"}, {2, "A2"}, {4, "A4"}, {3, nullptr}, {1, nullptr}, {99, nullptr}};
    for (const Select& s : selects) {
        json d = book;
        auto r = select_address(d, s.index);
        if (s.want) {
            ASSERT_TRUE(r) << s.index;
            EXPECT_EQ(*r, s.want);
            EXPECT_EQ(d["current_index"], s.index);
            EXPECT_EQ(current_address(d), s.want);
        } else {
            ASSERT_FALSE(r) << s.index;
            EXPECT_EQ(r.error_text(), "Address not in this wallet.");
            EXPECT_EQ(d, book) << "a failed select changes nothing";
        }
    }
    // An "addresses" that is not an array gives a different error from an index that is not found.
    json no_book = {{"addresses", json::object()}};
    auto e = select_address(no_book, 0);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error_text(), "No addresses.");
    // A missing current_index is created by a successful select.
    json missing_current = {{"addresses", json::array({json{{"index", 1}, {"address", "A1"}}})}};
    ASSERT_TRUE(select_address(missing_current, 1));
    EXPECT_EQ(missing_current["current_index"], 1);

    struct Current {
        const char* doc;
        const char* want;
    };
    // A valid current_index picks its entry. Otherwise the last entry's address is used, even when
    // an earlier one has an address. With current_index 5 and a last entry lacking an address the
    // result is "", not A0. A float such as 0.0, a negative number or a missing value all take
    // that fallback.
    const Current currents[] = {
        {R"({"addresses":[{"index":0,"address":"A0"},{"index":1,"address":"A1"}],"current_index":0})", "A0"},
        {R"({"addresses":[{"index":0,"address":"A0"},{"index":1,"address":"A1"}],"current_index":9})", "A1"},
        {R"({"addresses":[{"index":0,"address":"A0"},{"index":1,"address":"A1"}]})", "A1"},
        {R"({"addresses":[{"index":0,"address":"A0"},{"index":1,"address":"A1"}],"current_index":-1})", "A1"},
        {R"({"addresses":[{"index":0,"address":"A0"},{"index":1,"address":"A1"}],"current_index":0.0})", "A1"},
        {R"({"addresses":[{"index":0},{"index":1,"address":"A1"}],"current_index":0})", "A1"},
        {R"({"addresses":[{"index":0,"address":"A0"},{"index":1}],"current_index":5})", ""},
        {R"({"addresses":[],"current_index":0})", ""},
        {R"({"addresses":{"index":0,"address":"A0"}})", ""},
        {R"([])", ""},
    };
    for (const Current& c : currents) EXPECT_EQ(current_address(json::parse(c.doc)), c.want) << c.doc;
}

TEST_F(WalletDb, WalletKeyring_IsIndexZeroPlusBookIndicesAscendingWithoutDuplicates) {
    const std::string phrase = "keyring test phrase";
    // The two 3s, the negative index, the entry without an index and the bare number leave only 1
    // and 3. Index 0 joins them without being listed.
    const json d = {{"mnemonic", phrase},
                    {"addresses", json::parse(R"([{"index":3},{"index":1},{"index":3},{"index":-2},{"x":1},5])")}};
    const uint64_t runs = argon2id_runs();
    const auto ring = wallet_keyring(d);
    // The whole ring costs one derivation, so the keys share one master seed rather than repeating
    // the derivation per address.
    EXPECT_EQ(argon2id_runs() - runs, 1u) << "one master seed for the whole ring";
    ASSERT_EQ(ring.size(), 3u);
    const MasterSeed master = master_seed(phrase);
    const uint64_t want[] = {0, 1, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ring[i].index, want[i]);
        EXPECT_EQ(ring[i].address, derive_keys(master, want[i]).address);
    }
    // No mnemonic yields an empty ring, not an error.
    EXPECT_TRUE(wallet_keyring(json{{"addresses", json::array()}}).empty());
    // Without an address book the ring is just index 0.
    EXPECT_EQ(wallet_keyring(json{{"mnemonic", phrase}}).size(), 1u);
}

TEST_F(WalletDb, RecordAndReadSends) {
    // A non-object "sends" is replaced by an object on the first record.
    json d = {{"sends", "not an object"}};
    record_send(d, "aa", 150000, "rent", "zol1bob");
    record_send(d, "bb", 1, "", "zol1carol");
    // The same txid overwrites the earlier entry instead of adding one, which leaves two entries.
    record_send(d, "aa", 7, "rent (corrected)", "zol1bob");
    ASSERT_TRUE(d["sends"].is_object());
    EXPECT_EQ(d["sends"].size(), 2u);
    EXPECT_EQ(d["sends"]["aa"]["amount"], 7);
    // ts is filled in with a positive time.
    EXPECT_GE(d["sends"]["aa"]["ts"].get<int64_t>(), 1);

    // A memo of the wrong type reads as "". A ts above the int64 range reads as 0, and a missing
    // "to" reads as "".
    d["sends"]["cc"] = json::parse(R"({"memo":5,"ts":18446744073709551615})");
    // A non-object entry is skipped, which is why three sends remain out of four.
    d["sends"]["dd"] = "not an object";
    const auto sends = read_sends(d);
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends.at("aa").memo, "rent (corrected)");
    EXPECT_EQ(sends.at("aa").to, "zol1bob");
    EXPECT_EQ(sends.at("aa").ts, d["sends"]["aa"]["ts"].get<int64_t>());
    EXPECT_EQ(sends.at("cc").memo, "");
    EXPECT_EQ(sends.at("cc").to, "");
    EXPECT_EQ(sends.at("cc").ts, 0);
    EXPECT_TRUE(read_sends(json::array()).empty());
}

TEST_F(WalletDb, WipeJson_LeavesNullAndCopesWithDeepNesting) {
    json d = sample_document();
    wipe_json(d);
    EXPECT_TRUE(d.is_null());
    // 200000 nested arrays. Wiping this depth must still end with null, the same as the flat
    // document.
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    json nested = json::parse(deep);
    wipe_json(nested);
    EXPECT_TRUE(nested.is_null());
}

/*---- File locations ----*/

TEST_F(WalletDb, ChainPath_EnvironmentRules) {
    ::setenv("ZOL_DB_PATH", "/data/zol", 1);
    // "/chain" is appended to ZOL_DB_PATH, and a trailing slash is not doubled.
    EXPECT_EQ(chain_path(), "/data/zol/chain");
    ::setenv("ZOL_DB_PATH", "/data/zol/", 1);
    EXPECT_EQ(chain_path(), "/data/zol/chain");
    ::setenv("ZOL_CHAIN_PATH", "", 1);
    EXPECT_EQ(chain_path(), "/data/zol/chain") << "an empty variable is ignored";
    ::setenv("ZOL_CHAIN_PATH", "/x/my.chain", 1);
    // A non-empty ZOL_CHAIN_PATH wins over ZOL_DB_PATH and is used unchanged.
    EXPECT_EQ(chain_path(), "/x/my.chain");
    ::unsetenv("ZOL_CHAIN_PATH");
    ::setenv("ZOL_DB_PATH", "", 1);
    // Without either variable the system locations decide.
    const std::string fallback = chain_path();
    EXPECT_TRUE(fallback == "/var/lib/zol/zol.chain" || fallback == "/var/www/blockchain-data/zol.chain");
}

TEST_F(WalletDb, WalletPath_EnvironmentRules) {
    // The fixture points the wallet path at wallet_, and no file exists there at the start.
    EXPECT_EQ(wallet_path(), wallet_);
    EXPECT_FALSE(wallet_exists());
    put(wallet_, "x");
    EXPECT_TRUE(wallet_exists());

    // An empty ZOL_WALLET_PATH is ignored: the default under HOME.
    ::setenv("ZOL_WALLET_PATH", "", 1);
    EXPECT_EQ(wallet_path(), dir_ + "/.zol/zol.wallet");

    // HOME unset: the current directory stands in for it.
    ::unsetenv("HOME");
    // The fallback is the relative path "./.zol/zol.wallet".
    EXPECT_EQ(wallet_path(), "./.zol/zol.wallet");
    ::setenv("HOME", dir_.c_str(), 1);

    // No default file, but a wallet beside the chain file.
    ::setenv("ZOL_CHAIN_PATH", (dir_ + "/node/zol.chain").c_str(), 1);
    // The side wallet is the chain path with its extension replaced by "wallet". It is chosen only
    // once that file exists.
    EXPECT_EQ(wallet_path(), dir_ + "/.zol/zol.wallet") << "the side file does not exist yet";
    put(dir_ + "/node/zol.wallet", "x");
    EXPECT_EQ(wallet_path(), dir_ + "/node/zol.wallet");
    // The default file, once it exists, comes first.
    put(dir_ + "/.zol/zol.wallet", "x");
    EXPECT_EQ(wallet_path(), dir_ + "/.zol/zol.wallet");
}

// Only an extension in the last path component is replaced. Dots in directory names are ignored, a
// bare trailing dot is replaced, and a name with no extension gains one.
TEST_F(WalletDb, ReplaceExtension_Table) {
    struct Case {
        const char* path;
        const char* ext;
        const char* want;
    };
    const Case cases[] = {
        {"/var/lib/zol/zol.chain", "wallet", "/var/lib/zol/zol.wallet"},
        {"D/chain", "node", "D/chain.node"},
        {"/home/u/.zol/zol.wallet", "nodes", "/home/u/.zol/zol.nodes"},
        {"/a.b/c", "nodes", "/a.b/c.nodes"},
        {"/a/c.tar.gz", "nodes", "/a/c.tar.nodes"},
        {"w", "nodes", "w.nodes"},
        {"/a/x.", "nodes", "/a/x.nodes"},
        // A side file must never be the file itself.
        {"/a/peers.nodes", "nodes", "/a/peers.nodes.nodes"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_with_extension(c.path, c.ext), c.want) << c.path;
    // The peer file sits beside the wallet, with the extension replaced by "nodes".
    EXPECT_EQ(peer_file_path("/home/u/.zol/zol.wallet"), "/home/u/.zol/zol.nodes");
}

TEST_F(WalletDb, DefaultPeers_LocalNodeFirstThenNormalisedPublicEndpoints) {
    const auto peers = default_peers();
    ASSERT_EQ(peers.size(), 4u);
    // The local node on port 19191 is always listed first.
    EXPECT_EQ(peers[0], "127.0.0.1:19191");
    EXPECT_EQ(public_node_endpoint(), peers[1]);
    for (std::size_t i = 1; i < peers.size(); ++i) {
        auto n = normalize_peer(peers[i]);
        ASSERT_TRUE(n) << peers[i];
        // Each public entry must already be in the form normalize_peer produces, so reading
        // defaults never rewrites them.
        EXPECT_EQ(*n, peers[i]) << "stored in normal form";
        EXPECT_TRUE(peers[i].ends_with(":19191"));
    }
}

TEST_F(WalletDb, PeerFile_FallsBackToDefaultsWhenItYieldsNothing) {
    const std::string file = peer_file_path(wallet_);
    struct Case {
        std::optional<std::string> content;  // nothing: no file
        std::vector<std::string> want;       // empty: default_peers()
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"[\"10.0.0.1:19191\", \"   \"]", {"10.0.0.1:19191"}},
        {"[\" 10.0.0.1 \", 5, null, \"b\"]", {" 10.0.0.1 ", "b"}},
        {"[\"\", \"  \"]", {}},
        {"[]", {}},
        {"{\"a\": \"b\"}", {}},
        {"\"10.0.0.1\"", {}},
        {"[\"a\"] trailing", {}},
        {"not json", {}},
        {"[\"\xff\"]", {}},
    };
    for (const Case& c : cases) {
        fs::remove(file);
        if (c.content) put(file, *c.content);
        // An empty expected list stands for the built-in defaults. Blank entries are dropped,
        // non-strings are skipped and other entries are kept untrimmed. Input that is not a clean
        // JSON array of valid text falls back entirely.
        const auto want = c.want.empty() ? default_peers() : c.want;
        EXPECT_EQ(read_peer_file(wallet_), want) << c.content.value_or("(missing)");
    }
}

// A named pipe where a file should be: nobody may ever write to it, so
// merely opening it must not wait for a writer (the session reads the peer
// file while it holds its lock).
TEST_F(WalletDb, NamedPipeIsNoFileAndNeverBlocks) {
    // wallet_ lies in dir_ + "/wallets", which must exist before the pipes can be made.
    fs::create_directories(dir_ + "/wallets");
    const std::string peers = peer_file_path(wallet_);
    ASSERT_EQ(::mkfifo(peers.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(wallet_.c_str(), 0600), 0);
    // Runs the read on another thread and gives it five seconds. On timeout it opens the pipe for
    // writing and closes it at once, so a reader blocked in open returns and f.get() cannot hang
    // the test.
    auto within = [](const std::string& pipe, auto read) {
        auto f = std::async(std::launch::async, read);
        if (f.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
            ADD_FAILURE() << "reading " << pipe << " waits for a writer";
            ::close(::open(pipe.c_str(), O_WRONLY));  // let the reader go
        }
        return f.get();
    };
    EXPECT_EQ(within(peers, [&] { return read_peer_file(wallet_); }), default_peers());
    EXPECT_EQ(within(wallet_, [] { return load_wallet(kPass).error_text(); }), "No wallet file.");
}

TEST_F(WalletDb, PeerFile_WriteTrimsDropsBlanksAndIsPrivate) {
    // Entries are trimmed, and empty or whitespace-only ones are dropped before writing.
    auto r = write_peer_file(wallet_, {" 10.0.0.1:19191 ", "", "\t", "[::1]:19191"});
    ASSERT_TRUE(r) << r.error_text();
    const std::string file = dir_ + "/wallets/zol.nodes";
    // Pretty-printed with a two-space indent and a final line break.
    EXPECT_EQ(read_file(file), "[\n  \"10.0.0.1:19191\",\n  \"[::1]:19191\"\n]\n");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_peer_file(wallet_), (std::vector<std::string>{"10.0.0.1:19191", "[::1]:19191"}));

    // Nothing to save still writes a valid (empty) list, which reads back as
    // the built-in one.
    ASSERT_TRUE(write_peer_file(wallet_, {" "}));
    EXPECT_EQ(read_file(file), "[]\n");
    EXPECT_EQ(read_peer_file(wallet_), default_peers());

    const std::string blocked = dir_ + "/blocked/zol.wallet";
    // A directory at the peer file path makes the write fail with the system's message, as the
    // wallet save does.
    fs::create_directories(dir_ + "/blocked/zol.nodes");
    auto e = write_peer_file(blocked, {"a"});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error_text(), "Is a directory");
}

}  // namespace
