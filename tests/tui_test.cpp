// The terminal wallet's state machine and screens, driven key by key with
// stand-in nodes: no terminal and no network.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "codec.h"
#include "history_csv.h"
#include "notes.h"
#include "text.h"
#include "tui.h"
#include "wallet_env.h"
#include "peer_file.h"
#include "walletdb.h"

namespace zol {
namespace {

using nlohmann::json;

/*---- Key sequences ----*/

// "<enter>", "<esc>", "<tab>", "<btab>", "<up>", "<down>", "<bs>" name
// keys; every other character (UTF-8) is typed.
std::vector<TuiKey> keys(std::string_view text) {
    // Names are tried before a character is decoded, so "<tab>" is one key. A lone '<' that starts
    // no name is typed as an ordinary character.
    static const std::pair<const char*, TuiKeyCode> named[] = {
        {"<enter>", TuiKeyCode::enter}, {"<esc>", TuiKeyCode::escape}, {"<tab>", TuiKeyCode::tab},
        {"<btab>", TuiKeyCode::back_tab}, {"<up>", TuiKeyCode::up},    {"<down>", TuiKeyCode::down},
        {"<bs>", TuiKeyCode::backspace},
    };
    std::vector<TuiKey> out;
    while (!text.empty()) {
        bool matched = false;
        for (const auto& [name, code] : named) {
            if (text.starts_with(name)) {
                out.push_back(TuiKey::named(code));
                text.remove_prefix(std::strlen(name));
                matched = true;
                break;
            }
        }
        if (matched) continue;
        auto c = utf8_next(text);
        EXPECT_TRUE(c.has_value());
        // An undecodable byte has already failed the test; breaking here stops the loop, which
        // would otherwise never advance past that byte.
        if (!c) break;
        out.push_back(TuiKey::text(c->cp));
        text.remove_prefix(c->len);
    }
    return out;
}

/*---- Stand-in nodes ----*/

struct FakeNet {
    // query_status answers only for the peers in this set; every other peer gets no status.
    std::set<std::string> reachable;
    // When set, sync fails with this text before it changes the document.
    std::optional<std::string> sync_error;
    // The value written into the document's sync height, reported as the node's height, and used
    // by the default choose answer.
    int64_t height = 7;
    // Passed back as the outcome's changed flag; tests set it false to check that an unchanged
    // document is not written to disk.
    bool changed = true;
    SyncView view;
    std::optional<std::string> submit_error;
    // The flash shows only its first ten characters, "cccccccccc".
    std::string txid = std::string(64, 'c');
    // What the best-node question after a sync answers: by default the
    // node the sync read; none when choose_down.
    std::optional<NodeStatus> chosen;
    bool choose_down = false;

    int syncs = 0;
    std::vector<std::string> last_peers;
    std::vector<int64_t> heights_seen;  // the stored sync height each sync started from
    int submits = 0;
    std::optional<Transaction> submitted;
    std::vector<std::string> queried;  // the peers screen asks from several threads at once
    // Guards queried only; the other counters are plain fields.
    std::mutex queried_mutex;
    int chooses = 0;

    // The lambdas capture this, so the NodeCalls they make work only while this object lives. In
    // the Tui fixture, net is declared before calls and is therefore built first.
    NodeCalls calls() {
        NodeCalls s;
        // Records every peer asked, under the lock, and answers with a status that carries only
        // the peer's text, for reachable peers alone.
        s.query_status = [this](std::string_view peer) -> std::optional<NodeStatus> {
            {
                const std::lock_guard<std::mutex> lock(queried_mutex);
                queried.emplace_back(peer);
            }
            if (!reachable.count(std::string(peer))) return std::nullopt;
            NodeStatus st;
            st.peer = std::string(peer);
            return st;
        };
        // Records the peers and the height the document held before the sync; doc.at throws if the
        // sync object is missing. It then writes the new height back as a real sync would and
        // returns the configured view and a fixed node. The seed pointer is ignored.
        s.sync = [this](const std::vector<std::string>& peers, json& doc,
                        const MasterSeed*) -> Result<SyncOutcome> {
            ++syncs;
            last_peers = peers;
            heights_seen.push_back(doc.at("sync").at("height").get<int64_t>());
            if (sync_error) return fail(*sync_error);
            doc["sync"]["height"] = height;
            SyncOutcome out;
            out.view = view;
            out.node.peer = "127.0.0.1:19191";
            out.node.height = height;
            out.node.supply = 123456789;
            out.changed = changed;
            return out;
        };
        // The transaction is counted and kept before submit_error is checked, so a refused
        // submission is still visible to the test.
        s.submit = [this](const std::vector<std::string>&, const Transaction& tx) -> Result<std::string> {
            ++submits;
            submitted = tx;
            if (submit_error) return fail(*submit_error);
            return txid;
        };
        // Answers in three ways: a failure when choose_down is set, else the chosen status, else a
        // node at the current height.
        s.choose = [this](const std::vector<std::string>&) -> Result<NodeStatus> {
            ++chooses;
            if (choose_down) return fail("No node reachable. Start `zol node` or set [P] Peers.");
            if (chosen) return *chosen;
            NodeStatus st;
            st.peer = "127.0.0.1:19191";
            st.height = height;
            st.supply = 123456789;
            return st;
        };
        return s;
    }
};

/*---- A wallet to work with ----*/

// One wallet document shared by the tests: making one costs memory-hard
// derivations, and the tests only need it to be a real one.
struct SampleWallet {
    Words words;
    SecretString phrase;
    json document;
    MasterSeed master;

    // The lambda runs once on first use. The document and the master both come from the same
    // joined phrase, so keys derived from master match the document's addresses.
    static const SampleWallet& get() {
        static const SampleWallet w = [] {
            SampleWallet s;
            s.words = generate_phrase();
            s.phrase = join_phrase(s.words);
            s.document = new_wallet_document(s.phrase.view());
            s.master = master_seed(s.phrase.view());
            return s;
        }();
        return w;
    }
};

// Thirteen bytes, which passes the passphrase screen's minimum of eight.
constexpr const char* kPass = "correct horse";

class Tui : public test::WalletEnv {
protected:
    void SetUp() override {
        test::WalletEnv::SetUp();
        // Points every test at the environment's wallet path, so files the TUI writes land in the
        // test's own directory.
        state.wallet_path = wallet_;
    }

    // Opens the sample wallet in the state as a successful open would.
    void open_sample(bool with_seed = true, bool with_passphrase = true) {
        // Fills the state as a successful open would, but writes no file and runs no sync. Tests
        // that need a stored file call save_wallet_file first, and state.sync stays empty until a
        // key syncs.
        const SampleWallet& w = SampleWallet::get();
        OpenWallet open;
        open.path = state.wallet_path;
        open.document = w.document;
        if (with_passphrase) open.passphrase = SecretString(kPass);
        if (with_seed) open.seed_words = w.words;
        open.master = w.master;
        // Only the index 0 keys are in the ring; the address tests check that new receive
        // addresses are appended after them.
        open.keyring.push_back(derive_keys(w.master, 0));
        state.wallet = std::move(open);
        state.screen = TuiScreen::wallet;
    }

    void press(std::string_view sequence) {
        // Keys are handled one at a time in order, with the fixture's node calls, as a terminal
        // would deliver them.
        for (const TuiKey& k : keys(sequence)) tui_handle_key(state, k, calls);
    }

    std::vector<std::string> screen_text(int width = 96) const {
        std::vector<std::string> out;
        // Only the text of each line is kept, at a default width of 96 columns.
        for (const TuiLine& l : tui_view(state, width).lines) out.push_back(l.text);
        return out;
    }

    bool shows(std::string_view line) const {
        for (const std::string& l : screen_text()) {
            // A line must match in full, indentation included.
            if (l == line) return true;
        }
        return false;
    }

    // A real note of the sample wallet's index 0, as a sync would find it.
    static Note own_note(int64_t amount, const std::string& memo = "gift") {
        // The output is made to the index 0 view key and opened with those keys at height 3 under
        // a made-up txid. The wallet can therefore decrypt and spend the note, which is what the
        // send tests need.
        const WalletKeys keys = derive_keys(SampleWallet::get().master, 0);
        auto out = make_output("someone", keys.view_pk, amount, memo);
        EXPECT_TRUE(out) << out.error_text();
        auto note = open_output(keys, *out, 3, std::string(64, 'a'));
        EXPECT_TRUE(note.has_value());
        return *note;
    }

    FakeNet net;
    NodeCalls calls = net.calls();
    TuiState state;
};

/*---- Keys per screen ----*/

// file: no wallet open, but a wallet file exists.
enum class Setup { none, wallet, wallet_without_seed, file };

// want_good is checked only when want_flash is not empty; rows that expect no message set it to
// true without meaning.
struct KeyCase {
    const char* name;
    Setup setup;
    TuiScreen start;
    const char* keys;
    TuiScreen want_screen;
    const char* want_flash;
    bool want_good;
    bool want_quit;
};

// Each row starts on its own screen and types its keys. q and Q quit only on welcome and wallet,
// leave the list screens, and are typed on text screens. The passphrase length counts bytes: "ä"
// plus six letters is seven characters but eight bytes and passes. Control characters and Tab add
// nothing to a passphrase. The last group checks that a message stays in view until another report
// replaces it.
const KeyCase kKeyCases[] = {
    {"q quits on welcome", Setup::none, TuiScreen::welcome, "q", TuiScreen::welcome, "", true, true},
    {"Q quits on welcome", Setup::none, TuiScreen::welcome, "Q", TuiScreen::welcome, "", true, true},
    {"Esc quits on welcome", Setup::none, TuiScreen::welcome, "<esc>", TuiScreen::welcome, "", true, true},
    {"q is typed on send", Setup::wallet, TuiScreen::send, "q", TuiScreen::send, "", true, false},
    {"Q is typed on send", Setup::wallet, TuiScreen::send, "Q", TuiScreen::send, "", true, false},
    {"Q quits on wallet", Setup::wallet, TuiScreen::wallet, "Q", TuiScreen::wallet, "", true, true},
    {"q is typed on the peers screen", Setup::none, TuiScreen::peers, "q", TuiScreen::peers, "", true, false},
    {"upper Q stays on notes", Setup::wallet, TuiScreen::notes, "Q", TuiScreen::notes, "", true, false},
    {"q leaves notes", Setup::wallet, TuiScreen::notes, "q", TuiScreen::wallet, "", true, false},
    {"upper Q stays on history", Setup::wallet, TuiScreen::history, "Q", TuiScreen::history, "", true, false},
    {"q leaves history", Setup::wallet, TuiScreen::history, "q", TuiScreen::wallet, "", true, false},
    {"q leaves the transaction", Setup::wallet, TuiScreen::transaction, "q", TuiScreen::history, "", true, false},
    {"upper Q stays on addresses", Setup::wallet, TuiScreen::addresses, "Q", TuiScreen::addresses, "", true,
     false},
    {"Esc leaves addresses", Setup::wallet, TuiScreen::addresses, "<esc>", TuiScreen::wallet, "", true, false},
    {"7 characters stay", Setup::none, TuiScreen::passphrase, "abcdefg<enter>", TuiScreen::passphrase,
     "At least 8 characters.", false, false},
    {"8 characters go on", Setup::none, TuiScreen::passphrase, "abcdefgh<enter>", TuiScreen::repeat, "", true,
     false},
    {"7 characters of 8 bytes go on", Setup::none, TuiScreen::passphrase, "\xC3\xA4" "bcdefg<enter>",
     TuiScreen::repeat, "", true, false},
    {"backspace takes one back", Setup::none, TuiScreen::passphrase, "abcdefgh<bs><enter>", TuiScreen::passphrase,
     "At least 8 characters.", false, false},
    {"control characters are not typed", Setup::none, TuiScreen::passphrase, "abcdefg\x01\x7f<tab><enter>",
     TuiScreen::passphrase, "At least 8 characters.", false, false},
    {"mismatched repeat", Setup::none, TuiScreen::passphrase, "abcdefgh<enter>abcdefgX<enter>", TuiScreen::repeat,
     "Passphrases do not match.", false, false},
    {"Esc on repeat goes back a step", Setup::none, TuiScreen::passphrase, "abcdefgh<enter><esc>",
     TuiScreen::passphrase, "", true, false},
    {"Esc on passphrase without a wallet", Setup::none, TuiScreen::passphrase, "<esc>", TuiScreen::welcome, "", true,
     false},
    {"Esc on passphrase with a wallet", Setup::wallet, TuiScreen::passphrase, "<esc>", TuiScreen::wallet, "", true,
     false},
    {"Enter on an empty history", Setup::wallet, TuiScreen::history, "<enter>", TuiScreen::history, "", true,
     false},
    {"Esc on peers without a wallet", Setup::none, TuiScreen::peers, "<esc>", TuiScreen::welcome, "", true, false},
    {"Esc on peers with a wallet", Setup::wallet, TuiScreen::peers, "<esc>", TuiScreen::wallet, "", true, false},
    {"B without seed words", Setup::wallet_without_seed, TuiScreen::wallet, "B", TuiScreen::wallet,
     "No seed in this session.", false, false},
    {"b with seed words", Setup::wallet, TuiScreen::wallet, "b", TuiScreen::seed, "", true, false},
    {"Enter leaves the seed", Setup::wallet, TuiScreen::wallet, "b<enter>", TuiScreen::wallet, "", true, false},
    {"Space leaves the seed", Setup::wallet, TuiScreen::wallet, "b ", TuiScreen::wallet, "", true, false},
    {"Open without a file", Setup::none, TuiScreen::welcome, "o", TuiScreen::welcome,
     "No wallet file. [N] New or [I] Import.", false, false},
    {"New without a file", Setup::none, TuiScreen::welcome, "n", TuiScreen::passphrase, "", true, false},
    {"W on wallet", Setup::wallet, TuiScreen::wallet, "W", TuiScreen::passphrase,
     "New wallet \xE2\x80\x94 passphrase to store it.", true, false},
    {"N on wallet lists notes", Setup::wallet, TuiScreen::wallet, "n", TuiScreen::notes, "", true, false},
    {"I on wallet imports", Setup::wallet, TuiScreen::wallet, "i", TuiScreen::import, "", true, false},
    {"bad phrase", Setup::none, TuiScreen::import, "one two three<enter>", TuiScreen::import,
     "Invalid seed \xE2\x80\x94 13 Latin words.", false, false},
    {"Esc on import", Setup::none, TuiScreen::import, "abc<esc>", TuiScreen::welcome, "", true, false},
    {"Esc closes the wallet", Setup::wallet, TuiScreen::wallet, "<esc>", TuiScreen::welcome, "", true, false},
    {"send without a wallet", Setup::none, TuiScreen::send, "<enter>", TuiScreen::send, "no wallet", false, false},
    {"address without passphrase", Setup::none, TuiScreen::addresses, "n", TuiScreen::addresses,
     "No passphrase in this session \xE2\x80\x94 open again.", false, false},
    {"New over a file warns", Setup::file, TuiScreen::welcome, "n", TuiScreen::passphrase,
     "Existing file will be replaced. Enter a passphrase.", true, false},

    // A message stays until the next report replaces it: typing, moving
    // between fields or screens, and operations that report nothing on
    // success leave it in view.
    {"the replace warning stays while typing", Setup::file, TuiScreen::welcome, "nsecret<bs>", TuiScreen::passphrase,
     "Existing file will be replaced. Enter a passphrase.", true, false},
    {"the replace warning stays on the repeat screen", Setup::file, TuiScreen::welcome, "nabcdefgh<enter>x",
     TuiScreen::repeat, "Existing file will be replaced. Enter a passphrase.", true, false},
    {"a short passphrase stays reported while corrected", Setup::none, TuiScreen::passphrase,
     "abc<enter>defgh<enter>", TuiScreen::repeat, "At least 8 characters.", false, false},
    {"a mismatch stays reported while retyped", Setup::none, TuiScreen::passphrase,
     "abcdefgh<enter>abcdefgX<enter>abc", TuiScreen::repeat, "Passphrases do not match.", false, false},
    {"a bad phrase stays reported while corrected", Setup::none, TuiScreen::import, "one<enter><bs>two",
     TuiScreen::import, "Invalid seed \xE2\x80\x94 13 Latin words.", false, false},
    {"no file stays reported on the import screen", Setup::none, TuiScreen::welcome, "oi", TuiScreen::import,
     "No wallet file. [N] New or [I] Import.", false, false},
    {"no seed stays reported on the send screen", Setup::wallet_without_seed, TuiScreen::wallet, "bsq<tab>",
     TuiScreen::send, "No seed in this session.", false, false},
    {"a silent history keeps the last report", Setup::wallet_without_seed, TuiScreen::wallet, "bh<enter><down>",
     TuiScreen::history, "No seed in this session.", false, false},
    {"moving peer fields keeps the report", Setup::none, TuiScreen::welcome, "op<down>x<up>", TuiScreen::peers,
     "No wallet file. [N] New or [I] Import.", false, false},
};

TEST_F(Tui, KeySequencesGiveScreenAndFlash) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        // Only these fields are reset between rows, and the wallet file is removed so each row
        // sees the wallet and file its setup asks for.
        tui_close_wallet(state);
        state.flash.clear();
        state.quit = false;
        state.pass_input.clear();
        state.repeat_input.clear();
        std::filesystem::remove(wallet_);
        // The content is never read; only the file's existence is needed, to trigger the replace
        // warning.
        if (c.setup == Setup::file) put(wallet_, "not opened here");
        if (c.setup == Setup::wallet || c.setup == Setup::wallet_without_seed) {
            open_sample(c.setup == Setup::wallet);
        }
        state.screen = c.start;
        press(c.keys);
        EXPECT_EQ(state.screen, c.want_screen);
        EXPECT_EQ(state.flash, c.want_flash);
        if (!state.flash.empty()) {
            EXPECT_EQ(state.flash_good, c.want_good);
        }
        EXPECT_EQ(state.quit, c.want_quit);
    }
}

TEST_F(Tui, SendFieldsTakeLettersAndWrapFocusOverThree) {
    open_sample();
    state.screen = TuiScreen::send;
    // Trace: q goes to To without quitting, and Tab moves to Amount for "1,5". In Memo, Q and é
    // are typed. Backspace removes the whole two-byte é and a new é is typed. The bell byte and
    // U+0085 are both dropped as control characters.
    press("q<tab>1,5<tab>Q\xC3\xA9<bs>\xC3\xA9\x07\xC2\x85");
    EXPECT_EQ(state.send_inputs[0], "q");
    EXPECT_EQ(state.send_inputs[1], "1,5");
    EXPECT_EQ(state.send_inputs[2], "Q\xC3\xA9");  // one é left, the controls ignored
    EXPECT_FALSE(state.quit);

    struct Case {
        std::size_t from;
        const char* keys;
        std::size_t want;
    };
    // Focus moves modulo three: up from 0 gives 2, down or Tab from 2 gives 0, and two ups from 1
    // go through 0 to 2.
    const Case cases[] = {
        {0, "<up>", 2}, {2, "<tab>", 0}, {2, "<down>", 0}, {0, "<down><down>", 2},
        {1, "<btab>", 0}, {0, "<tab><tab><tab>", 0}, {1, "<up><up>", 2},
    };
    for (const Case& c : cases) {
        state.send_focus = c.from;
        press(c.keys);
        EXPECT_EQ(state.send_focus, c.want) << c.keys << " from " << c.from;
    }
}

/*---- Peers ----*/

TEST_F(Tui, PeersScreenFillsFromTheFileMarksReachableAndWrapsOverFive) {
    ASSERT_TRUE(write_peer_file(wallet_, {"10.0.0.1:19191", "10.0.0.2:19191", "10.0.0.3:1"}));
    net.reachable = {"10.0.0.2:19191"};
    state.screen = TuiScreen::welcome;
    // Opening the peers screen fills the five fields from the peer file and asks each filled one
    // for its status.
    press("p");
    ASSERT_EQ(state.screen, TuiScreen::peers);
    EXPECT_EQ(state.peer_inputs[0], "10.0.0.1:19191");
    EXPECT_EQ(state.peer_inputs[2], "10.0.0.3:1");
    EXPECT_EQ(state.peer_inputs[3], "");
    EXPECT_EQ(state.peer_reachable, (std::array<bool, 5>{false, true, false, false, false}));
    EXPECT_EQ(net.queried.size(), 3u);  // blank fields are not asked

    const std::vector<std::string> lines = screen_text();
    // Peer lines begin at index 3. The focused field has the " > " marker, and the unreachable and
    // reachable peers get different marks.
    EXPECT_EQ(lines[3], " > \xE2\x97\x8B 10.0.0.1:19191");
    EXPECT_EQ(lines[4], "   \xE2\x97\x8F 10.0.0.2:19191");

    struct Case {
        std::size_t from;
        const char* keys;
        std::size_t want;
    };
    const Case cases[] = {
        {0, "<up>", 4}, {4, "<tab>", 0}, {4, "<down>", 0}, {0, "<tab><tab><tab><tab><tab>", 0}, {3, "<btab>", 2},
    };
    for (const Case& c : cases) {
        state.peer_focus = c.from;
        press(c.keys);
        EXPECT_EQ(state.peer_focus, c.want) << c.keys << " from " << c.from;
    }
}

TEST_F(Tui, SavingPeersWritesNormalisedTextsToFileAndDocument) {
    open_sample();
    press("p");
    ASSERT_EQ(state.screen, TuiScreen::peers);
    state.peer_inputs = {"  ", "node.example ", "", "[::1]", "HTTP://Node.Example:19191/"};
    state.peer_focus = 0;
    press("<enter>");
    EXPECT_EQ(state.flash, "2 peers saved.");
    EXPECT_TRUE(state.flash_good);
    EXPECT_EQ(state.screen, TuiScreen::wallet);
    const std::vector<std::string> want{"node.example:19191", "[::1]:19191"};
    EXPECT_EQ(read_peer_entries(wallet_), want);
    EXPECT_EQ(state.wallet->document.at("nodes").get<std::vector<std::string>>(), want);
    // Saving with a wallet open also rewrites the wallet file under the session passphrase, which
    // is why it now loads with kPass.
    auto stored = load_wallet_file(wallet_, kPass);
    ASSERT_TRUE(stored) << stored.error_text();
    EXPECT_EQ(stored->at("nodes").get<std::vector<std::string>>(), want);
    EXPECT_EQ(tui_peer_list(state), want);
}

TEST_F(Tui, ABadPeerTextIsShownAndNothingIsWritten) {
    state.screen = TuiScreen::welcome;
    press("p");
    state.peer_inputs = {"10.0.0.1", "", "10.0.0.2:99999", "", ""};
    press("<enter>");
    EXPECT_EQ(state.screen, TuiScreen::peers);
    EXPECT_FALSE(state.flash_good);
    EXPECT_EQ(state.flash, "Invalid port.");
    EXPECT_EQ(state.peer_focus, 2u);
    EXPECT_FALSE(std::filesystem::exists(peer_file_path(wallet_)));
}

TEST_F(Tui, PeerListPrefersTheDocumentThenTheFileThenTheBuiltIns) {
    // Order of preference: a non-empty "nodes" array in the open document, then the peer file,
    // then default_peers(). An empty array falls through to the file.
    EXPECT_EQ(tui_peer_list(state), default_peers());
    ASSERT_TRUE(write_peer_file(wallet_, {"10.1.1.1:19191"}));
    EXPECT_EQ(tui_peer_list(state), std::vector<std::string>{"10.1.1.1:19191"});
    open_sample();
    state.wallet->document["nodes"] = json::array();
    EXPECT_EQ(tui_peer_list(state), std::vector<std::string>{"10.1.1.1:19191"});
    state.wallet->document["nodes"] = {"10.2.2.2:19191"};
    EXPECT_EQ(tui_peer_list(state), std::vector<std::string>{"10.2.2.2:19191"});
}

/*---- Creating, importing, opening, closing ----*/

TEST_F(Tui, NewWalletIsStoredOpenedAndSyncedFromScratch) {
    press("n");
    EXPECT_EQ(state.flash, "");  // no file to replace yet
    // The passphrase is typed twice, once on the passphrase screen and once on the repeat screen;
    // a match stores, opens and syncs the new wallet.
    press(std::string(kPass) + "<enter>" + kPass + "<enter>");
    ASSERT_EQ(state.screen, TuiScreen::wallet);
    EXPECT_EQ(state.flash, "Saved. [B] Seed to write down. Full sync done.");
    EXPECT_TRUE(state.flash_good);
    ASSERT_TRUE(state.wallet);
    ASSERT_EQ(state.wallet->seed_words.size(), 13u);
    // Both passphrase fields are cleared once the wallet is stored.
    EXPECT_TRUE(state.pass_input.empty());
    EXPECT_TRUE(state.repeat_input.empty());

    auto stored = load_wallet_file(wallet_, kPass);
    ASSERT_TRUE(stored) << stored.error_text();
    EXPECT_EQ(stored->at("mnemonic").get<std::string>(), join_phrase(state.wallet->seed_words).view());
    // The fake sync wrote height 7 into the document, and the file was saved afterwards, so the
    // stored copy has it.
    EXPECT_EQ(stored->at("sync").at("height"), 7);  // stored after the sync
    EXPECT_EQ(net.heights_seen, std::vector<int64_t>{-1});
    EXPECT_EQ(state.synced_height, 7);
    ASSERT_EQ(state.wallet->keyring.size(), 1u);
    EXPECT_EQ(state.wallet->keyring[0].address, current_address(state.wallet->document));

    // The seed screen shows the words numbered, several to a line.
    press("b");
    ASSERT_EQ(state.screen, TuiScreen::seed);
    const std::vector<std::string> lines = screen_text(80);
    // At width 80 the first row holds word 1, numbered with an indent, and word 2 on the same
    // line.
    const std::string first = "   1. " + std::string(state.wallet->seed_words[0].view());
    EXPECT_EQ(lines[2].substr(0, first.size()), first);
    EXPECT_NE(lines[2].find("  2. "), std::string::npos);
    EXPECT_EQ(lines.back(), "  Enter \xE2\x86\x92 continue");

    // A second wallet over the first warns before it replaces the file.
    press("<enter><esc>n");
    EXPECT_EQ(state.flash, "Existing file will be replaced. Enter a passphrase.");
    EXPECT_TRUE(state.flash_good);
}

TEST_F(Tui, NewWalletWithoutANodeIsStillSaved) {
    net.sync_error = "No node reachable. Start `zol node` or set [P] Peers.";
    press(std::string("n") + kPass + "<enter>" + kPass + "<enter>");
    EXPECT_EQ(state.screen, TuiScreen::wallet);
    EXPECT_EQ(state.flash, "Saved. Sync later: No node reachable. Start `zol node` or set [P] Peers.");
    EXPECT_TRUE(state.flash_good);
    EXPECT_TRUE(load_wallet_file(wallet_, kPass));
    // A failed sync leaves no sync result, although the wallet was stored and the flash counts as
    // good.
    EXPECT_FALSE(state.sync);
}

TEST_F(Tui, FailedSaveKeepsTheImportedWordsAndChangesNothing) {
    // The wallet's directory is a file, so the save must fail.
    put(dir_ + "/blocker", "x");
    // A regular file sits where the wallet's directory should be, so creating the wallet file
    // fails.
    state.wallet_path = dir_ + "/blocker/zol.wallet";
    const SampleWallet& w = SampleWallet::get();
    state.screen = TuiScreen::import;
    // The phrase leads to the passphrase screen and the first passphrase to the repeat screen; the
    // matching repeat then tries to store and fails.
    press(std::string(w.phrase.view()) + "<enter>" + kPass + "<enter>" + kPass + "<enter>");
    EXPECT_EQ(state.screen, TuiScreen::repeat);
    EXPECT_FALSE(state.flash_good);
    EXPECT_FALSE(state.flash.empty());
    EXPECT_FALSE(state.wallet);
    ASSERT_TRUE(state.pending_words);
    // The words stay pending after the failure, so another Enter on the repeat screen can retry
    // without typing the phrase again.
    EXPECT_EQ(join_phrase(*state.pending_words), w.phrase);
    // The store comes before any sync, so nothing reached the node.
    EXPECT_EQ(net.syncs, 0);
}

TEST_F(Tui, ImportNormalisesTheTypedPhrase) {
    const SampleWallet& w = SampleWallet::get();
    std::string typed = "  ";
    for (const SecretString& word : w.words) typed += ascii_lower(word.view()) + "   ";
    // typed[2] is the first letter of the first word, after two leading spaces, so the phrase also
    // has one capital letter and three spaces between words.
    typed[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[2])));
    state.screen = TuiScreen::welcome;
    press("i" + typed + "<enter>");
    EXPECT_EQ(state.screen, TuiScreen::passphrase);
    EXPECT_EQ(state.flash, "Passphrase to store the file.");
    EXPECT_TRUE(state.flash_good);
    // The import field is emptied once its words are taken, whether or not the wallet is stored
    // later.
    EXPECT_TRUE(state.import_input.empty());
    press(std::string(kPass) + "<enter>" + kPass + "<enter>");
    ASSERT_TRUE(state.wallet);
    EXPECT_EQ(state.wallet->document.at("mnemonic").get<std::string>(), w.phrase.view());
    EXPECT_EQ(current_address(state.wallet->document), current_address(w.document));
    EXPECT_FALSE(state.pending_words);
}

TEST_F(Tui, ImportTakesAStartAfterTheWordsAndANewWalletIsBornAtTheTip) {
    const SampleWallet& w = SampleWallet::get();
    state.screen = TuiScreen::import;
    // A date-like text after the words is not accepted as a start, and the words are not kept
    // pending.
    press(std::string(w.phrase.view()) + " 13.12.2026<enter>");
    EXPECT_EQ(state.screen, TuiScreen::import);
    EXPECT_EQ(state.flash, kBadStart);
    EXPECT_FALSE(state.pending_words);
    // The refused text stays in the field, so it is cleared before retyping with a plain height.
    state.import_input.clear();
    press(std::string(w.phrase.view()) + " 1234<enter>" + kPass + "<enter>" + kPass + "<enter>");
    ASSERT_TRUE(state.wallet);
    EXPECT_EQ(state.wallet->document.at("mnemonic").get<std::string>(), w.phrase.view());
    // A number after the words becomes the wallet's birth height for an import.
    EXPECT_EQ(state.wallet->document["birth"], json({{"from", "import"}, {"height", 1234}}));

    // New words: born after the chosen node's tip (height 7 here).
    state.screen = TuiScreen::welcome;
    press(std::string("n") + kPass + "<enter>" + kPass + "<enter>");
    ASSERT_TRUE(state.wallet);
    EXPECT_NE(state.wallet->document.at("mnemonic").get<std::string>(), w.phrase.view());
    // New words are born one block above the chosen node's height: 7 + 1 = 8.
    EXPECT_EQ(state.wallet->document["birth"], json({{"from", "new"}, {"height", 8}}));
}

TEST_F(Tui, OpenChecksThePassphraseThenSyncs) {
    ASSERT_TRUE(save_wallet_file(wallet_, SampleWallet::get().document, kPass));
    press("o");
    ASSERT_EQ(state.screen, TuiScreen::open);
    // A wrong passphrase keeps the open screen and the typed text.
    press("wrong pass<enter>");
    EXPECT_EQ(state.screen, TuiScreen::open);
    EXPECT_EQ(state.flash, "Wrong passphrase.");
    EXPECT_FALSE(state.flash_good);
    EXPECT_EQ(state.open_input.view(), "wrong pass");  // kept for correcting

    // The kept text would otherwise be extended by the next keys, so it is cleared before the
    // right passphrase is typed.
    state.open_input.clear();
    press(std::string(kPass) + "<enter>");
    EXPECT_EQ(state.screen, TuiScreen::wallet);
    EXPECT_EQ(state.flash, "Wallet opened. Synced to height 7.");
    EXPECT_TRUE(state.flash_good);
    ASSERT_TRUE(state.wallet);
    // The passphrase is kept in the session, as later stores of the wallet file need it.
    EXPECT_EQ(state.wallet->passphrase.view(), kPass);
    EXPECT_TRUE(state.open_input.empty());
    EXPECT_EQ(net.heights_seen, std::vector<int64_t>{-1});  // not from scratch: the stored state
}

TEST_F(Tui, OpenWithoutANodeStillOpens) {
    ASSERT_TRUE(save_wallet_file(wallet_, SampleWallet::get().document, kPass));
    net.sync_error = "No node reachable. Start `zol node` or set [P] Peers.";
    press(std::string("o") + kPass + "<enter>");
    EXPECT_EQ(state.screen, TuiScreen::wallet);
    // The wallet still opens, and the flash stays good, when no node answers; the sync's reason is
    // appended to the message.
    EXPECT_EQ(state.flash, "Wallet opened. No node reachable. Start `zol node` or set [P] Peers.");
    EXPECT_TRUE(state.flash_good);
}

TEST_F(Tui, EscOnTheWalletForgetsEverySecret) {
    ASSERT_TRUE(save_wallet_file(wallet_, SampleWallet::get().document, kPass));
    press(std::string("o") + kPass + "<enter>");
    ASSERT_TRUE(state.wallet);
    state.send_inputs[2] = "memo";
    // The file's modification time shows whether closing wrote to it.
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(wallet_);
    press("<esc>");
    EXPECT_EQ(state.screen, TuiScreen::welcome);
    EXPECT_FALSE(state.wallet);
    EXPECT_FALSE(state.sync);
    EXPECT_FALSE(state.node);
    // Closing clears the send fields too, so a memo typed for this wallet does not carry over to
    // the next one.
    EXPECT_EQ(state.send_inputs[2], "");
    EXPECT_EQ(std::filesystem::last_write_time(wallet_), written);
    // After closing, the welcome screen handles q as quit.
    press("q");
    EXPECT_TRUE(state.quit);
}

/*---- Sync ----*/

TEST_F(Tui, SyncReportsHeightAndSkipsStoringAnUnchangedDocument) {
    // The file is stored first, so it has a modification time to compare; changed = false then
    // means the sync should leave it untouched.
    ASSERT_TRUE(save_wallet_file(wallet_, SampleWallet::get().document, kPass));
    open_sample();
    net.changed = false;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(wallet_);
    press("y");
    EXPECT_EQ(state.flash, "Synced to height 7.");
    EXPECT_TRUE(state.flash_good);
    EXPECT_EQ(std::filesystem::last_write_time(wallet_), written);
    ASSERT_TRUE(state.node);
    EXPECT_EQ(state.node->peer, "127.0.0.1:19191");
    // The node shown in the status comes from the sync outcome, and a sync time is recorded.
    EXPECT_GT(state.last_sync_time, 0);

    // Uppercase Y also syncs. A failing sync reports its text as bad but keeps the previous sync
    // result.
    net.sync_error = "Node did not return blocks.";
    press("Y");
    EXPECT_EQ(state.flash, "Node did not return blocks.");
    EXPECT_FALSE(state.flash_good);
    EXPECT_TRUE(state.sync);  // the last good result stays
}

TEST_F(Tui, StatusLineShowsTheNodeChosenAfterTheSyncAndKeepsItWhenNoneAnswers) {
    open_sample();
    NodeStatus best;
    best.peer = "10.9.9.9:19191";
    best.height = 9;
    best.supply = 100000;
    // After a successful sync, choose is asked for the best node, and its answer fills the node,
    // height and supply shown.
    net.chosen = best;
    press("y");
    EXPECT_EQ(net.chooses, 1);
    // Amounts have five decimals, a comma before the decimals and a dot between thousands: supply
    // 100000 shows as "1,00000". "synced" is the sync's own height, which differs from the chosen
    // node's height 9.
    EXPECT_TRUE(shows("  Notes 0   node 10.9.9.9:19191   height 9   synced 7   supply 1,00000 ZOL"));

    // The sync itself still goes through; the status line keeps the last answer.
    net.choose_down = true;
    net.height = 8;
    press("y");
    EXPECT_EQ(state.flash, "Synced to height 8.");
    EXPECT_TRUE(state.flash_good);
    // With no chosen node the sync still succeeds at 8, and the status line keeps the node, height
    // and supply of the last answer.
    EXPECT_TRUE(shows("  Notes 0   node 10.9.9.9:19191   height 9   synced 8   supply 1,00000 ZOL"));

    // A failed sync does not ask at all.
    net.sync_error = "Node did not return blocks.";
    press("y");
    // The count stays at two, because the failed sync makes no third choose call.
    EXPECT_EQ(net.chooses, 2);
}

TEST_F(Tui, SyncWithoutAWallet) {
    // Called directly without an open wallet, it refuses before any node is asked.
    auto r = tui_sync(state, calls, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Open a wallet first.");
    EXPECT_EQ(net.syncs, 0);
}

/*---- Send ----*/

TEST_F(Tui, SendRefusesBeforeAnythingLeaves) {
    open_sample();
    // One own note of 500000 units, shown as "5,00000 ZOL", is both the balance and the only
    // spendable note.
    net.view.spendable.push_back(own_note(500000));
    net.view.balance = 500000;
    const std::string to = derive_keys(SampleWallet::get().master, 4).address;
    struct Case {
        const char* amount;
        bool synced;
        const char* recipient;
        const char* want;
    };
    const Case cases[] = {
        {"abc", true, to.c_str(), "Amount not understood."},
        {"1", false, to.c_str(), "Sync with a node first."},
        {"5,00001", true, to.c_str(), "Insufficient balance."},
        {"1", true, "zol1nonsense", "Invalid ZOL address."},
        {"0", true, to.c_str(), "Amount must be positive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        // Each row clears the last sync result, so the send must sync first; the unsynced rows
        // make that sync fail.
        net.sync_error = c.synced ? std::nullopt : std::optional<std::string>("No node reachable.");
        state.sync.reset();
        state.screen = TuiScreen::send;
        state.send_inputs = {c.recipient, c.amount, "memo"};
        press("<enter>");
        EXPECT_EQ(state.screen, TuiScreen::send);
        // The failing sync's text is not shown; the send screen reports its own "Sync with a node
        // first.". "5,00001" is one unit above the balance of 500000.
        EXPECT_EQ(state.flash, c.want);
        EXPECT_FALSE(state.flash_good);
        EXPECT_EQ(state.send_inputs[1], c.amount);  // inputs kept
    }
    // None of the refused rows reached the node.
    EXPECT_EQ(net.submits, 0);
}

TEST_F(Tui, SendSubmitsRecordsStoresAndReturnsToTheWallet) {
    ASSERT_TRUE(save_wallet_file(wallet_, SampleWallet::get().document, kPass));
    open_sample();
    net.view.spendable.push_back(own_note(300000));
    net.view.balance = 300000;
    const std::string to = derive_keys(SampleWallet::get().master, 4).address;
    state.screen = TuiScreen::send;
    // The address and memo have surrounding spaces that are trimmed. "1,5" is read as 150000
    // units.
    state.send_inputs = {" " + to + " ", "1,5", "  bread  "};
    press("<enter>");
    EXPECT_EQ(state.screen, TuiScreen::wallet);
    EXPECT_EQ(state.flash, "Submitted cccccccccc. Waiting for node confirmations.");
    EXPECT_TRUE(state.flash_good);
    EXPECT_EQ(net.submits, 1);
    EXPECT_EQ(net.syncs, 2);  // before and after
    ASSERT_TRUE(net.submitted);
    EXPECT_EQ(net.submitted->inputs.size(), 1u);
    // The single 300000 note pays 150000 and returns 150000 as change.
    EXPECT_EQ(net.submitted->outputs.size(), 2u);  // payment and change
    // All three fields are cleared after a submission.
    EXPECT_EQ(state.send_inputs, (std::array<std::string, 3>{"", "", ""}));

    auto stored = load_wallet_file(wallet_, kPass);
    ASSERT_TRUE(stored) << stored.error_text();
    const auto sends = read_sends(*stored);
    ASSERT_EQ(sends.count(net.txid), 1u);
    EXPECT_EQ(sends.at(net.txid).memo, "bread");
    EXPECT_EQ(sends.at(net.txid).to, to);
    // The record stored under the txid keeps the trimmed memo, the recipient and the amount in
    // units.
    EXPECT_EQ(stored->at("sends").at(net.txid).at("amount"), 150000);
}

TEST_F(Tui, RefusedSubmissionKeepsTheSendScreen) {
    open_sample();
    net.view.spendable.push_back(own_note(300000));
    net.view.balance = 300000;
    net.submit_error = "Node did not accept the transaction.";
    state.screen = TuiScreen::send;
    state.send_inputs = {derive_keys(SampleWallet::get().master, 4).address, "1", ""};
    press("<enter>");
    EXPECT_EQ(state.screen, TuiScreen::send);
    EXPECT_EQ(state.flash, "Node did not accept the transaction.");
    EXPECT_FALSE(state.flash_good);
    EXPECT_EQ(state.send_inputs[1], "1");
    // Nothing is recorded as sent when the node refuses, so a retry does not leave a duplicate
    // record.
    EXPECT_TRUE(read_sends(state.wallet->document).empty());
}

TEST_F(Tui, SubmittedPaymentIsNotOfferedAgainWhenTheFileCannotBeStored) {
    open_sample();
    net.view.spendable.push_back(own_note(300000));
    net.view.balance = 300000;
    net.changed = false;  // the sync before the send has nothing to store
    put(dir_ + "/blocker", "x");
    state.wallet_path = dir_ + "/blocker/zol.wallet";
    // The wallet's own path is moved too, as the store after sending uses it.
    state.wallet->path = state.wallet_path;
    state.screen = TuiScreen::send;
    state.send_inputs = {derive_keys(SampleWallet::get().master, 4).address, "1", "rent"};
    press("<enter>");
    EXPECT_EQ(net.submits, 1);
    EXPECT_EQ(state.screen, TuiScreen::wallet);
    EXPECT_FALSE(state.flash_good);
    EXPECT_EQ(state.flash.rfind("Submitted cccccccccc. Wallet file not saved: ", 0), 0u) << state.flash;
    // The payment did reach the node, so the fields are cleared and it cannot be sent twice by
    // another Enter, even though the save failed.
    EXPECT_EQ(state.send_inputs[0], "");
    EXPECT_EQ(read_sends(state.wallet->document).count(net.txid), 1u);  // still known in this session

    // Once the disk can be written again, the next sync stores the record of
    // the payment, although it finds nothing new.
    std::filesystem::remove(dir_ + "/blocker");
    // changed is still false, yet this sync writes the file. The payment record that could not be
    // saved earlier is stored now.
    press("y");
    EXPECT_EQ(state.flash, "Synced to height 7.");
    auto stored = load_wallet_file(state.wallet->path, kPass);
    ASSERT_TRUE(stored) << stored.error_text();
    EXPECT_EQ(read_sends(*stored).count(net.txid), 1u);
}

/*---- History ----*/

SyncView three_entries() {
    // Three entries: a pending one with 1 of 2 acks and no height or time, a sent one whose memo
    // holds a line break and an escape sequence and whose time is one day after the epoch, and one
    // with a direction the screen does not know.
    SyncView v;
    HistoryEntry pending;
    pending.dir = "pending";
    pending.amount = 70000;
    pending.txid = std::string(64, 'd');
    pending.acks = 1;
    pending.need = 2;
    HistoryEntry out;
    out.dir = "out";
    out.amount = 5;
    out.height = 9;
    out.time = 86400;
    out.memo = "line\nbreak\x1b[2J";
    out.txid = std::string(64, 'e');
    HistoryEntry odd;
    odd.dir = "sideways";
    odd.height = 3;
    v.history = {pending, out, odd};
    return v;
}

TEST_F(Tui, HistorySelectionWrapsAndShowsDetails) {
    open_sample();
    net.view = three_entries();
    state.history_selection = 2;
    // Opening history syncs and selects index 0, the newest entry, whatever the old selection was.
    press("h");
    ASSERT_EQ(state.screen, TuiScreen::history);
    EXPECT_EQ(state.history_selection, 0u);  // the newest entry
    press("<up>");
    EXPECT_EQ(state.history_selection, 2u);
    press("<down>");
    EXPECT_EQ(state.history_selection, 0u);
    // Four steps down from 0 wrap three times through the list of three entries: 4 mod 3 = 1.
    press("<down><down><down><down>");
    EXPECT_EQ(state.history_selection, 1u);

    // In the details, the memo's line break becomes a space and the escape byte is dropped, while
    // "[2J" stays as plain text. Time 86400 shows as one day after the epoch, and fields with no
    // value get a placeholder.
    press("<enter>");
    ASSERT_EQ(state.screen, TuiScreen::transaction);
    EXPECT_TRUE(shows("  Direction  out"));
    EXPECT_TRUE(shows("  Memo       line break [2J"));  // no control character reaches the terminal
    EXPECT_TRUE(shows("  From       \xE2\x80\x94"));
    EXPECT_TRUE(shows("  Time       1970-01-02 00:00:00"));
    EXPECT_TRUE(shows("  Height     9"));
    EXPECT_TRUE(shows("  " + std::string(64, 'e')));
    // Esc goes back to the list, and up from 1 selects the pending entry.
    press("<esc><up><enter>");
    // A pending entry has no height, so its Height line shows the mempool with acks over the acks
    // needed, 1/2. 70000 units show as "0,70000".
    EXPECT_EQ(screen_text(), (std::vector<std::string>{
                                 "  Direction  pending",
                                 "  Amount     0,70000 ZOL",
                                 "  Memo       \xE2\x80\x94",
                                 "  From       \xE2\x80\x94",
                                 "  To         \xE2\x80\x94",
                                 "  Time       \xE2\x80\x94",
                                 "  Height     Mempool  1/2",
                                 "  TxHash",
                                 "  " + std::string(64, 'd'),
                                 "",
                                 "  Esc back to list",
                             }));
    // q from the details returns to the list. Up from 0 wraps to the unknown direction, which is
    // shown as "?".
    press("q<up><enter>");
    EXPECT_TRUE(shows("  Direction  ?"));

    // Reloading with the selection beyond a list that shrank takes its last entry.
    press("q");
    // The selection is still 2 when the list shrinks to two entries, so reopening picks the last
    // entry, 1.
    net.view.history.resize(2);
    press("h");
    EXPECT_EQ(state.screen, TuiScreen::history);
    EXPECT_EQ(state.history_selection, 1u);
}

TEST_F(Tui, ExportKeyWritesTheHistoryBesideTheWalletFile) {
    open_sample();
    state.screen = TuiScreen::history;
    // Export does not sync by itself, so with no sync result it refuses.
    press("e");
    EXPECT_EQ(state.flash, "Sync with a node first.");
    EXPECT_FALSE(state.flash_good);

    net.view = three_entries();
    net.view.history[1].memo = "Leiter f\xC3\xBCr Anna, \"1,5 h\"";
    // h syncs and loads the history, and uppercase E exports the same as e.
    press("hE");
    const std::string path = history_csv_path(wallet_);
    // The CSV goes in the wallet file's own directory, under a fixed name.
    EXPECT_EQ(path, dir_ + "/wallets/zol-history.csv");
    EXPECT_EQ(state.flash, "History saved to " + path + ".");
    EXPECT_TRUE(state.flash_good);
    EXPECT_EQ(state.screen, TuiScreen::history);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path), history_csv(net.view.history));
    // The memo holds a comma and quotes, so the CSV field is quoted and each inner quote is
    // doubled.
    EXPECT_NE(read_file(path)->find("\"Leiter f\xC3\xBCr Anna, \"\"1,5 h\"\"\""), std::string::npos);

    // A place that cannot be written is reported and the screen stays.
    std::filesystem::remove(path);
    // A directory now stands at the CSV's path, so writing the file fails.
    std::filesystem::create_directory(path);
    press("e");
    EXPECT_FALSE(state.flash_good);
    EXPECT_TRUE(state.flash.starts_with("History not saved: ")) << state.flash;
}

TEST_F(Tui, PasteInATextFieldIsTypedWithLineEndsAsSpaces) {
    state.screen = TuiScreen::import;
    tui_handle_key(state, TuiKey::paste("aqua\nbellum\r\ncaelum\tdomus\x01 \xC3\xA9\xFF\n"), calls);
    // Line feeds, CRLF pairs and tabs each become one space. The control byte and the invalid byte
    // 0xFF are dropped, and é is kept. The final line end adds no trailing space.
    EXPECT_EQ(state.import_input.view(), "aqua bellum caelum domus \xC3\xA9");
    EXPECT_EQ(state.screen, TuiScreen::import) << "a pasted line end is not Enter";
}

TEST_F(Tui, PaymentRequestInToFillsAmountAndMemo) {
    open_sample();
    const std::string addr = derive_keys(SampleWallet::get().master, 0).address;
    const std::string memo = "Leiter f\xC3\xBCr Anna & Co.";
    // The request uses a dot decimal, 1.5, and percent-encodes the memo's space, ü and &.
    const std::string uri = "zol:" + addr + "?amount=1.5&memo=Leiter%20f%C3%BCr%20Anna%20%26%20Co.";
    // Each part starts from the same typed fields and an empty flash, so any message seen comes
    // from that part alone.
    auto reset = [&](std::size_t focus) {
        state.screen = TuiScreen::send;
        state.send_inputs = {"typed", "9", "old"};
        state.send_focus = focus;
        state.flash.clear();
    };
    auto fields = [&] { return std::vector<std::string>(state.send_inputs.begin(), state.send_inputs.end()); };
    // The request amount is shown in the wallet's own format, 150000 units as "1,50000 ZOL", and
    // the memo is percent-decoded.
    const std::vector<std::string> filled = {addr, "1,50000 ZOL", memo};
    const std::vector<std::string> untouched = {"typed", "9", "old"};

    // Pasted into To (bracketed paste): the whole request at once.
    reset(0);
    tui_handle_key(state, TuiKey::paste(uri + "\n"), calls);
    EXPECT_EQ(fields(), filled);
    EXPECT_EQ(state.flash, "Payment request read: check amount and memo, Enter sends.");
    EXPECT_EQ(state.send_focus, 0u);

    // Typed or pasted key by key: read when To is left, or at Enter,
    // which then sends nothing yet.
    reset(0);
    // press types after the existing text, so To is emptied first to hold only the request.
    state.send_inputs[0].clear();
    press(uri + "<tab>");
    EXPECT_EQ(fields(), filled);
    EXPECT_EQ(state.send_focus, 1u);
    reset(0);
    state.send_inputs[0].clear();
    // Enter in To with a request fills the fields but neither syncs nor submits, so the user can
    // check them first.
    press(uri + "<enter>");
    EXPECT_EQ(fields(), filled);
    EXPECT_EQ(net.submits, 0);
    EXPECT_EQ(net.syncs, 0);
    EXPECT_EQ(state.screen, TuiScreen::send);

    // A bare "zol:" address only loses its scheme.
    reset(0);
    // An uppercase scheme with no query is only stripped; amount and memo keep their typed values.
    tui_handle_key(state, TuiKey::paste("ZOL:" + addr), calls);
    EXPECT_EQ(fields(), (std::vector<std::string>{addr, "9", "old"}));

    // Unreadable: nothing changes but the reason shown.
    reset(0);
    // A comma decimal is not accepted inside a request, and no field changes when one is refused.
    tui_handle_key(state, TuiKey::paste("zol:" + addr + "?amount=1,5"), calls);
    EXPECT_EQ(fields(), untouched);
    EXPECT_EQ(state.flash, "Request amount not understood.");
    EXPECT_FALSE(state.flash_good);
    reset(0);
    // A memo of 281 characters is refused as part of a request, before anything is sent.
    state.send_inputs[0] = "zol:" + addr + "?memo=" + std::string(281, 'm');
    press("<enter>");
    EXPECT_EQ(state.flash, "Request memo too long.");
    EXPECT_EQ(net.submits, 0);

    // Pasted into Amount or Memo, a request is only text.
    reset(2);
    // Outside To, the pasted request is appended to the memo as plain text.
    tui_handle_key(state, TuiKey::paste(uri), calls);
    EXPECT_EQ(fields(), (std::vector<std::string>{"typed", "9", "old" + uri}));
}

TEST_F(Tui, HistoryKeySelectsTheNewestEntryOrTheLastWhenBeyondTheList) {
    struct Case {
        const char* name;
        TuiScreen from;
        std::size_t selected;  // before the key
        std::size_t entries;   // after the sync
        std::size_t want;
    };
    // After the sync, a selection inside the new list goes back to the newest entry, 0. One beyond
    // the list goes to the last entry, so 5 with three entries gives 2 and 2 with two entries
    // gives 1. An empty list gives 0.
    const Case cases[] = {
        {"wallet, inside the list", TuiScreen::wallet, 2, 3, 0},
        {"history reload, inside the list", TuiScreen::history, 2, 3, 0},
        {"history reload, last entry", TuiScreen::history, 1, 2, 0},
        {"history reload, beyond a shrunk list", TuiScreen::history, 2, 2, 1},
        {"wallet, beyond the list", TuiScreen::wallet, 5, 3, 2},
        {"empty list", TuiScreen::history, 4, 0, 0},
    };
    open_sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net.view = three_entries();
        net.view.history.resize(c.entries);
        state.screen = c.from;
        state.history_selection = c.selected;
        press("h");
        EXPECT_EQ(state.screen, TuiScreen::history);
        EXPECT_EQ(state.history_selection, c.want);
    }
}

TEST_F(Tui, TransactionTimeIsUtcCalendarTime) {
    struct Case {
        uint64_t time;
        const char* want;
    };
    // The cases include a leap day and the largest uint64_t value, which still gives a calendar
    // date at second resolution in UTC.
    const Case cases[] = {
        {1, "1970-01-01 00:00:01"},
        {951782400, "2000-02-29 00:00:00"},
        {1700000000, "2023-11-14 22:13:20"},
        {253402300799, "9999-12-31 23:59:59"},
        {18446744073709551615u, "584554051223-11-09 07:00:15"},
    };
    open_sample();
    for (const Case& c : cases) {
        HistoryEntry e;
        e.dir = "in";
        e.height = 4;
        e.time = c.time;
        net.view.history = {e};
        state.screen = TuiScreen::wallet;
        press("h<enter>");
        ASSERT_EQ(state.screen, TuiScreen::transaction);
        EXPECT_TRUE(shows(std::string("  Time       ") + c.want)) << c.time << ": " << screen_text()[5];
    }
}

TEST_F(Tui, HistoryNeedsASync) {
    open_sample();
    net.sync_error = "No node reachable. Start `zol node` or set [P] Peers.";
    // History syncs first; when that fails the screen stays on the wallet and shows the sync's
    // reason.
    press("h");
    EXPECT_EQ(state.screen, TuiScreen::wallet);
    EXPECT_EQ(state.flash, "No node reachable. Start `zol node` or set [P] Peers.");
    EXPECT_FALSE(state.flash_good);
}

/*---- Addresses ----*/

TEST_F(Tui, NewReceiveAddressIsStoredAndJoinsTheKeyRing) {
    ASSERT_TRUE(save_wallet_file(wallet_, SampleWallet::get().document, kPass));
    open_sample();
    // a opens the addresses screen, and Enter there makes the next receive address, numbered 1.
    press("a<enter>");
    EXPECT_EQ(state.flash, "Receive address #1.");
    EXPECT_TRUE(state.flash_good);
    ASSERT_EQ(state.wallet->keyring.size(), 2u);
    EXPECT_EQ(state.wallet->keyring[0].index, 0u);  // still the sender
    EXPECT_EQ(state.wallet->keyring[1].address, current_address(state.wallet->document));
    auto stored = load_wallet_file(wallet_, kPass);
    ASSERT_TRUE(stored);
    // The new address is stored in the file and becomes the document's current address.
    EXPECT_EQ(current_address(*stored), state.wallet->keyring[1].address);
    // The list line shows the number, the address and its label "recv-1".
    EXPECT_TRUE(shows("  #1   " + state.wallet->keyring[1].address + "  recv-1"));
    EXPECT_TRUE(shows("  " + state.wallet->keyring[1].address));
}

TEST_F(Tui, NewReceiveAddressThatCannotBeStoredIsTakenBack) {
    open_sample();
    put(dir_ + "/blocker", "x");
    state.wallet_path = dir_ + "/blocker/zol.wallet";
    state.wallet->path = state.wallet_path;
    const std::string before = current_address(state.wallet->document);
    // Storing the new address fails, so the document goes back to its single address and the
    // current one does not change.
    press("a");
    press("n");
    EXPECT_FALSE(state.flash_good);
    EXPECT_EQ(current_address(state.wallet->document), before);
    EXPECT_EQ(state.wallet->document.at("addresses").size(), 1u);
}

/*---- Screens ----*/

TEST_F(Tui, WalletScreenShowsBalanceStatusAndReserved) {
    open_sample();
    // The balance shows a placeholder until the first sync.
    EXPECT_TRUE(shows("  \xE2\x80\x94"));  // no balance before the first sync
    net.view.spendable.push_back(own_note(123456789));
    net.view.balance = 123456789;
    net.view.reserved = 86400;
    press("y");
    EXPECT_TRUE(shows("  Balance (only you)"));
    // 123456789 units show as "1.234,56789": a dot between thousands, a comma before the five
    // decimals. The reserved 86400 shows as "0,86400".
    EXPECT_TRUE(shows("  1.234,56789 ZOL"));
    EXPECT_TRUE(shows("  Receive address"));
    EXPECT_TRUE(shows("  " + current_address(state.wallet->document)));
    // "Notes 1" counts the one spendable note of the sync view.
    EXPECT_TRUE(shows("  Notes 1   node 127.0.0.1:19191   height 7   synced 7   supply 1.234,56789 ZOL"));
    EXPECT_TRUE(shows("  Reserved 0,86400 ZOL"));
    EXPECT_TRUE(shows("  [S] Send  [H] History  [A] Addresses  [N] Notes  [B] Seed  [P] Peers  [Y] Sync"));
    // The title is the screen's name with a space on each side.
    EXPECT_EQ(tui_view(state, 80).title, " wallet ");
}

TEST_F(Tui, EveryScreenHasItsTitleAndHint) {
    struct Case {
        TuiScreen screen;
        const char* title;
        const char* hint;
    };
    const Case cases[] = {
        {TuiScreen::welcome, " welcome ", "  [N] New  [O] Open  [I] Import  [P] Peers  [Q] Quit"},
        {TuiScreen::open, " open ", "  Enter opens  Esc back"},
        {TuiScreen::import, " import ", "  Enter continue  Esc back"},
        {TuiScreen::passphrase, " passphrase ", "  Enter continue  Esc back"},
        {TuiScreen::repeat, " repeat ", "  Enter continue  Esc back"},
        {TuiScreen::seed, " Seed ", "  Enter continue  Esc back"},
        {TuiScreen::wallet, " wallet ",
         "  [S] Send  [H] History  [A] Addresses  [N] Notes  [B] Seed  [P] Peers  [Y] Sync  [W] New  [I] Import  "
         "[Q] Quit"},
        {TuiScreen::send, " send ", "  Tab fields  Enter send  Esc back"},
        {TuiScreen::notes, " notes ", "  Esc back"},
        {TuiScreen::peers, " peers ", "  Tab fields  Enter save  Esc back"},
        {TuiScreen::history, " history ", "  \xE2\x86\x91\xE2\x86\x93 select  Enter details  [E] Export CSV  Esc back"},
        {TuiScreen::transaction, " transaction ", "  Esc back"},
        {TuiScreen::addresses, " addresses ", "  [N] New receive address  Esc back"},
    };
    open_sample();
    for (const Case& c : cases) {
        state.screen = c.screen;
        const TuiView v = tui_view(state, 80);
        EXPECT_EQ(v.title, c.title);
        EXPECT_EQ(v.hint, c.hint);
        // Every screen gives at least one line, even with no sync result.
        EXPECT_FALSE(v.lines.empty()) << c.title;
    }
}

TEST_F(Tui, TextScreensShowTheirFixedLines) {
    state.screen = TuiScreen::welcome;
    EXPECT_EQ(screen_text(), (std::vector<std::string>{
                                 "  Wallet (terminal)",
                                 "  13 Latin words. No account. No issuer.",
                                 "  Amount and memo only for you and the recipient.",
                                 "",
                                 "  [N] New \xE2\x80\x94 create a wallet with a passphrase",
                                 "  [O] Open \xE2\x80\x94 stored file",
                                 "  [I] Import \xE2\x80\x94 13 words, then passphrase",
                                 "  [P] Peers \xE2\x80\x94 other nodes (1\xE2\x80\x93" "5)",
                                 "  [Q] Quit",
                             }));

    state.screen = TuiScreen::passphrase;
    // "abcé" is five bytes but four characters, and the screen shows one mask per character.
    press("abc\xC3\xA9");
    EXPECT_TRUE(shows("At least 8 characters. Stores the wallet file."));
    EXPECT_TRUE(shows("  \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"));  // one dot per character

    state.screen = TuiScreen::send;
    state.send_inputs = {"zol1abc", "2", "hi"};
    // The focused field, here the amount, is the line marked with " > ".
    state.send_focus = 1;
    EXPECT_EQ(screen_text(), (std::vector<std::string>{
                                 "   To     zol1abc",
                                 " > Amount 2",
                                 "   Memo   hi",
                                 "",
                                 "  Tab fields \xC2\xB7 Enter send \xC2\xB7 Esc back",
                                 "  Only the two of you can read the memo.",
                             }));

    state.screen = TuiScreen::peers;
    const std::vector<std::string> peers = screen_text();
    EXPECT_EQ(peers[0], "  Remote nodes (1\xE2\x80\x93" "5). The wallet never reads the chain file.");
    EXPECT_EQ(peers.back(), "  Enter saves \xC2\xB7 Esc back");

    state.screen = TuiScreen::history;
    EXPECT_TRUE(shows("  No movements yet."));
    EXPECT_TRUE(shows("  Esc back"));
}

TEST_F(Tui, ImportInputWrapsSoTheWholePhraseStaysInView) {
    state.screen = TuiScreen::import;
    const std::string phrase(SampleWallet::get().phrase.view());
    press(phrase);
    const TuiView v = tui_view(state, 40);
    std::string joined;
    std::size_t input_lines = 0;
    // Input lines start at index 3 and end at the first empty line. Each is at most 40 bytes and
    // begins with a two-character indent.
    for (std::size_t i = 3; i < v.lines.size() && !v.lines[i].text.empty(); ++i) {
        EXPECT_LE(v.lines[i].text.size(), 40u);
        joined += v.lines[i].text.substr(2);
        ++input_lines;
    }
    EXPECT_GT(input_lines, 1u);
    // Joined without indents the lines give back the phrase exactly, so wrapping neither drops nor
    // adds a character.
    EXPECT_EQ(joined, phrase);
}

TEST(TuiDirection, KnownDirectionsAndTheRest) {
    EXPECT_EQ(tui_direction("in"), "in");
    EXPECT_EQ(tui_direction("out"), "out");
    EXPECT_EQ(tui_direction("pending"), "pending");
    // Only the three exact lowercase names are known; anything else, uppercase or empty, becomes
    // "?".
    EXPECT_EQ(tui_direction("IN"), "?");
    EXPECT_EQ(tui_direction(""), "?");
}

TEST(TuiBusyLine, ShowsTheBlocksOfARunningSync) {
    // A sync that is running and in the "blocks" phase shows a count; an idle or other phase shows
    // only "Working".
    auto progress = [](const char* phase, int64_t start, int64_t synced, int64_t target) {
        SyncProgress p;
        p.running = std::string(phase) != "idle";
        p.phase = phase;
        p.start_height = start;
        p.synced = synced;
        p.target = target;
        return p;
    };
    // The cases fit the percent being the truncated share of blocks scanned since start_height.
    // (4095 - (-1)) / (9999 - (-1)) = 4096 / 10000 gives 40. (150 - 99) / (199 - 99) = 51 / 100
    // gives 51. A synced height of -1 is shown as block 0. When start equals target there is
    // nothing to scan, and the line says "Working".
    const std::string dots = "\xE2\x80\xA6";
    const struct {
        SyncProgress p;
        std::string line;
    } cases[] = {
        {progress("idle", -1, -1, -1), "Working" + dots},
        {progress("node", -1, -1, -1), "Working" + dots},
        {progress("blocks", -1, -1, 9999), "Syncing block 0 of 9999 (0%)" + dots},
        {progress("blocks", -1, 4095, 9999), "Syncing block 4095 of 9999 (40%)" + dots},
        {progress("blocks", 99, 150, 199), "Syncing block 150 of 199 (51%)" + dots},
        {progress("blocks", -1, 9999, 9999), "Syncing block 9999 of 9999 (100%)" + dots},
        {progress("blocks", 50, 50, 50), "Working" + dots},  // nothing to scan
    };
    for (const auto& c : cases) EXPECT_EQ(tui_busy_line(c.p), c.line) << c.p.phase << " " << c.p.synced;
}

}  // namespace
}  // namespace zol
