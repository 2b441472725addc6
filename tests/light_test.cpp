#include "light.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>

#include "birth.h"
#include "fake_node.h"
#include "hostile_node.h"
#include "sync_progress.h"
#include "test_util.h"
#include "text.h"
#include "walletdb.h"

namespace zol {
namespace {

using nlohmann::json;
using test::FakeNode;
using test::make_tx;
using test::Pay;

constexpr const char* kPhrase = "light client test phrase";

// One memory-hard derivation for the whole executable.
const MasterSeed& master() {
    static const MasterSeed m = master_seed(kPhrase);
    return m;
}
const json& fresh_document() {
    static const json doc = new_wallet_document(kPhrase);
    return doc;
}
WalletKeys key(uint64_t index) { return derive_keys(master(), index); }

// A wallet of someone else, for outputs that are not ours.
const WalletKeys& stranger() {
    static const WalletKeys k = [] {
        const BoxKeyPair kp = box_keypair();
        WalletKeys w;
        w.view_pk = kp.pk;
        w.view_sk = kp.sk;
        w.address = encode_address(kp.pk);
        return w;
    }();
    return k;
}

NodeStatus status_of(FakeNode& node) {
    auto s = query_status(node.peer());
    EXPECT_TRUE(s);
    return s ? *s : NodeStatus{};
}

Result<SyncOutcome> sync(FakeNode& node, json& doc) { return sync_with_node(status_of(node), doc, &master()); }

std::string ascii_upper_hex(const json& text) {
    std::string s = text.get<std::string>();
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The note id of output i of a transaction, as the wallet stores it.
std::string note_id(const Transaction& tx, std::size_t i) { return hex_encode(compute_note_id(tx.outputs[i])); }

/*---- Texts from nodes ----*/

TEST(NodeText, ControlCharactersBecomeSpacesAndLongTextsAreCut) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::string cut = std::string(199, 'x') + "\xE2\x80\xA6";
    const Case cases[] = {
        {"read error", "read error"},
        {"line one\nline two\r\tend", "line one line two  end"},
        {std::string("nul\0byte", 8), "nul byte"},
        {"\x1b[31mred\x1b[0m", "[31mred [0m"},
        {"c1 \xC2\x85 \xC2\x9B x", "c1     x"},  // U+0085 and U+009B are controls
        {"\n  padded  \n", "padded"},
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(201, 'x'), cut},
        {std::string(5000, 'x'), cut},
    };
    for (const Case& c : cases) EXPECT_EQ(node_text(c.in), c.want) << c.in;
    // Characters, not bytes: 300 two-byte letters keep 199 of them.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
    const std::string got = node_text(wide);
    EXPECT_EQ(utf8_length(got), 200u);
    EXPECT_EQ(got.substr(got.size() - 3), "\xE2\x80\xA6");
}

/*---- Status and choosing a node ----*/

TEST(QueryStatus, ReadsMembersWithTheirDefaults) {
    FakeNode node;
    node.status = json{{"ok", true},
                       {"height", 7},
                       {"tip", "ab"},
                       {"supply", 900},
                       {"confirm_peers", 3},
                       {"mempool", json::array({json{{"id", std::string(64, 'A')}, {"type", 2}, {"inputs", json::array({std::string(64, 'b')})}},
                                                json{{"id", "x"}, {"type", 2}, {"inputs", json::array({std::string(64, 'b')})}},
                                                json{{"id", std::string(64, 'c')}, {"type", 0}, {"inputs", json::array({std::string(64, 'b')})}},
                                                json{{"id", std::string(64, 'c')}, {"type", 2}}, 5, "y"})}};
    auto s = query_status("  " + node.peer() + " ");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->peer, node.peer());
    EXPECT_EQ(s->height, 7);
    EXPECT_EQ(s->tip, "ab");
    EXPECT_EQ(s->supply, 900);
    EXPECT_EQ(s->confirm_peers, 3u);
    // Only transfers with a proper id that spend something can matter.
    ASSERT_EQ(s->mempool.size(), 1u);
    EXPECT_EQ(s->mempool[0].tx.id, std::string(64, 'a')) << "ids are kept in lower case";
    EXPECT_EQ(s->mempool[0].tx.inputs.size(), 1u);

    node.status = json{{"ok", true}, {"height", 18446744073709551615ull}, {"tip", 5}, {"supply", "many"},
                       {"confirm_peers", -1}, {"mempool", "none"}};
    s = query_status(node.peer());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->height, -1);
    EXPECT_EQ(s->tip, "");
    EXPECT_EQ(s->supply, 0);
    EXPECT_EQ(s->confirm_peers, 2u);
    EXPECT_TRUE(s->mempool.empty());

    for (const json& refused : {json{{"ok", false}}, json{{"ok", 1}}, json::object(), json::array()}) {
        node.status = refused;
        EXPECT_FALSE(query_status(node.peer())) << refused;
    }
    EXPECT_FALSE(query_status("127.0.0.1:1"));
    EXPECT_FALSE(query_status(""));
}

// The heights are far above any real test node's, so a node that happens
// to run on this machine's default port does not change the choice.
TEST(ChooseNode, HighestThenRichestThenRemoteThenEarliest) {
    FakeNode a, b, c;
    auto set = [](FakeNode& n, int64_t height, int64_t supply) {
        std::lock_guard<std::mutex> g(n.lock);
        n.status = json{{"ok", true}, {"height", height}, {"supply", supply}};
    };
    set(a, 5000000, 10);
    set(b, 5000001, 0);
    set(c, 5000000, 99);
    auto chosen = choose_node({a.peer(), b.peer(), c.peer()});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->peer, b.peer()) << "height first";

    set(b, 5000000, 99);
    chosen = choose_node({a.peer(), c.peer(), b.peer()});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->peer, c.peer()) << "equal height and supply: the earlier candidate";

    // 127.0.0.2 is a loopback address but not the local node's text.
    chosen = choose_node({c.peer(), "localhost:" + c.peer().substr(c.peer().find(':') + 1), b.peer("127.0.0.2")});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->peer, b.peer("127.0.0.2")) << "remote before local";
}

TEST(ChooseNode, AsksEveryCandidateOnceAndInParallel) {
    FakeNode a;
    a.status = json{{"ok", true}, {"height", 6000000}};
    auto chosen = choose_node({a.peer(), " " + a.peer(), "", "  ", "127.0.0.1:1", a.peer()});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->peer, a.peer());
    EXPECT_EQ(a.count("/status"), 1);
}

/*---- Block pages ----*/

TEST(FetchBlocks, ErrorsAndNodeTexts) {
    FakeNode node;
    EXPECT_EQ(fetch_blocks("127.0.0.1:1", 0).error_text(), "Node did not return blocks.");
    node.blocks_reply = "not json";
    EXPECT_EQ(fetch_blocks(node.peer(), 0).error_text(), "Bad /blocks response.");
    node.blocks_reply = R"({"ok":false})";
    EXPECT_EQ(fetch_blocks(node.peer(), 0).error_text(), "Bad /blocks response.");
    node.blocks_reply = R"({"ok":false,"error":42})";
    EXPECT_EQ(fetch_blocks(node.peer(), 0).error_text(), "Bad /blocks response.");
    node.blocks_reply = R"({"ok":false,"error":"Block checksum mismatch \u2014 file corrupt."})";
    EXPECT_EQ(fetch_blocks(node.peer(), 0).error_text(), "Block checksum mismatch \xE2\x80\x94 file corrupt.");
    node.blocks_reply = json{{"ok", false}, {"error", "evil\n\x1b[2J" + std::string(400, 'z')}}.dump();
    const std::string shown = fetch_blocks(node.peer(), 0).error_text();
    EXPECT_EQ(utf8_length(shown), 200u);
    EXPECT_EQ(shown.find_first_of("\n\x1b"), std::string::npos);

    node.blocks_reply.reset();
    for (int i = 0; i < 14; ++i) node.add_block({});
    auto page = fetch_blocks(node.peer(), 12);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->blocks.size(), 2u);
    EXPECT_EQ(page->blocks[0].height, 12u);
    EXPECT_EQ(page->next, 14u);
    EXPECT_EQ(node.froms.back(), 12u);
}

/*---- Sync ----*/

TEST(Sync, EmptyChainLeavesNothingSynced) {
    FakeNode node;
    json doc = fresh_document();
    auto r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(doc["sync"]["height"], -1);
    EXPECT_EQ(doc["sync"]["tip"], "");
    EXPECT_TRUE(doc["sync"]["notes"].empty());
    EXPECT_TRUE(r->view.history.empty());
    EXPECT_EQ(r->view.balance, 0);
    EXPECT_FALSE(r->changed);
}

TEST(Sync, WithoutSeedFailsBeforeAskingAnyNode) {
    json doc = fresh_document();
    doc.erase("mnemonic");
    const json before = doc;
    EXPECT_EQ(full_sync({"127.0.0.1:1"}, doc).error_text(), "Wallet has no seed.");
    EXPECT_EQ(doc, before);
}

TEST(Sync, ReceivesSpendsAndKeepsHistoryInOrder) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    node.add_block({});
    const Transaction pay = make_tx({{&k0, 10, "rent"}, {&stranger(), 4, "theirs"}}, {}, "zol1alice");
    node.add_block({pay});
    json doc = fresh_document();
    auto r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(r->view.balance, 10);
    ASSERT_EQ(r->view.history.size(), 1u);
    const HistoryEntry& in = r->view.history[0];
    EXPECT_EQ(in.dir, "in");
    EXPECT_EQ(in.memo, "rent");
    EXPECT_EQ(in.from, "zol1alice");
    EXPECT_EQ(in.to, k0.address);
    EXPECT_EQ(in.amount, 10);
    EXPECT_EQ(in.height, 1);
    EXPECT_EQ(in.time, 1001u);
    EXPECT_EQ(in.txid, hex_encode(txid(pay)));
    EXPECT_EQ(doc["sync"]["height"], 1);
    EXPECT_EQ(doc["sync"]["tip"], node.blocks[1]["hash"]);
    EXPECT_TRUE(r->changed);

    // Spending the 10 with 3 back is an "out" of 7 carrying the change's
    // memo; a transfer whose value all comes back adds nothing.
    const std::string id10 = note_id(pay, 0);
    const Transaction spend = make_tx({{&stranger(), 7, "paid"}, {&k0, 3, "paid"}}, {id10}, k0.address);
    node.add_block({spend});
    const Transaction self = make_tx({{&k0, 3, ""}}, {note_id(spend, 1)}, k0.address);
    node.add_block({self});
    r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(r->view.balance, 3);
    ASSERT_EQ(r->view.history.size(), 2u);
    EXPECT_EQ(r->view.history[0].dir, "out");
    EXPECT_EQ(r->view.history[0].amount, 7);
    EXPECT_EQ(r->view.history[0].memo, "paid");
    EXPECT_EQ(r->view.history[0].from, k0.address);
    EXPECT_EQ(r->view.history[0].height, 2);
    EXPECT_EQ(r->view.history[1].dir, "in");
    EXPECT_EQ(doc["sync"]["notes"].size(), 1u);
    EXPECT_EQ(doc["sync"]["history"][0]["dir"], "in") << "stored in scan order, shown highest first";

    // Nothing new: the document stays as it was.
    const json before = doc;
    r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->changed);
    EXPECT_EQ(doc, before);
}

TEST(Sync, OutEntryTakesMemoAndRecipientFromOwnSend) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    const Transaction pay = make_tx({{&k0, 10, "x"}});
    node.add_block({pay});
    const Transaction spend = make_tx({{&stranger(), 10, "lunch"}}, {note_id(pay, 0)}, k0.address);
    node.add_block({spend});
    json doc = fresh_document();
    record_send(doc, hex_encode(txid(spend)), 10, "lunch (mine)", "zol1bob");
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->view.history.size(), 2u);
    EXPECT_EQ(r->view.history[0].dir, "out");
    EXPECT_EQ(r->view.history[0].memo, "lunch (mine)") << "no change note, so the send's memo";
    EXPECT_EQ(r->view.history[0].to, "zol1bob");
    EXPECT_EQ(r->view.balance, 0);
}

TEST(Sync, FullPageAsksForMoreAndShortPageEnds) {
    FakeNode node;
    for (int i = 0; i < 64; ++i) node.add_block({});
    json doc = fresh_document();
    ASSERT_TRUE(sync(node, doc));
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{0, 32}));
    EXPECT_EQ(doc["sync"]["height"], 63);

    // A node that shows 31 new blocks: one page, and no second request.
    for (int i = 0; i < 31; ++i) node.add_block({});
    node.froms.clear();
    ASSERT_TRUE(sync(node, doc));
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{63, 64})) << "consistency check, then one page";
    EXPECT_EQ(doc["sync"]["height"], 94);

    // 33 more: a full page, then one more for the last block.
    for (int i = 0; i < 33; ++i) node.add_block({});
    node.froms.clear();
    ASSERT_TRUE(sync(node, doc));
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{94, 95, 127}));
    EXPECT_EQ(doc["sync"]["height"], 127);
}

// What a reader of the progress sees after every page: the run starts from
// the synced height, moves page by page to the node's height, counts the
// outputs tried, and reads as idle once the sync is over, failed or not.
TEST(Sync, ProgressMovesPageByPageToTheTargetThenIdles) {
    FakeNode node;
    for (int i = 0; i < 70; ++i) node.add_block({make_tx({{&stranger(), 5, "theirs"}})});
    json doc = fresh_document();
    std::vector<SyncProgress> seen;
    set_sync_progress_listener([&seen](const SyncProgress& p) { seen.push_back(p); });
    ASSERT_TRUE(sync(node, doc));
    set_sync_progress_listener({});
    ASSERT_EQ(seen.size(), 5u) << "start, three pages, end";
    EXPECT_EQ(seen[0].phase, "blocks");
    EXPECT_EQ(seen[0].start_height, -1);
    EXPECT_EQ(seen[0].target, 69);
    std::vector<int64_t> synced;
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(seen[i].running);
        synced.push_back(seen[i].synced);
    }
    EXPECT_EQ(synced, (std::vector<int64_t>{31, 63, 69}));
    EXPECT_EQ(seen[3].outputs, 70u) << "one output per block";
    EXPECT_FALSE(seen[4].running);
    EXPECT_EQ(seen[4].phase, "idle");
    EXPECT_EQ(sync_progress_json(),
              R"({"phase":"idle","running":false,"start":-1,"synced":-1,"target":-1,"outputs":0,"elapsed_ms":0})");

    // A sync that fails half-way leaves the progress idle as well.
    for (int i = 0; i < 40; ++i) node.add_block({});
    node.fail_from = 90;
    EXPECT_FALSE(sync(node, doc));
    EXPECT_FALSE(sync_progress().running);
}

// A wallet born at height 150 (new words: scans begin kBirthMargin below)
// or imported from 150 (exactly there). Each case: the first page asked
// for, and which of the payments at heights 40, 149, 150 and 160 it finds.
TEST(Birth, ScansBeginAtTheBirthAndFindEveryPaymentAfterIt) {
    const WalletKeys k0 = key(0);
    FakeNode node;
    std::map<uint64_t, int64_t> paid_at = {{40, 1}, {149, 2}, {150, 4}, {160, 8}};
    for (uint64_t h = 0; h < 170; ++h) {
        auto it = paid_at.find(h);
        node.add_block(it == paid_at.end() ? std::vector<Transaction>{}
                                           : std::vector<Transaction>{make_tx({{&k0, it->second, "p"}})});
    }
    const struct {
        const char* name;
        std::optional<WalletBirth> birth;
        uint64_t first_from;
        int64_t balance;
    } cases[] = {
        {"no birth", std::nullopt, 0, 15},
        {"new", WalletBirth{150, true}, 50, 14},
        {"import", WalletBirth{150, false}, 150, 12},
        {"import past the tip", WalletBirth{500, false}, 500, 0},
    };
    for (const auto& c : cases) {
        json doc = fresh_document();
        if (c.birth) set_birth(doc, *c.birth);
        node.froms.clear();
        auto r = sync(node, doc);
        ASSERT_TRUE(r) << c.name;
        ASSERT_FALSE(node.froms.empty());
        EXPECT_EQ(node.froms.front(), c.first_from) << c.name;
        EXPECT_EQ(r->view.balance, c.balance) << c.name;
        EXPECT_EQ(doc["sync"]["height"], 169) << c.name;
        // The next sync goes on from the tip, and still never below the start.
        node.froms.clear();
        ASSERT_TRUE(sync(node, doc));
        for (uint64_t from : node.froms) EXPECT_GE(from, std::min<uint64_t>(c.first_from, 169)) << c.name;
    }
}

TEST(Birth, NewWalletPaidInTheNextBlockAndRescannedAfterAReplacedChain) {
    const WalletKeys k0 = key(0);
    FakeNode node;
    for (int i = 0; i < 300; ++i) node.add_block({});
    json doc = fresh_document();
    // Born now: the next block is the first that can pay it.
    set_birth(doc, WalletBirth{status_of(node).height + 1, true});
    ASSERT_TRUE(sync(node, doc));
    EXPECT_EQ(doc["sync"]["height"], 299);
    node.add_block({make_tx({{&k0, 5, "welcome"}})});
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view.balance, 5);

    // The node's chain is replaced by another of the same length: the
    // rescan begins below the birth by the margin, never at 0.
    FakeNode other;
    for (int i = 0; i < 300; ++i) other.add_block({}, 1000, 7);
    other.add_block({make_tx({{&k0, 6, "again"}})}, 1000, 7);
    r = sync(other, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(other.froms.front(), 300u) << "the consistency check at the synced height";
    ASSERT_GE(other.froms.size(), 2u);
    EXPECT_EQ(other.froms[1], static_cast<uint64_t>(300 - kBirthMargin));
    EXPECT_EQ(r->view.balance, 6);
}

TEST(Birth, DateIsTheFirstHeightAtOrAfterIt) {
    FakeNode node;
    // Block h is sealed at day h / 10, 100 seconds apart within the day.
    for (int64_t h = 0; h < 100; ++h) node.add_block({}, static_cast<uint64_t>((h / 10) * 86400 + (h % 10) * 100 - h));
    const NodeStatus st = status_of(node);
    const struct {
        int64_t time;
        int64_t height;
    } cases[] = {{0, 0}, {1, 1}, {86400, 10}, {86399, 10}, {86400 + 101, 12}, {9 * 86400 + 900, 99},
                 {9 * 86400 + 901, 100}, {-5, 0}};
    for (const auto& c : cases) {
        auto h = first_height_at_or_after(st, c.time);
        ASSERT_TRUE(h) << c.time;
        EXPECT_EQ(*h, c.height) << c.time;
    }
    EXPECT_LE(node.count("/blocks"), 8 * 8) << "a binary search, not a walk";
    node.fail_from = 0;
    EXPECT_FALSE(first_height_at_or_after(st, 86400));
}

TEST(Birth, StartTextsAndImportTexts) {
    const struct {
        const char* text;
        bool ok;
        std::optional<int64_t> height;
        std::optional<int64_t> date;
    } starts[] = {
        {"", true, std::nullopt, std::nullopt},
        {" \t", true, std::nullopt, std::nullopt},
        {"0", true, 0, std::nullopt},
        {" 12345 ", true, 12345, std::nullopt},
        {"2026-12-13", true, std::nullopt, 1797120000},
        {"1970-01-01", true, std::nullopt, 0},
        {"2024-02-29", true, std::nullopt, 1709164800},
        {"2023-02-29", false, std::nullopt, std::nullopt},
        {"2026-13-01", false, std::nullopt, std::nullopt},
        {"1969-12-31", false, std::nullopt, std::nullopt},
        {"-5", false, std::nullopt, std::nullopt},
        {"12a", false, std::nullopt, std::nullopt},
        {"99999999999999999999", false, std::nullopt, std::nullopt},
        {"13.12.2026", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : starts) {
        auto r = parse_start_text(c.text);
        ASSERT_EQ(bool(r), c.ok) << c.text;
        if (!r) {
            EXPECT_EQ(r.error_text(), kBadStart);
            continue;
        }
        EXPECT_EQ(*r ? (*r)->height : std::nullopt, c.height) << c.text;
        EXPECT_EQ(*r ? (*r)->date : std::nullopt, c.date) << c.text;
    }
    const struct {
        const char* text;
        const char* words;
        const char* start;
    } imports[] = {
        {" aqua bellum nox ", "aqua bellum nox", ""},
        {"aqua bellum nox 120", "aqua bellum nox", "120"},
        {"aqua bellum nox\n2026-12-01\n", "aqua bellum nox", "2026-12-01"},
        {"aqua bellum n0x", "aqua bellum", "n0x"},
        {"2026-12-01", "2026-12-01", ""},
    };
    for (const auto& c : imports) {
        const auto [words, start] = split_import_text(c.text);
        EXPECT_EQ(words, c.words) << c.text;
        EXPECT_EQ(start, c.start) << c.text;
    }
    // What the scan starts at for each kind of birth in a document.
    json doc = json::object();
    EXPECT_EQ(scan_start(doc), 0u);
    set_birth(doc, WalletBirth{1000, true});
    EXPECT_EQ(scan_start(doc), static_cast<uint64_t>(1000 - kBirthMargin));
    set_birth(doc, WalletBirth{40, true});
    EXPECT_EQ(scan_start(doc), 0u);
    set_birth(doc, WalletBirth{1000, false});
    EXPECT_EQ(scan_start(doc), 1000u);
    doc["birth"] = json{{"height", "1000"}, {"from", "import"}};
    EXPECT_EQ(scan_start(doc), 0u) << "unreadable: the beginning";
}

TEST(Sync, NextBehindTheRequestDoesNotLoop) {
    FakeNode node;
    for (int i = 0; i < 70; ++i) node.add_block({});
    node.next_override = 0;
    json doc = fresh_document();
    ASSERT_TRUE(sync(node, doc));
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{0, 32, 64}));
    EXPECT_EQ(doc["sync"]["height"], 69);
}

TEST(Sync, NextInsideThePageNeitherRescansNorRecordsTwice) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    for (int i = 0; i < 30; ++i) node.add_block({});
    node.add_block({make_tx({{&k0, 10, "late in the page"}}, {}, "zol1alice")});  // height 30
    for (int i = 0; i < 20; ++i) node.add_block({});
    // Every page claims the next one starts 5 blocks before its end.
    node.next_override = 27;
    json doc = fresh_document();
    auto r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{0, 32}));
    EXPECT_EQ(doc["sync"]["height"], 50);
    EXPECT_EQ(r->view.balance, 10);
    EXPECT_EQ(r->view.history.size(), 1u);
}

TEST(Sync, ReplacedChainOrStaleCacheRescansFromZero) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    const Transaction pay = make_tx({{&k0, 5, "old"}});
    node.add_block({});
    node.add_block({pay});
    json doc = fresh_document();
    ASSERT_TRUE(sync(node, doc));
    ASSERT_EQ(doc["sync"]["notes"].size(), 1u);

    // Another chain of the same height: block 1 has another hash.
    node.blocks.clear();
    const Transaction other = make_tx({{&k0, 8, "new"}});
    node.add_block({}, 1000, 1);
    node.add_block({other}, 1000, 1);
    node.froms.clear();
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(r->view.balance, 8);
    ASSERT_EQ(r->view.history.size(), 1u);
    EXPECT_EQ(r->view.history[0].memo, "new");

    // A shorter chain than the cache also starts over.
    node.blocks.resize(1);
    node.status["height"] = 0;
    node.status["tip"] = node.blocks[0]["hash"];
    r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view.balance, 0);
    EXPECT_EQ(doc["sync"]["height"], 0);

    // A stored "in" without a sender comes from an older wallet: rescan.
    node.add_block({other}, 1000, 1);
    ASSERT_TRUE(sync(node, doc));
    doc["sync"]["history"][0]["from"] = "";
    doc["sync"]["notes"] = json::array();
    node.froms.clear();
    r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(node.froms.at(1), 0u);
    EXPECT_EQ(r->view.balance, 8);
    EXPECT_EQ(doc["sync"]["history"][0]["from"], "zol1sender");
}

TEST(Sync, KeyRangeGrowsWhenANoteArrivesNearItsEnd) {
    FakeNode node;
    const WalletKeys k22 = key(22), k23 = key(23), k40 = key(40), k42 = key(42), k43 = key(43);
    node.add_block({make_tx({{&k23, 1, "too far"}})});
    node.add_block({make_tx({{&k22, 2, "edge"}, {&k40, 9, "same block"}})});
    node.add_block({make_tx({{&k42, 3, "grown"}, {&k43, 4, "beyond"}})});
    json doc = fresh_document();
    doc["next_index"] = 3;
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    // 23 is out of range at first; 40 arrives in the block that first
    // used 22, whose keys were fixed when it began; 42 comes after.
    EXPECT_EQ(r->view.balance, 2 + 3);
    EXPECT_EQ(doc["next_index"], 43);
    const json& book = doc["addresses"];
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[1]["index"], 22);
    EXPECT_EQ(book[1]["label"], "recv-22");
    EXPECT_EQ(book[1]["address"], k22.address);
    EXPECT_EQ(book[2]["label"], "recv-42");
    EXPECT_EQ(doc["current_index"], 0) << "the current address stays";

    // From scratch, "next_index" 43 now reaches up to 62 from the start.
    reset_sync(doc);
    r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view.balance, 1 + 2 + 9 + 3 + 4);
}

TEST(Sync, PendingTransfersReserveNotesAndShowAcks) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    const Transaction pay = make_tx({{&k0, 6, "a"}, {&k0, 4, "b"}});
    node.add_block({pay});
    const Transaction spend = make_tx({{&stranger(), 5, "gift"}, {&k0, 1, "gift"}}, {note_id(pay, 0)}, k0.address);
    json entry = tx_json(spend);
    entry["acks"] = 1;
    node.status["confirm_peers"] = 3;
    node.status["mempool"] = json::array({json{{"type", 0}, {"id", "t"}, {"inputs", json::array({note_id(pay, 1)})}},
                                          json{{"type", 2}, {"id", "other"}, {"inputs", json::array({"ff"})}},
                                          entry});
    json doc = fresh_document();
    record_send(doc, hex_encode(txid(spend)), 5, "", "zol1bob");
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view.balance, 4);
    EXPECT_EQ(r->view.reserved, 6);
    ASSERT_EQ(r->view.spendable.size(), 1u);
    ASSERT_EQ(r->view.history.size(), 3u);
    const HistoryEntry& p = r->view.history[0];
    EXPECT_EQ(p.dir, "pending");
    EXPECT_EQ(p.amount, 5);
    EXPECT_EQ(p.memo, "gift");
    EXPECT_EQ(p.to, "zol1bob");
    EXPECT_EQ(p.from, k0.address);
    EXPECT_EQ(p.acks, 1u);
    EXPECT_EQ(p.need, 3u) << "the node's threshold when the entry has none";
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(p.time, 0u);
    EXPECT_EQ(doc["sync"]["notes"].size(), 2u) << "pending spends are not stored";
    for (const json& h : doc["sync"]["history"]) EXPECT_NE(h["dir"], "pending");

    node.status.erase("confirm_peers");
    r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view.history[0].need, 2u);
}

TEST(Sync, PageErrorLeavesTheDocumentUnchanged) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    for (int i = 0; i < 40; ++i) node.add_block({make_tx({{&k0, 1, ""}})});
    node.fail_from = 32;
    json doc = fresh_document();
    const json before = doc;
    auto r = sync(node, doc);
    EXPECT_EQ(r.error_text(), "read error") << "the first page's 32 notes are dropped with it";
    EXPECT_EQ(doc, before);
}

TEST(Sync, NoMasterSeedGivenDerivesItOnceWhenNeeded) {
    FakeNode node;
    for (int i = 0; i < 70; ++i) node.add_block({});
    json doc = fresh_document();
    const uint64_t before = argon2id_runs();
    ASSERT_TRUE(sync_with_node(status_of(node), doc));
    EXPECT_EQ(argon2id_runs() - before, 1u) << "three pages, one derivation";

    const uint64_t again = argon2id_runs();
    ASSERT_TRUE(sync_with_node(status_of(node), doc));
    EXPECT_EQ(argon2id_runs() - again, 0u) << "nothing new: no keys needed";
}

/*---- Notes the wallet can spend ----*/

// An output sealed to `to` whose plaintext is the test's own, with the
// given auth_pk in the clear.
TxOutput sealed_output(const WalletKeys& to, const json& plain, const PublicKey& auth_pk) {
    const BoxKeyPair eph = box_keypair();
    auto shared = shared_secret(eph.sk, to.view_pk);
    EXPECT_TRUE(shared);
    const Nonce24 nonce = random_array<24>();
    const std::string text = plain.dump();
    const std::string_view ad = "zol-out-v1";
    const Bytes sealed = aead_seal(as_bytes(text), as_bytes(ad), nonce, *shared);
    TxOutput out;
    out.stealth_tag = make_stealth_tag(*shared);
    out.eph_pub = eph.pk;
    out.auth_pk = auth_pk;
    out.ciphertext.assign(nonce.begin(), nonce.end());
    out.ciphertext.insert(out.ciphertext.end(), sealed.begin(), sealed.end());
    return out;
}

struct Plain {
    json amount;
    enum Key { own, foreign, wrong_public_half } key = own;
    std::string from = "zol1alice";
    std::string memo = "m";
};
TxOutput poisoned(const WalletKeys& to, const Plain& p) {
    const SignKeyPair auth = sign_keypair(), other = sign_keypair();
    Secret<64> sk = p.key == Plain::foreign ? other.sk : auth.sk;
    if (p.key == Plain::wrong_public_half) std::copy(other.pk.begin(), other.pk.end(), sk.data() + 32);
    const json plain{{"amount", p.amount}, {"auth_sk", hex_encode(sk.span())}, {"from", p.from}, {"memo", p.memo},
                     {"v", 1}};
    return sealed_output(to, plain, auth.pk);
}

TEST(OwnNotes, OnlyNotesTheWalletCanSpendOpen) {
    const WalletKeys k0 = key(0);
    std::string long_memo;
    for (int i = 0; i < 300; ++i) long_memo += "Ã©";  // 300 characters, 600 bytes
    struct Case {
        const char* what;
        Plain plain;
        bool opens;
    };
    const Case cases[] = {
        {"a good note", {5}, true},
        {"amount 0", {0}, false},
        {"negative amount", {-499997}, false},
        {"largest amount, foreign key", {INT64_MAX, Plain::foreign}, false},
        {"largest amount, own key", {INT64_MAX}, true},
        {"own seed, public half of another key", {5, Plain::wrong_public_half}, false},
        {"sender of an address's length", {5, Plain::own, std::string(59, 'z')}, true},
        {"sender longer than an address", {5, Plain::own, std::string(60, 'z')}, false},
        // An "in" entry without a sender would make every later sync rescan.
        {"no sender", {5, Plain::own, ""}, false},
        {"memo of 300 characters is cut", {5, Plain::own, "zol1alice", long_memo}, true},
    };
    for (const Case& c : cases) {
        const TxOutput out = poisoned(k0, c.plain);
        ASSERT_TRUE(open_output(k0, out, 1, "t")) << c.what << ": the plain open accepts it";
        auto note = open_own_note(k0, out, 1, "t");
        EXPECT_EQ(note.has_value(), c.opens) << c.what;
        if (note) EXPECT_LE(utf8_length(note->memo), 280u) << c.what;
    }
    auto cut = open_own_note(k0, poisoned(k0, {5, Plain::own, "zol1alice", long_memo}), 1, "t");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->memo, long_memo.substr(0, 560));
}

TEST(Sync, PoisonedOutputsNeitherCountNorShowAndStoredOnesAreDropped) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    Transaction tx = make_tx({{&k0, 7, "real"}});
    tx.outputs.push_back(poisoned(k0, {INT64_MAX, Plain::foreign}));
    tx.outputs.push_back(poisoned(k0, {-499997}));
    tx.outputs.push_back(poisoned(k0, {0}));
    node.add_block({tx});
    json doc = fresh_document();
    auto r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(r->view.balance, 7);
    EXPECT_EQ(r->view.spendable.size(), 1u);
    ASSERT_EQ(r->view.history.size(), 1u);
    EXPECT_EQ(r->view.history[0].amount, 7);
    EXPECT_EQ(doc["sync"]["notes"].size(), 1u);

    // Notes an older wallet stored from such outputs do not read back.
    json bad = doc["sync"]["notes"][0];
    json negative = bad, foreign = bad;
    negative["amount"] = -5;
    negative["note_id"] = std::string(64, '1');
    foreign["auth_sk"] = hex_encode(sign_keypair().sk.span());
    foreign["note_id"] = std::string(64, '2');
    doc["sync"]["notes"].push_back(negative);
    doc["sync"]["notes"].push_back(foreign);
    EXPECT_EQ(load_sync_state(doc).notes.size(), 1u);
    r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view.balance, 7);
    EXPECT_EQ(doc["sync"]["notes"].size(), 1u);
}

TEST(Sync, TransactionsWithoutAProperIdAreSkipped) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    node.add_block({make_tx({{&k0, 3, "a"}}), make_tx({{&k0, 4, "b"}})});
    node.blocks[0]["txs"][0]["id"] = "not an id";
    node.blocks[0]["txs"][1]["id"] = ascii_upper_hex(node.blocks[0]["txs"][1]["id"]);
    json doc = fresh_document();
    auto r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(r->view.balance, 4);
    ASSERT_EQ(r->view.history.size(), 1u);
    EXPECT_EQ(r->view.history[0].txid.size(), 64u);
    EXPECT_EQ(r->view.history[0].txid, ascii_lower(r->view.history[0].txid)) << "kept in lower case";
}

/*---- Paging that always ends ----*/

TEST(Sync, BlocksAboveTheReportedHeightWaitForTheNextSync) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    for (int i = 0; i < 10; ++i) node.add_block({make_tx({{&k0, 1, ""}})});
    node.status["height"] = 5;  // the node sealed four more since it said so
    json doc = fresh_document();
    auto r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(doc["sync"]["height"], 5);
    EXPECT_EQ(r->view.balance, 6);
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{0}));
}

TEST(Sync, PagesThatGoBackOrRepeatEndTheSyncNamingTheNode) {
    FakeNode node;
    for (int i = 0; i < 40; ++i) node.add_block({});
    json doc = fresh_document();
    ASSERT_TRUE(sync(node, doc));  // synced to 39
    for (int i = 0; i < 40; ++i) node.add_block({});
    const json before = doc;
    auto page_of = [&](std::vector<int> heights) {
        json blocks = json::array();
        for (int h : heights) blocks.push_back(node.blocks[static_cast<std::size_t>(h)]);
        return json{{"ok", true}, {"height", 79}, {"blocks", blocks}}.dump();
    };
    const std::string out_of_order = "Node " + node.peer() + " sent blocks out of order.";
    struct Case {
        const char* what;
        std::vector<int> heights;
    };
    const Case cases[] = {
        {"a page that starts at or below the synced height", {39, 40, 41}},
        {"a page that goes backwards", {40, 42, 41}},
        {"a block twice", {40, 41, 41}},
    };
    for (const Case& c : cases) {
        // Every request gets this page: the consistency check too, which
        // starts over from nothing when block 39 is not in it.
        node.blocks_reply = page_of(c.heights);
        json d = doc;
        auto r = sync(node, d);
        EXPECT_FALSE(r) << c.what;
        EXPECT_EQ(r ? std::string() : r.error_text(), out_of_order) << c.what;
        EXPECT_EQ(d, before) << c.what;
    }
}

TEST(Sync, EndlessNodeIsStoppedByTheBudget) {
    // Claims a huge chain and serves valid-looking pages for ever.
    test::HostileNode node([](test::HostileNode&, int fd, const std::string& line, const std::string&) {
        if (line.rfind("GET /status", 0) == 0) {
            test::HostileNode::reply(fd, R"({"ok":true,"height":1000000000000,"tip":"ab","mempool":[]})");
            return;
        }
        const uint64_t from = std::stoull(line.substr(line.find("from=") + 5));
        json blocks = json::array();
        for (uint64_t h = from; h < from + 32; ++h)
            blocks.push_back(json{{"height", h}, {"hash", std::string(64, 'a')}, {"timestamp", h}, {"txs", json::array()}});
        test::HostileNode::reply(fd, json{{"ok", true}, {"height", 1000000000000}, {"blocks", blocks}}.dump());
    });
    ::setenv("ZOL_SYNC_BUDGET", "2", 1);
    json doc = fresh_document();
    const json before = doc;
    const auto t0 = std::chrono::steady_clock::now();
    auto status = query_status(node.peer());
    ASSERT_TRUE(status);
    auto r = sync_with_node(*status, doc, &master());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::unsetenv("ZOL_SYNC_BUDGET");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Sync with node " + node.peer() +
                                  " took longer than 2 seconds and was stopped; nothing was stored.");
    EXPECT_LT(took, 10.0);
    EXPECT_GT(node.requests("GET /blocks"), 2);
    EXPECT_EQ(doc, before);
}

/*---- Parallel trial decryption ----*/

TEST(ScanPage, SameResultAsScanningBlockByBlock) {
    std::mt19937 rng(7);
    const WalletKeys k0 = key(0), k5 = key(5), k19 = key(19), k20 = key(20), k39 = key(39), k41 = key(41);
    const std::vector<const WalletKeys*> targets{&k0, &k5, &k19, &k20, &k39, &k41, &stranger(), &stranger()};
    FakeNode node;
    std::vector<std::string> ours;
    for (int b = 0; b < 32; ++b) {
        std::vector<Transaction> txs;
        for (int t = 0; t < 2; ++t) {
            std::vector<Pay> outs;
            for (int o = 0; o < 3; ++o) {
                outs.push_back({targets[rng() % targets.size()], static_cast<int64_t>(rng() % 100 + 1),
                                "m" + std::to_string(b)});
            }
            std::vector<std::string> spend;
            if (!ours.empty() && rng() % 3 == 0) spend.push_back(ours[rng() % ours.size()]);
            Transaction tx = make_tx(outs, spend);
            for (std::size_t i = 0; i < tx.outputs.size(); ++i) ours.push_back(note_id(tx, i));
            txs.push_back(std::move(tx));
        }
        // A note at index 20 in block 10: blocks after it reach key 40.
        if (b == 10) txs.push_back(make_tx({{&k20, 1, "edge"}}));
        node.add_block(txs);
    }
    json page_doc{{"ok", true}, {"blocks", node.blocks}};
    const std::vector<PageBlock> blocks = read_block_page(page_doc.dump())->blocks;
    ASSERT_EQ(blocks.size(), 32u);

    auto run = [&](int mode) {
        SyncState state;
        ScanKeys keys(master(), 0, {});
        if (mode == 0) {
            for (const PageBlock& b : blocks) scan_block(state, b, keys);
        } else {
            scan_page(state, blocks, keys, mode);
        }
        json notes = json::array(), history = json::array();
        for (const auto& [id, n] : state.notes) notes.push_back(json{{"id", id}, {"amount", n.amount}, {"memo", n.memo}});
        for (const HistoryEntry& h : state.history)
            history.push_back(json{{"dir", h.dir}, {"amount", h.amount}, {"txid", h.txid}, {"memo", h.memo}});
        return json{{"notes", notes}, {"history", history}, {"used", state.used}, {"height", state.height},
                    {"tip", state.tip}};
    };
    const json one_by_one = run(0);
    EXPECT_GT(one_by_one["notes"].size(), 10u);
    EXPECT_NE(one_by_one["used"].dump().find("41"), std::string::npos) << "index 41 is only reached after 20";
    EXPECT_EQ(run(1), one_by_one);
    EXPECT_EQ(run(2), one_by_one);
    EXPECT_EQ(run(5), one_by_one);
}

/*---- Submitting ----*/

TEST(Submit, PostsTheEncodingAndReturnsTheTxid) {
    FakeNode node;
    node.status = json{{"ok", true}, {"height", 7000000}};
    const WalletKeys k0 = key(0);
    const Transaction tx = make_tx({{&k0, 1, "hi"}});
    auto id = submit_to_node({node.peer()}, tx);
    ASSERT_TRUE(id) << id.error_text();
    EXPECT_EQ(*id, hex_encode(txid(tx)));
    ASSERT_EQ(node.posted.size(), 1u);
    EXPECT_EQ(node.posted[0], encode_tx(tx));

    for (const char* refusal : {R"({"ok":false})", "garbage", R"({"ok":"true"})", R"({"ok":false,"error":" \n "})",
                                R"({"ok":false,"error":7})"}) {
        node.tx_reply = refusal;
        EXPECT_EQ(submit_to_node({node.peer()}, tx).error_text(), "Node did not accept the transaction.") << refusal;
    }

    // The node's reason follows, made fit for one line.
    node.tx_reply = json{{"ok", false}, {"error", "Bad spend signature.\n\x1b[2J" + std::string(300, 'z')}}.dump();
    const std::string shown = submit_to_node({node.peer()}, tx).error_text();
    const std::string lead = "Node did not accept the transaction. Bad spend signature.  [2J";
    EXPECT_EQ(shown.substr(0, lead.size()), lead);
    EXPECT_EQ(utf8_length(shown), 37u + 200u);
    EXPECT_EQ(shown.find_first_of("\n\x1b"), std::string::npos);
}

TEST(Submit, EncodingOverTheNodesCapOrTheFormatsFieldsIsNotSent) {
    FakeNode node;
    node.status = json{{"ok", true}, {"height", 7000000}};
    const WalletKeys k0 = key(0);
    struct Case {
        const char* what;
        std::function<void(Transaction&)> change;
    };
    const Case cases[] = {
        // 8,200 x 128 bytes: just over 1 MiB.
        {"inputs over 1 MiB", [](Transaction& tx) { tx.inputs.resize(8200); }},
        // Small enough for the node, but its length does not fit the
        // encoding's two bytes: encoding it would stop the process.
        {"ciphertext over 65,535 bytes", [](Transaction& tx) { tx.outputs[0].ciphertext.resize(65536); }},
    };
    for (const Case& c : cases) {
        Transaction tx = make_tx({{&k0, 1, ""}});
        c.change(tx);
        auto id = submit_to_node({node.peer()}, tx);
        EXPECT_FALSE(id) << c.what;
        EXPECT_NE(id.error_text().find("too large"), std::string::npos) << c.what << ": " << id.error_text();
        EXPECT_TRUE(node.posted.empty()) << c.what;
    }
}

}  // namespace
}  // namespace zol
