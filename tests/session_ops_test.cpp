// The session operations on a session record of their own. Operations that
// end in a sync may reach a node on this machine's default port; these
// tests assert only what does not depend on that (the end-to-end test runs
// them against a real node).
#include "session_ops.h"

#include <gtest/gtest.h>

#include <functional>

#include "status_server.h"
#include "fileio.h"
#include "test_util.h"
#include "wallet_env.h"
#include "peer_file.h"
#include "walletdb.h"

namespace zol {
namespace {

using nlohmann::json;

// A fixture built on test::WalletEnv. Its helpers read back the peer file and install an open
// wallet directly, skipping the screens.
class Ops : public test::WalletEnv {
protected:
    // An open wallet without the cost of creating one through the screens.
    void open(WalletSession& s, const char* pass = "correct horse") {
        // The document is built once and reused, so every opened wallet carries the mnemonic
        // "session ops test phrase". The address test derives its expected key from that mnemonic.
        static const json doc = new_wallet_document("session ops test phrase");
        s.install(make_open_wallet(s.wallet_path, doc, Words{SecretString("w")}, SecretString(pass)));
    }
    // Returns "(none)" when no message is set, so flash comparisons never dereference an empty
    // optional and a failure prints something readable.
    static std::string flash(const WalletSession& s) { return s.flash.value_or("(none)"); }
    // A missing peer file gives an empty list. Text that is not an array of strings makes json
    // throw, which fails the test.
    std::vector<std::string> peer_file() {
        auto text = read_file(peer_file_path(wallet_));
        if (!text) return {};
        return json::parse(*text).get<std::vector<std::string>>();
    }
};

// Only a JSON array of strings, with white space around it, is accepted. The result is padded with
// empty texts up to five slots and cut after five. Blank texts are kept as given. Anything else,
// including an empty array, gives an empty result, which set_peers treats like all-blank slots (as
// the "nonsense" call below shows).
TEST(ParsePeerArgument, ArraysOfTextsOnly) {
    struct Case {
        const char* in;
        PeerTexts want;
    };
    const Case cases[] = {
        {R"(["a:1","b"])", {"a:1", "b", "", "", ""}},
        {" \n [ \"a\" ] \t", {"a", "", "", "", ""}},
        {R"(["1","2","3","4","5","6","7"])", {"1", "2", "3", "4", "5"}},
        {R"(["", "  ", "x"])", {"", "  ", "x", "", ""}},
        {"[]", {}},
        {"not json", {}},
        {"", {}},
        {R"({"peers":["a"]})", {}},
        {R"("a")", {}},
        {R"(["a", 1])", {}},
        {R"(["a", null])", {}},
        {R"(["a"] x)", {}},
        {R"(["a"],["b"])", {}},
        // Unicode white space around the array (no-break space, em space,
        // line separator) is white space too; a byte order mark is not.
        {"\xC2\xA0[\"a\"]\xE2\x80\x83\xE2\x80\xA8", {"a", "", "", "", ""}},
        {"\xEF\xBB\xBF[\"a\"]", {}},
        {" \xEF\xBB\xBF[\"a\"]", {}},
        {"[\"a\"]\xC2\xA0x", {}},
    };
    // Streaming c.in names the failing input.
    for (const Case& c : cases) EXPECT_EQ(parse_peer_argument(c.in), c.want) << c.in;
}

// up and " up " trim to the same address, so the saved file holds two entries and the flash counts
// 2. Slot 1 is blank, slot 3's port 1 gets no answer, and slots 0 and 2 both reach the node. That
// gives peers_n 3 (non-blank slots) and peers_up 2. The node sees two requests because each slot
// is probed separately, duplicates included.
TEST_F(Ops, SetPeersSavesNormalisedListOnceEachAndProbesTheSlots) {
    test::StatusServer node(R"({"ok":true,"height":12})");
    WalletSession s = WalletSession::create();
    const std::string up = node.peer();
    set_peers(s, {up, "  ", " " + up + " ", "127.0.0.1:1", ""}, true);
    EXPECT_EQ(flash(s), "2 peers saved.");
    EXPECT_TRUE(s.flash_ok);
    EXPECT_EQ(peer_file(), (std::vector<std::string>{up, "127.0.0.1:1"}));
    // Only the saved file is normalised; the slot keeps the surrounding spaces as they were typed.
    EXPECT_EQ(s.peers[2].text, " " + up + " ") << "slots keep the texts as entered";
    const json view = s.build_view();
    const char* want[] = {"online", "empty", "online", "offline", "empty"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(view["peers"][i]["status"], want[i]) << i;
    EXPECT_EQ(view["peers"][0]["height"], 12);
    EXPECT_EQ(view["peers"][3]["height"], -1);
    EXPECT_EQ(view["peers_n"], 3);
    EXPECT_EQ(view["peers_up"], 2);
    EXPECT_EQ(node.requests(), 2) << "one query per non-blank slot";
}

// When nothing is given, the file gets the single public endpoint while the slots stay empty and
// unprobed. The count is not pluralised, hence "1 peers".
TEST_F(Ops, SetPeersAllBlankSavesThePublicEndpoint) {
    WalletSession s = WalletSession::create();
    set_peers(s, {"", " ", "\t", "", ""}, true);
    EXPECT_EQ(flash(s), "1 peers saved.");
    EXPECT_EQ(peer_file(), (std::vector<std::string>{public_node_endpoint()}));
    for (const PeerSlot& p : s.peers) EXPECT_EQ(p.status, PeerStatus::empty);

    // The same through the argument parser: text that is not an array.
    set_peers(s, parse_peer_argument("nonsense"), true);
    EXPECT_EQ(flash(s), "1 peers saved.");
}

// The first call writes a valid file to compare against. An address containing a space then makes
// set_peers stop with an error before anything is written or probed.
TEST_F(Ops, SetPeersInvalidEntryStopsBeforeWritingOrProbing) {
    WalletSession s = WalletSession::create();
    set_peers(s, {"127.0.0.1:5", "", "", "", ""}, true);
    const auto saved = peer_file();
    // The slot is marked online at height 3 in advance so that any probe would visibly change it.
    s.peers[0].status = PeerStatus::online;
    s.peers[0].height = 3;
    set_peers(s, {"127.0.0.1:5", "a b", "", "", ""}, true);
    EXPECT_EQ(flash(s), "Invalid peer address.");
    EXPECT_FALSE(s.flash_ok);
    EXPECT_EQ(peer_file(), saved);
    EXPECT_EQ(s.peers[0].status, PeerStatus::online) << "no probe after a failure";
    // The slot texts are replaced before validation, so the bad entry stays visible for
    // correction.
    EXPECT_EQ(s.peers[1].text, "a b");
}

// With a wallet open, the saved list also goes into the wallet document's "nodes" and is stored
// with the session's passphrase. Loading with "correct horse" proves this.
TEST_F(Ops, SetPeersIntoTheOpenWalletAndCheckWithoutSaving) {
    WalletSession s = WalletSession::create();
    open(s);
    set_peers(s, {"127.0.0.1:1", "127.0.0.1:2", "", "", ""}, true);
    EXPECT_EQ(s.wallet->document["nodes"], json::array({"127.0.0.1:1", "127.0.0.1:2"}));
    ASSERT_TRUE(wallet_exists()) << "stored with the session's passphrase";
    auto stored = load_wallet("correct horse");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["nodes"], s.wallet->document["nodes"]);

    // A known message is set first to show that a check without saving leaves the flash alone.
    s.set_flash("before", true);
    // Passing false replaces the slots and probes them, so slot 1 becomes blank and slot 0 goes
    // offline. The peer file keeps the previously saved list.
    set_peers(s, {"127.0.0.1:3", "", "", "", ""}, false);
    EXPECT_EQ(flash(s), "before") << "checking reports nothing";
    EXPECT_EQ(s.peers[0].status, PeerStatus::offline);
    EXPECT_EQ(s.peers[1].text, "");
    EXPECT_EQ(peer_file(), (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2"}));
}

// A phrase that fails to validate gives an error and leaves the screen and pending words
// unchanged. A valid one is accepted despite leading spaces, newlines and upper case, is stored as
// the exact generated words, and moves the session to setpass.
TEST_F(Ops, ImportAcceptsAValidPhraseOnly) {
    WalletSession s = WalletSession::create();
    s.screen = Screen::import;
    import_words(s, SecretString("thirteen words that are not a phrase at all"));
    EXPECT_EQ(flash(s), "Invalid seed \xE2\x80\x94 13 Latin words.");
    EXPECT_FALSE(s.flash_ok);
    EXPECT_EQ(s.screen, Screen::import);
    EXPECT_FALSE(s.pending_words);

    const Words words = generate_phrase();
    std::string typed = "  ";
    for (const SecretString& w : words) typed += std::string(w.view()) + " \n ";
    // The whole typed text is upper-cased to show that case does not matter for the words.
    for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    import_words(s, SecretString(typed));
    EXPECT_EQ(flash(s), "Passphrase to store the file.");
    EXPECT_EQ(s.screen, Screen::setpass);
    ASSERT_TRUE(s.pending_words);
    EXPECT_EQ(*s.pending_words, words);
}

// Length is checked before equality: 7 bytes fail the length check, and 8 bytes that differ fail
// the match. Four é characters are 4 characters but 8 bytes, so they pass the length check, which
// counts bytes. No failure writes a file or leaves setpass.
TEST_F(Ops, SetPassphraseChecksLengthInBytesThenRepeat) {
    WalletSession s = WalletSession::create();
    s.screen = Screen::setpass;
    set_passphrase(s, SecretString("1234567"), SecretString("1234567"));
    EXPECT_EQ(flash(s), "At least 8 characters.");
    set_passphrase(s, SecretString("12345678"), SecretString("12345679"));
    EXPECT_EQ(flash(s), "Passphrases do not match.");
    // Four two-byte characters are eight bytes: past the length check.
    set_passphrase(s, SecretString("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), SecretString("x"));
    EXPECT_EQ(flash(s), "Passphrases do not match.");
    EXPECT_EQ(s.screen, Screen::setpass);
    EXPECT_FALSE(wallet_exists());
}

// The first call consumes the imported words, stores the file and moves to the seed screen. There
// the view shows all 13 words even though show_seed is false. With no pending words left, the
// second call generates a fresh phrase, and the stored mnemonic matches it.
TEST_F(Ops, SetPassphraseUsesImportedWordsOnceThenANewPhrase) {
    WalletSession s = WalletSession::create();
    const Words imported = generate_phrase();
    import_words(s, join_phrase(imported));
    set_passphrase(s, SecretString("long enough"), SecretString("long enough"));
    EXPECT_EQ(s.screen, Screen::seed);
    ASSERT_TRUE(s.wallet);
    EXPECT_EQ(s.wallet->seed_words, imported);
    EXPECT_FALSE(s.pending_words);
    EXPECT_TRUE(wallet_exists());
    const json view = s.build_view();
    EXPECT_EQ(view["seed"].size(), 13u) << "shown on the seed screen without show_seed";
    EXPECT_EQ(view["show_seed"], false);
    EXPECT_EQ(s.wallet->master.has_value(), true);

    set_passphrase(s, SecretString("long enough"), SecretString("long enough"));
    ASSERT_TRUE(s.wallet);
    EXPECT_NE(s.wallet->seed_words, imported) << "the imported words were used up";
    auto stored = load_wallet("long enough");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["mnemonic"], std::string(join_phrase(s.wallet->seed_words).view()));
}

TEST_F(Ops, ANewWalletIsBornAtTheNodesTipAndAnImportStartsWhereItSays) {
    // Points the default peers at the test node, so a new wallet can learn the tip height 4321.
    test::StatusServer node(R"({"ok":true,"height":4321,"tip":"ab"})");
    ::setenv("ZOL_DEFAULT_PEERS", node.peer().c_str(), 1);
    WalletSession s = WalletSession::create();
    // A new wallet's birth is tip + 1 = 4322, so there is no earlier block to scan and the synced
    // height is 4321 straight away.
    new_wallet(s);
    set_passphrase(s, SecretString("long enough"), SecretString("long enough"));
    ASSERT_TRUE(s.wallet);
    EXPECT_EQ(s.wallet->document["birth"], json({{"from", "new"}, {"height", 4322}}));
    EXPECT_EQ(s.synced_height(), 4321) << "synced to the tip without a block to scan";
    auto stored = load_wallet("long enough");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["birth"]["height"], 4322);

    const Words words = generate_phrase();
    // A start that is not a number is rejected with kBadStart and nothing is kept. " 1234 " is
    // trimmed and accepted, giving a birth of import at height 1234.
    import_words(s, join_phrase(words), "someday");
    EXPECT_EQ(flash(s), kBadStart);
    EXPECT_FALSE(s.pending_words);
    import_words(s, join_phrase(words), " 1234 ");
    EXPECT_EQ(s.screen, Screen::setpass);
    set_passphrase(s, SecretString("long enough"), SecretString("long enough"));
    ASSERT_TRUE(s.wallet);
    EXPECT_EQ(s.wallet->seed_words, words);
    EXPECT_EQ(s.wallet->document["birth"], json({{"from", "import"}, {"height", 1234}}));
    // Without a start, an import scans from the beginning, as before.
    import_words(s, join_phrase(words));
    set_passphrase(s, SecretString("long enough"), SecretString("long enough"));
    ASSERT_TRUE(s.wallet);
    EXPECT_FALSE(s.wallet->document.contains("birth"));
}

// new_wallet drops any pending imported words and goes to setpass. It sets a message only when a
// wallet file already exists, and that message is a notice (flash_ok true), not an error.
TEST_F(Ops, NewWalletWarnsOnlyWhenAFileWouldBeReplaced) {
    WalletSession s = WalletSession::create();
    s.pending_words = Words{SecretString("x")};
    new_wallet(s);
    EXPECT_EQ(s.screen, Screen::setpass);
    EXPECT_FALSE(s.flash);
    EXPECT_FALSE(s.pending_words);
    put(wallet_, "zolw1.x.y");
    new_wallet(s);
    EXPECT_EQ(flash(s), "Existing file will be replaced. Enter a passphrase.");
    EXPECT_TRUE(s.flash_ok);
}

// The file exists, so a new session starts on unlock. A wrong passphrase and an empty one get the
// same message, and neither opens a wallet.
TEST_F(Ops, UnlockWithWrongPassphraseStaysOnUnlock) {
    ASSERT_TRUE(save_wallet(new_wallet_document("session ops test phrase"), "right passphrase"));
    WalletSession s = WalletSession::create();
    ASSERT_EQ(s.screen, Screen::unlock);
    unlock_wallet(s, SecretString("wrong passphrase"));
    EXPECT_EQ(flash(s), "Wrong passphrase.");
    EXPECT_EQ(s.screen, Screen::unlock);
    EXPECT_FALSE(s.wallet);
    unlock_wallet(s, SecretString(""));
    EXPECT_EQ(flash(s), "Wrong passphrase.");
}

// The passphrase is right, so the failure lies in the stored mnemonic. That is reported with its
// own message and no wallet is opened.
TEST_F(Ops, UnlockOfAFileWithABadSeedReportsIt) {
    ASSERT_TRUE(save_wallet(new_wallet_document("not a valid phrase"), "right passphrase"));
    WalletSession s = WalletSession::create();
    unlock_wallet(s, SecretString("right passphrase"));
    EXPECT_EQ(flash(s), "Seed in file is invalid.");
    EXPECT_FALSE(s.wallet);
}

// The sync result of the wallet that was open before must not be shown for
// (or spent by) the wallet put in its place, even when the new wallet's own
// sync finds no node.
TEST_F(Ops, SavingOrOpeningAWalletDropsTheSyncResultOfThePreviousOne) {
    // A freshly generated phrase differs from the fixture's, so the check below can tell whether
    // the wallet was replaced.
    const SecretString phrase = join_phrase(generate_phrase());
    auto put_file = [&] { ASSERT_TRUE(save_wallet(new_wallet_document(phrase.view()), "right passphrase")); };
    struct Case {
        const char* name;
        std::function<void(WalletSession&)> op;
    };
    // One case replaces the wallet by setting a new passphrase, the other by unlocking the file
    // written by put_file.
    const Case cases[] = {
        {"set passphrase",
         [](WalletSession& s) { set_passphrase(s, SecretString("other wallet"), SecretString("other wallet")); }},
        {"unlock", [](WalletSession& s) { unlock_wallet(s, SecretString("right passphrase")); }},
    };
    // Each case starts from a fresh file and session, with the old wallet's sync result set to a
    // balance of 777 and a history entry "old".
    for (const Case& c : cases) {
        put_file();
        WalletSession s = WalletSession::create();
        open(s);
        Note old;
        old.note_id = std::string(64, 'a');
        old.amount = 777;
        s.sync_view = SyncView{};
        s.sync_view->spendable.push_back(old);
        s.sync_view->balance = 777;
        HistoryEntry entry;
        entry.dir = "in";
        entry.txid = "old";
        entry.amount = 777;
        s.sync_view->history.push_back(entry);
        c.op(s);
        // The mnemonic differs from the fixture's only if the operation really put a new wallet in
        // place.
        ASSERT_TRUE(s.wallet && s.wallet->document.at("mnemonic") != "session ops test phrase")
            << c.name << ": " << flash(s);
        // A sync result may be missing when no node answered. If one exists, it must be the new
        // wallet's own.
        if (s.sync_view) {
            // Only a node on this machine's default port can have answered.
            EXPECT_NE(s.sync_view->balance, 777) << c.name;
            for (const HistoryEntry& h : s.sync_view->history) EXPECT_NE(h.txid, "old") << c.name;
        }
        // The view's balance must not fall back to the dropped result either.
        EXPECT_NE(s.build_view()["balance"], format_amount(777)) << c.name;
    }
}

// Lock drops the wallet, pending words, sync result, last node status and the show_seed flag. It
// keeps the flash and every peer slot's text, status and height. The screen depends on the file:
// welcome without one, unlock with one.
TEST_F(Ops, LockClearsEverythingButFlashAndPeers) {
    WalletSession s = WalletSession::create();
    open(s);
    s.sync_view = SyncView{};
    s.last_status = NodeStatus{};
    s.pending_words = Words{SecretString("p")};
    s.show_seed = true;
    s.screen = Screen::main;
    s.set_flash("Synced to height 4.", true);
    s.peers[0].text = "custom:1";
    s.peers[0].status = PeerStatus::online;
    s.peers[0].height = 4;
    lock_wallet(s);
    EXPECT_FALSE(s.wallet || s.pending_words || s.sync_view || s.last_status);
    EXPECT_FALSE(s.show_seed);
    EXPECT_EQ(flash(s), "Synced to height 4.");
    EXPECT_EQ(s.peers[0].text, "custom:1");
    EXPECT_EQ(s.peers[0].status, PeerStatus::online);
    EXPECT_EQ(s.peers[0].height, 4);
    EXPECT_EQ(s.screen, Screen::welcome) << "no wallet file";

    put(wallet_, "zolw1.x.y");
    lock_wallet(s);
    EXPECT_EQ(s.screen, Screen::unlock);
}

// Address changes are stored at once, so they need a session passphrase. Having no wallet and
// having one opened with an empty passphrase give the same message. Rotating adds index 1 and
// makes it the receive address; activating an index beyond the keyring fails. The stored file
// shows current_index 0 and both addresses. After a lock the passphrase is gone again.
TEST_F(Ops, AddressesNeedPassphraseThenWallet) {
    WalletSession s = WalletSession::create();
    rotate_address(s);
    EXPECT_EQ(flash(s), "No passphrase in this session.");
    activate_address(s, 0);
    EXPECT_EQ(flash(s), "No passphrase in this session.");
    open(s, "");  // a wallet held without a passphrase cannot be stored
    rotate_address(s);
    EXPECT_EQ(flash(s), "No passphrase in this session.");

    open(s);
    rotate_address(s);
    EXPECT_EQ(flash(s), "Receive address #1.");
    EXPECT_EQ(s.wallet->keyring.size(), 2u);
    EXPECT_EQ(s.build_view()["recv"], s.wallet->keyring[1].address);
    // The new address must equal a direct derivation at index 1 from the fixture's mnemonic.
    EXPECT_EQ(s.wallet->keyring[1].address, derive_keys(master_seed("session ops test phrase"), 1).address);
    activate_address(s, 0);
    EXPECT_EQ(flash(s), "Receive address #0 is current.");
    // Activating the address that is already current reports the same success.
    activate_address(s, 0);
    EXPECT_EQ(flash(s), "Receive address #0 is current.");
    activate_address(s, 5);
    EXPECT_EQ(flash(s), "Address not in this wallet.");
    EXPECT_FALSE(s.flash_ok);
    auto stored = load_wallet("correct horse");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["current_index"], 0);
    EXPECT_EQ((*stored)["addresses"].size(), 2u);

    lock_wallet(s);
    rotate_address(s);
    EXPECT_EQ(flash(s), "No passphrase in this session.");
}

// With no wallet, the first call changes nothing, not even the flash. The second reports an error.
// Neither probes the peers: the preset online status survives both.
TEST_F(Ops, SyncWithoutWalletReportsOrDoesNothing) {
    WalletSession s = WalletSession::create();
    s.peers[0].status = PeerStatus::online;
    s.set_flash("kept", true);
    sync_wallet(s, false, true);
    EXPECT_EQ(flash(s), "kept");
    EXPECT_EQ(s.peers[0].status, PeerStatus::online) << "quiet: not even a probe";
    sync_wallet(s, true, false);
    EXPECT_EQ(flash(s), "Open a wallet first.");
    EXPECT_FALSE(s.flash_ok);
    EXPECT_EQ(s.peers[0].status, PeerStatus::online);
}

// set_show_seed only sets the flag. seed_done clears it and moves to the main screen. None of
// these sets a message.
TEST_F(Ops, SeedScreenFlags) {
    WalletSession s = WalletSession::create();
    s.screen = Screen::seed;
    set_show_seed(s, true);
    EXPECT_TRUE(s.show_seed);
    seed_done(s);
    EXPECT_FALSE(s.show_seed);
    EXPECT_EQ(s.screen, Screen::main);
    set_show_seed(s, true);
    set_show_seed(s, false);
    EXPECT_FALSE(s.show_seed);
    EXPECT_FALSE(s.flash);
}

// A send with no wallet fails at once, with the message given here.
TEST_F(Ops, SendWithoutWalletSaysSo) {
    WalletSession s = WalletSession::create();
    send_payment(s, "zol1x", "1", "");
    EXPECT_EQ(flash(s), "no wallet");
}

}  // namespace
}  // namespace zol
