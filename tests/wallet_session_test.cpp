/*
 * Checks WalletSession and the process-wide session built on it. build_view turns the session into
 * a JSON document whose exact text, key order, amount and time formats, and peer counts are pinned
 * down. fill_peer_slots chooses among the open document, the peer file, ZOL_DEFAULT_PEERS and the
 * built-in list, in that order. install and drop_wallet set up and clear the wallet state.
 * with_session runs one operation under a lock and returns the view afterwards, turning exceptions
 * into a failed flash; replace_session starts it over from the environment.
 */
#include "wallet_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "codec.h"
#include "text.h"
#include "fileio.h"
#include "test_util.h"
#include "wallet_env.h"
#include "peer_file.h"
#include "walletdb.h"

using namespace zol;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The base fixture gives each test a fresh HOME and ZOL_WALLET_PATH, which WalletSession::create
// picks up as its wallet_path.
class Session : public zol::test::WalletEnv {
protected:
    // Slot texts as the view shows them.
    static std::vector<std::string> slot_texts(const WalletSession& s) {
        // Slot texts in slot order; status and height are dropped.
        std::vector<std::string> out;
        for (const PeerSlot& p : s.peers) out.push_back(p.text);
        return out;
    }
    // Pads with empty strings to the five slots a session holds, so a shorter source list compares
    // equal to the slot texts.
    static std::vector<std::string> padded(std::vector<std::string> v) {
        v.resize(5);
        return v;
    }
    static Words words_of(std::initializer_list<const char*> ws) {
        Words out;
        for (const char* w : ws) out.emplace_back(w);
        return out;
    }
};

/*---- View document ----*/

TEST_F(Session, FreshSessionWithoutWalletFile_ExactViewText) {
    // The built-in list has four entries, so the fifth slot is blank. With no wallet file the gate
    // is welcome, and -1 marks every unknown height.
    const WalletSession s = WalletSession::create();
    EXPECT_EQ(s.wallet_path, wallet_);
    const auto d = default_peers();
    ASSERT_EQ(d.size(), 4u);
    std::string peers;
    // Each default peer shows as an empty-status slot at height -1; the trailing comma joins it to
    // the blank fifth slot.
    for (const std::string& p : d) peers += R"({"addr":")" + p + R"(","height":-1,"status":"empty"},)";
    const std::string want =
        R"({"addresses":[],"balance":"0,00000 ZOL","exists":false,"flash":null,"flash_ok":null,)"
        R"("gate":"welcome","height":-1,"history":[],"node":"no node","ok":true,"peers":[)" +
        peers + R"({"addr":"","height":-1,"status":"empty"}],"peers_n":4,"peers_up":0,"recv":"",)"
                R"("reserved":"","seed":null,"show_seed":false,"synced":-1})";
    EXPECT_EQ(s.build_view().dump(), want);
}

TEST_F(Session, ExistsFollowsTheFileWithoutAnyOperation) {
    // The content is no real wallet, yet the gate becomes unlock; only the file's presence counts.
    put(wallet_, "zolw1.x.y");
    const WalletSession s = WalletSession::create();
    json v = s.build_view();
    EXPECT_EQ(v["gate"], "unlock");
    EXPECT_EQ(v["exists"], true);

    // exists is checked again at each build_view, while the screen chosen at create stays.
    fs::remove(wallet_);
    v = s.build_view();
    EXPECT_EQ(v["exists"], false);
    EXPECT_EQ(v["gate"], "unlock") << "the screen changes only by an operation";

    // A directory at the path is not a wallet file.
    fs::create_directories(wallet_);
    EXPECT_EQ(s.build_view()["exists"], false);
    EXPECT_EQ(WalletSession::create().screen, Screen::welcome);
}

TEST_F(Session, SeedIsShownOnTheSeedScreenOrOnRequestOnly) {
    struct Case {
        Screen screen;
        bool show;
        bool have_words;
        const char* want;
    };
    // seed is null unless the screen is seed or show_seed is set. When it is allowed but no words
    // are held, it is an empty array.
    const Case cases[] = {
        {Screen::main, false, true, "null"},
        {Screen::welcome, false, true, "null"},
        {Screen::seed, false, false, "[]"},
        {Screen::seed, false, true, R"(["alpha","beta"])"},
        {Screen::main, true, false, "[]"},
        {Screen::main, true, true, R"(["alpha","beta"])"},
        {Screen::unlock, true, true, R"(["alpha","beta"])"},
    };
    for (const Case& c : cases) {
        WalletSession s = WalletSession::create();
        s.screen = c.screen;
        s.show_seed = c.show;
        if (c.have_words) {
            s.wallet.emplace();
            s.wallet->seed_words = words_of({"alpha", "beta"});
        }
        const json v = s.build_view();
        EXPECT_EQ(v["seed"].dump(), c.want) << screen_name(c.screen) << " show=" << c.show;
        EXPECT_EQ(v["show_seed"], c.show);
    }
}

// Both counts skip slots that trim to nothing, including tab and U+3000, so peers_n is 2 and
// peers_up is 1. A blank slot also shows as empty even though it is stored online.
TEST_F(Session, PeerCountsIgnoreBlankSlotsWhateverTheirStatus) {
    WalletSession s = WalletSession::create();
    s.peers[0] = {"10.0.0.1:19191", PeerStatus::online, 12};
    s.peers[1] = {"   ", PeerStatus::online, 3};  // stale status of a slot now blank
    s.peers[2] = {"10.0.0.3", PeerStatus::offline, -1};
    s.peers[3] = {"\u3000\t", PeerStatus::offline, -1};
    s.peers[4] = {"", PeerStatus::empty, -1};
    const json v = s.build_view();
    EXPECT_EQ(v["peers_n"], 2);
    EXPECT_EQ(v["peers_up"], 1);
    ASSERT_EQ(v["peers"].size(), 5u);
    EXPECT_EQ(v["peers"][0].dump(), R"({"addr":"10.0.0.1:19191","height":12,"status":"online"})");
    EXPECT_EQ(v["peers"][1]["addr"], "   ");
    EXPECT_EQ(v["peers"][1]["status"], "empty");
    EXPECT_EQ(v["peers"][2]["status"], "offline");
    EXPECT_EQ(v["peers"][3]["status"], "empty");
}

TEST_F(Session, AddressesAndReceiveAddress) {
    WalletSession s = WalletSession::create();
    s.wallet.emplace();
    // With current_index 7 matching no entry, recv comes from the last entry. "junk" has no
    // address, so the primary key set's address stands in.
    s.wallet->document = json::parse(R"({"addresses":[
        {"index":0,"address":"zol1a","label":"primary"},
        {"index":1,"address":"zol1b"},
        {"index":-4,"address":"zol1b"},
        {"index":2},
        "junk"],"current_index":7})");
    // No entry has index 7 and the last has no address text: recv is empty,
    // so the primary key set stands in.
    WalletKeys primary;
    primary.address = "zol1primary";
    s.wallet->keyring = {primary};
    EXPECT_EQ(s.build_view()["recv"], "zol1primary");

    // Erasing 4 before 3 keeps the index of the second target unchanged.
    s.wallet->document["addresses"].erase(4);
    s.wallet->document["addresses"].erase(3);
    const json v = s.build_view();
    // The last entry now gives "zol1b". "current" marks each entry whose address equals recv,
    // index -4 is shown as 0, and labels are left out.
    EXPECT_EQ(v["recv"], "zol1b");
    EXPECT_EQ(v["addresses"].dump(),
              R"([{"address":"zol1a","current":false,"index":0},{"address":"zol1b","current":true,"index":1},)"
              R"({"address":"zol1b","current":true,"index":0}])");

    // A non-array "addresses" lists nothing; with no wallet open, recv is empty.
    s.wallet->document["addresses"] = "not an array";
    EXPECT_EQ(s.build_view()["addresses"], json::array());
    s.wallet.reset();
    EXPECT_EQ(s.build_view()["recv"], "");
}

TEST_F(Session, SyncedHeightOnlyForSigned64BitIntegers) {
    struct Case {
        const char* doc;  // null: no document
        int64_t want;
    };
    // Only a JSON integer that fits int64 is read. 9223372036854775808 is one past the largest
    // int64, and nlohmann keeps it unsigned, so it gives -1, as do 5.0, "5" and every other shape.
    const Case cases[] = {
        {nullptr, -1},
        {R"({"sync":{"height":5}})", 5},
        {R"({"sync":{"height":-3}})", -3},
        {R"({"sync":{"height":9223372036854775807}})", 9223372036854775807},
        {R"({"sync":{"height":9223372036854775808}})", -1},
        {R"({"sync":{"height":5.0}})", -1},
        {R"({"sync":{"height":"5"}})", -1},
        {R"({"sync":{}})", -1},
        {R"({"sync":[5]})", -1},
        {R"({"sync":"x"})", -1},
        {R"([1])", -1},
    };
    for (const Case& c : cases) {
        WalletSession s = WalletSession::create();
        if (c.doc) {
            s.wallet.emplace();
            s.wallet->document = json::parse(c.doc);
        }
        EXPECT_EQ(s.build_view()["synced"], c.want) << (c.doc ? c.doc : "no document");
    }
}

TEST_F(Session, SyncViewAmountsHistoryAndNodeStatus) {
    WalletSession s = WalletSession::create();
    SyncView sv;
    sv.balance = 123456789;
    sv.reserved = 0;
    // Fields after the address are amount, height, time, acks and need. A time of 0 shows as an em
    // dash, and an amount of 86400 units shows as "0,86400 ZOL".
    sv.history.push_back({"pending", "rent", "t1", "zol1me", "zol1you", 86400, 0, 0, 1, 2});
    sv.history.push_back({"in", "", "t0", "zol1them", "", 1, 7, 86400, 0, 0});
    s.sync_view = sv;
    NodeStatus st;
    st.peer = "10.0.0.9:19191";
    st.height = 42;
    s.last_status = st;
    json v = s.build_view();
    // 123456789 units read as 1234 whole ZOL and 56789 in five decimals after a comma, with the
    // thousands grouped by a dot.
    EXPECT_EQ(v["balance"], "1.234,56789 ZOL");
    EXPECT_EQ(v["reserved"], "");
    EXPECT_EQ(v["node"], "10.0.0.9:19191");
    EXPECT_EQ(v["height"], 42);
    EXPECT_EQ(v["history"].dump(),
              R"([{"acks":1,"amount":"0,86400 ZOL","dir":"pending","from":"zol1me","height":0,"memo":"rent",)"
              R"("need":2,"time":"—","to":"zol1you","txid":"t1"},)"
              R"({"acks":0,"amount":"0,00001 ZOL","dir":"in","from":"zol1them","height":7,"memo":"",)"
              R"("need":0,"time":"1970-01-02 00:00:00","to":"","txid":"t0"}])");

    // reserved shows only when positive: -5 and 0 give empty text, and 100000 gives "1,00000 ZOL".
    for (auto [reserved, want] : {std::pair<int64_t, const char*>{-5, ""}, {0, ""}, {100000, "1,00000 ZOL"}}) {
        s.sync_view->reserved = reserved;
        EXPECT_EQ(s.build_view()["reserved"], want) << reserved;
    }
}

TEST_F(Session, ViewKeysAreInByteOrder) {
    WalletSession s = WalletSession::create();
    s.set_flash("hi", true);
    const std::string text = s.build_view().dump();
    std::vector<std::size_t> at;
    for (const char* key : {"\"addresses\"", "\"balance\"", "\"exists\"", "\"flash\"", "\"flash_ok\"", "\"gate\"",
                            "\"height\"", "\"history\"", "\"node\"", "\"ok\"", "\"peers\"", "\"peers_n\"",
                            "\"peers_up\"", "\"recv\"", "\"reserved\"", "\"seed\"", "\"show_seed\"", "\"synced\""}) {
        // The colon makes each search hit the key itself, not a string value equal to it.
        at.push_back(text.find(std::string(key) + ":"));
        ASSERT_NE(at.back(), std::string::npos) << key;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
    EXPECT_EQ(text.rfind("{\"addresses\":", 0), 0u);
    EXPECT_NE(text.find("\"flash\":\"hi\",\"flash_ok\":true"), std::string::npos);
}

TEST(TimeText, UtcCalendarTable) {
    struct Case {
        uint64_t t;
        const char* want;
    };
    // 0 gives an em dash; any other value is UTC seconds as "YYYY-MM-DD HH:MM:SS". A leap day is
    // included, and the year simply widens past 9999 up to UINT64_MAX.
    const Case cases[] = {
        {0, "\u2014"},
        {1, "1970-01-01 00:00:01"},
        {86400, "1970-01-02 00:00:00"},
        {951782400, "2000-02-29 00:00:00"},
        {4102444799, "2099-12-31 23:59:59"},
        {253402300799, "9999-12-31 23:59:59"},
        {253402300800, "10000-01-01 00:00:00"},
        {1000000000000000, "31690708-07-05 01:46:40"},
        {UINT64_MAX, "584554051223-11-09 07:00:15"},
    };
    for (const Case& c : cases) EXPECT_EQ(time_text(c.t), c.want) << c.t;
}

/*---- Peer slots ----*/

TEST_F(Session, FillPeerSlots_SourcesInOrder) {
    // The sources in priority order are the open document's nodes, this peer file,
    // ZOL_DEFAULT_PEERS and the built-in list. A source with no non-blank entry falls through to
    // the next.
    const std::string file = peer_file_path(wallet_);
    // No file: the built-in list fills four slots.
    WalletSession s = WalletSession::create();
    EXPECT_EQ(slot_texts(s), padded(default_peers()));

    // The host's fallback list comes before the built-in one.
    ::setenv("ZOL_DEFAULT_PEERS", " 10.1.1.1 ,, ,10.1.1.2,a,b,c,d", 1);
    s.fill_peer_slots();
    EXPECT_EQ(slot_texts(s), (std::vector<std::string>{"10.1.1.1", "10.1.1.2", "a", "b", "c"}));
    EXPECT_EQ(s.node_list(), (std::vector<std::string>{"10.1.1.1", "10.1.1.2", "a", "b", "c", "d"}));
    ::setenv("ZOL_DEFAULT_PEERS", " , ", 1);
    s.fill_peer_slots();
    EXPECT_EQ(slot_texts(s), padded(default_peers()));

    // The peer list file beats both; at most five entries reach the slots,
    // untrimmed; statuses and heights stay.
    put(file, R"([" p1 ","p2","  ","p3","p4","p5","p6"])");
    // fill_peer_slots replaces only the text, so a status set beforehand must survive it.
    s.peers[0].status = PeerStatus::online;
    s.peers[0].height = 9;
    s.fill_peer_slots();
    EXPECT_EQ(slot_texts(s), (std::vector<std::string>{" p1 ", "p2", "p3", "p4", "p5"}));
    EXPECT_EQ(s.peers[0].status, PeerStatus::online);
    EXPECT_EQ(s.peers[0].height, 9);
    EXPECT_EQ(s.node_list().size(), 6u);

    // An open document's "nodes" beats the file, unless it has no entry.
    s.wallet.emplace();
    // The non-string 5 is skipped, leaving two entries.
    s.wallet->document = json{{"nodes", json::array({"d1", 5, "d2"})}};
    s.fill_peer_slots();
    EXPECT_EQ(slot_texts(s), padded({"d1", "d2"}));
    EXPECT_EQ(s.node_list(), (std::vector<std::string>{"d1", "d2"}));
    // Nodes made only of blanks fall through to the peer file again.
    s.wallet->document["nodes"] = json::array({" ", ""});
    s.fill_peer_slots();
    EXPECT_EQ(slot_texts(s)[0], " p1 ");
}

TEST_F(Session, SetScreenWelcomeReloadsSlotsOtherScreensDoNot) {
    WalletSession s = WalletSession::create();
    put(peer_file_path(wallet_), R"(["x1"])");
    // Going to import keeps the slots create filled from the built-in list, though a peer file now
    // exists; only welcome refills them.
    s.set_screen(Screen::import);
    EXPECT_EQ(s.screen, Screen::import);
    EXPECT_EQ(s.peers[0].text, "127.0.0.1:19191");
    s.set_screen(Screen::welcome);
    EXPECT_EQ(s.screen, Screen::welcome);
    EXPECT_EQ(slot_texts(s), padded({"x1"}));
}

TEST(ScreenNames, RoundTripAndExactMatchOnly) {
    // Each name maps to a screen and back to the same text; the match is exact, case-sensitive and
    // untrimmed.
    for (const char* name : {"welcome", "unlock", "import", "setpass", "seed", "main"}) {
        auto s = screen_from_name(name);
        ASSERT_TRUE(s) << name;
        EXPECT_STREQ(screen_name(*s), name);
    }
    for (const char* name : {"", "Main", "MAIN", " main", "main ", "seeds", "lock"}) {
        EXPECT_FALSE(screen_from_name(name)) << name;
    }
}

/*---- Wallet lifecycle helpers ----*/

TEST_F(Session, InstallDerivesTheKeyRingAndDropWalletClearsEverything) {
    WalletSession s = WalletSession::create();
    const std::string phrase = "session install phrase";
    json doc = new_wallet_document(phrase);
    // One added receive address means two key sets, with index 0 as sender and the new address as
    // recv.
    ASSERT_TRUE(add_receive_address(doc));
    s.install(make_open_wallet(s.wallet_path, doc, words_of({"w1", "w2"}), SecretString("passphrase")));
    ASSERT_TRUE(s.wallet);
    ASSERT_EQ(s.wallet->keyring.size(), 2u);
    ASSERT_TRUE(s.wallet->sender());
    EXPECT_EQ(s.wallet->sender()->index, 0u);
    EXPECT_EQ(s.build_view()["recv"], s.wallet->keyring[1].address) << "the new address is current";
    EXPECT_EQ(s.wallet->passphrase.view(), "passphrase");

    s.sync_view = SyncView{};
    s.last_status = NodeStatus{};
    s.pending_words = words_of({"p"});
    s.show_seed = true;
    s.set_flash("kept", true);
    s.screen = Screen::main;
    // drop_wallet clears the wallet, pending words, sync view, status and show_seed, but leaves
    // the flash and the screen.
    s.drop_wallet();
    EXPECT_FALSE(s.wallet || s.pending_words || s.sync_view || s.last_status);
    EXPECT_FALSE(s.show_seed);
    EXPECT_EQ(s.flash, "kept");
    EXPECT_EQ(s.screen, Screen::main);
    EXPECT_EQ(s.build_view()["recv"], "");
}

/*---- The process-wide session ----*/

TEST_F(Session, WithSession_CreatesLazilyAndKeepsStateBetweenCalls) {
    // Starts this test on a fresh process-wide session; with_session returns the view built after
    // its operation.
    ASSERT_TRUE(replace_session());
    json v = with_session([](WalletSession& s) { s.set_flash("one", true); });
    EXPECT_EQ(v["flash"], "one");
    EXPECT_EQ(v["flash_ok"], true);
    v = with_session([](WalletSession&) {});
    EXPECT_EQ(v["flash"], "one") << "nothing clears the flash";
}

TEST_F(Session, WithSession_AThrowingOperationBecomesAFlashAndFreesTheLock) {
    ASSERT_TRUE(replace_session());
    struct Case {
        std::function<void(WalletSession&)> op;
        const char* flash;
    };
    const Case cases[] = {
        {[](WalletSession&) { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {[](WalletSession&) {
             // Parsing the incomplete text "{" throws a nlohmann parse error, whose message the
             // flash begins with after "json: ".
             json broken = json::parse("{");
             broken.clear();
         },
         "json: "},
        {[](WalletSession&) { throw std::bad_alloc(); }, "Out of memory."},
        {[](WalletSession&) { throw 42; }, "Internal error."},
    };
    for (const Case& c : cases) {
        json v = with_session([&](WalletSession& s) {
            // Changes made before the throw stay in place, so the gate reads import.
            s.set_screen(Screen::import);
            c.op(s);
        });
        EXPECT_EQ(v["flash"].get<std::string>().rfind(c.flash, 0), 0u) << v["flash"];
        EXPECT_EQ(v["flash_ok"], false);
        EXPECT_EQ(v["gate"], "import") << "the session stays as the operation left it";
        // The lock is free again: another thread gets through at once.
        std::atomic<bool> done{false};
        // Had the throw left the lock held, this call would block and join would never return.
        std::thread t([&] {
            with_session([](WalletSession& s) { s.set_screen(Screen::unlock); });
            done = true;
        });
        t.join();
        EXPECT_TRUE(done);
    }
}

TEST_F(Session, WithSession_ConcurrentCallsEachSeeOneWholeOperation) {
    ASSERT_TRUE(replace_session());
    with_session([](WalletSession& s) { s.set_flash("0", true); });
    // Each operation reads the counter, waits, and writes it back plus one,
    // in steps another thread could interleave with if the lock let it.
    auto bump = [](WalletSession& s) {
        const int n = std::stoi(*s.flash);
        s.set_flash(std::to_string(n) + "-half", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // An interleaving caller would read "n-half", which std::stoi turns back into n. That
        // would duplicate a value and leave flash_ok false.
        s.set_flash(std::to_string(n + 1), true);
    };
    // Two threads of 50 calls each, counting up from 0, must produce 1 to 100.
    constexpr int kCalls = 50;
    std::vector<int> seen[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const json v = with_session(bump);
                const std::string f = v["flash"];
                EXPECT_EQ(v["flash_ok"], true) << f;
                seen[t].push_back(std::stoi(f));
            }
        });
    }
    for (auto& t : threads) t.join();
    // Every call's document shows its own finished result: all 100 counter
    // values appear exactly once, and each thread sees its values rise.
    std::vector<int> all;
    for (auto& v : seen) {
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<int> want(2 * kCalls);
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(all, want);
}

// The desktop's background sync runs on a detached thread, which may still
// be inside an operation, about to save the wallet, when the program ends.
// Ending the process must therefore leave the session alone: a document
// wiped under that operation would be stored as a wallet without its seed.
// The probe is constructed before main, so it is destroyed after anything
// the session creates, and sees what process exit left of the document.
struct ExitProbe {
    // Set only in the forked child; in the test process it stays null, so the destructor does
    // nothing.
    const json* doc = nullptr;
    ~ExitProbe() {
        // _exit(3) ends at once with a status the parent reads as failure.
        if (doc && !(doc->is_object() && doc->value("mnemonic", std::string()) == "keep me")) ::_exit(3);
    }
} exit_probe;

TEST_F(Session, ProcessExit_LeavesTheSessionAlone) {
    ASSERT_TRUE(replace_session());
    // The exit being checked happens in a child, so the test process itself keeps running.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        with_session([](WalletSession& s) {
            s.wallet.emplace();
            s.wallet->document = json{{"mnemonic", "keep me"}};
            exit_probe.doc = &s.wallet->document;
        });
        // std::exit runs static destructors, the session's and then exit_probe's, which judges the
        // document.
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "process exit tore the session down (status " << status << ")";
}

TEST_F(Session, ReplaceSession_StartsOverFromTheEnvironment) {
    ASSERT_TRUE(replace_session());
    with_session([](WalletSession& s) {
        s.set_flash("old", true);
        s.wallet.emplace();
        s.wallet->passphrase = SecretString("old passphrase");
    });
    const std::string other = dir_ + "/other/zol.wallet";
    put(other, "x");
    ::setenv("ZOL_WALLET_PATH", other.c_str(), 1);
    ASSERT_TRUE(replace_session());
    const json v = with_session([](WalletSession& s) { EXPECT_FALSE(s.wallet); });
    EXPECT_TRUE(v["flash"].is_null());
    EXPECT_EQ(v["gate"], "unlock");
    EXPECT_EQ(v["exists"], true);
}

}  // namespace
