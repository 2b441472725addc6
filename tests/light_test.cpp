/*
 * Tests the light client against a FakeNode: cleaning node texts, reading /status, choosing among
 * peers, fetching block pages, syncing a wallet JSON document, wallet birth heights, the page
 * scanner, and submitting transactions. Each test builds its chain with add_block, points the
 * client at the node, then checks the returned view and the document's "sync", "addresses" and
 * index members. The FakeNode records what it was asked (froms, count, posted), so tests can check
 * the requests as well as the results. The seed and blank document are built once and shared, and
 * each test works on its own copy of the document.
 */
#include "light.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "birth.h"
#include "fake_node.h"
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

// The same phrase feeds master_seed and new_wallet_document, so the keys from master() are the
// keys the fresh document's seed stands for.
constexpr const char* kPhrase = "light client test phrase";

// One memory-hard derivation for the whole executable.
const MasterSeed& master() {
    // A function-local static, so the Argon2id run happens on first use only and every later call
    // in the executable reuses it.
    static const MasterSeed m = master_seed(kPhrase);
    return m;
}
const json& fresh_document() {
    // Returned by const reference; tests copy it into their own json, so no test can change what
    // the next one starts from.
    static const json doc = new_wallet_document(kPhrase);
    return doc;
}
// Derives keys afresh on each call; unlike master(), this costs no Argon2id run.
WalletKeys key(uint64_t index) { return derive_keys(master(), index); }

// A wallet of someone else, for outputs that are not ours.
const WalletKeys& stranger() {
    // Built from a random box keypair, not from master(), so outputs paid to it are never found by
    // the wallet under test.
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

// On a failed query the failure is recorded and a default NodeStatus is returned, so the caller
// still runs instead of dereferencing an empty result.
NodeStatus status_of(FakeNode& node) {
    auto s = query_status(node.peer());
    EXPECT_TRUE(s);
    return s ? *s : NodeStatus{};
}

// Passing &master() keeps sync_with_node from deriving the seed itself;
// NoMasterSeedGivenDerivesItOnceWhenNeeded covers the call without it.
Result<SyncOutcome> sync(FakeNode& node, json& doc) { return sync_with_node(status_of(node), doc, &master()); }

// The note id of output i of a transaction, as the wallet stores it.
std::string note_id(const Transaction& tx, std::size_t i) { return hex_encode(compute_note_id(tx.outputs[i])); }

/*---- Texts from nodes ----*/

TEST(NodeText, ControlCharactersBecomeSpacesAndLongTextsAreCut) {
    struct Case {
        std::string in;
        std::string want;
    };
    // 199 letters plus the three UTF-8 bytes of U+2026, the ellipsis: 200 characters in all, the
    // length every cut text has.
    const std::string cut = std::string(199, 'x') + "\xE2\x80\xA6";
    // Each control becomes one space, with no merging: "\r\t" gives two spaces. In
    // "\x1b[31mred\x1b[0m" the leading ESC becomes a space that is then trimmed, and the inner ESC
    // stays as a space. In the C1 case, "c1", space, U+0085, space, U+009B, space gives "c1" and
    // five spaces before "x". 200 characters pass whole; 201 or more are cut.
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
    // 300 copies of a two-byte letter: 600 bytes but 300 characters, so the cut applies by
    // characters.
    for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
    const std::string got = node_text(wide);
    // 199 kept letters plus the ellipsis make 200 characters.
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
                       {"mempool", json::array({json{{"id", "x"}}, 5, "y"})}};
    // The peer text is trimmed both before the request and in the stored peer.
    auto s = query_status("  " + node.peer() + " ");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->peer, node.peer());
    EXPECT_EQ(s->height, 7);
    EXPECT_EQ(s->tip, "ab");
    EXPECT_EQ(s->supply, 900);
    EXPECT_EQ(s->confirm_peers, 3u);
    // The mempool array holds an object, a number and a string; only the object is kept.
    ASSERT_EQ(s->mempool.size(), 1u) << "only objects are mempool entries";

    // Every member has the wrong type or range. The height does not fit an int64, the tip is a
    // number, the supply a string, confirm_peers negative, the mempool not an array. So each falls
    // back to its default: -1, "", 0, 2 and empty.
    node.status = json{{"ok", true}, {"height", 18446744073709551615ull}, {"tip", 5}, {"supply", "many"},
                       {"confirm_peers", -1}, {"mempool", "none"}};
    s = query_status(node.peer());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->height, -1);
    EXPECT_EQ(s->tip, "");
    EXPECT_EQ(s->supply, 0);
    EXPECT_EQ(s->confirm_peers, 2u);
    EXPECT_TRUE(s->mempool.empty());

    // Refused: "ok" false, "ok" as the number 1 rather than true, no "ok" at all, and a top-level
    // array.
    for (const json& refused : {json{{"ok", false}}, json{{"ok", 1}}, json::object(), json::array()}) {
        node.status = refused;
        EXPECT_FALSE(query_status(node.peer())) << refused;
    }
    // Nothing should answer on port 1, so the query fails; an empty peer fails as well.
    EXPECT_FALSE(query_status("127.0.0.1:1"));
    EXPECT_FALSE(query_status(""));
}

// The heights are far above any real test node's, so a node that happens
// to run on this machine's default port does not change the choice.
TEST(ChooseNode, HighestThenRichestThenRemoteThenEarliest) {
    FakeNode a, b, c;
    // The status is replaced while holding the node's own lock.
    auto set = [](FakeNode& n, int64_t height, int64_t supply) {
        std::lock_guard<std::mutex> g(n.lock);
        n.status = json{{"ok", true}, {"height", height}, {"supply", supply}};
    };
    set(a, 5000000, 10);
    set(b, 5000001, 0);
    set(c, 5000000, 99);
    // b is one block higher, so it wins even with supply 0 against c's 99.
    auto chosen = choose_node({a.peer(), b.peer(), c.peer()});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->peer, b.peer()) << "height first";

    set(b, 5000000, 99);
    // All three stand at 5000000; a loses on supply 10, and c and b tie at 99, so list order
    // decides and c comes first.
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
    // Six entries: a.peer() twice and once with a leading space, two blank texts, and a dead port.
    // Blanks are skipped and the dead peer fails without stopping the choice.
    auto chosen = choose_node({a.peer(), " " + a.peer(), "", "  ", "127.0.0.1:1", a.peer()});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->peer, a.peer());
    // The three spellings of a's peer lead to a single /status request, so duplicates are merged
    // after trimming.
    EXPECT_EQ(a.count("/status"), 1);
}

/*---- Block pages ----*/

TEST(FetchBlocks, ErrorsAndNodeTexts) {
    FakeNode node;
    // No node listens there, so no reply arrives at all; this differs from a reply that cannot be
    // used.
    EXPECT_EQ(fetch_blocks("127.0.0.1:1", 0).error_text(), "Node did not return blocks.");
    node.blocks_reply = "not json";
    // Not JSON, "ok" false with no error, and an error that is not a string all give the same
    // generic text.
    EXPECT_EQ(fetch_blocks(node.peer(), 0).error_text(), "Bad /blocks response.");
    node.blocks_reply = R"({"ok":false})";
    EXPECT_EQ(fetch_blocks(node.peer(), 0).error_text(), "Bad /blocks response.");
    node.blocks_reply = R"({"ok":false,"error":42})";
    EXPECT_EQ(fetch_blocks(node.peer(), 0).error_text(), "Bad /blocks response.");
    node.blocks_reply = R"({"ok":false,"error":"Block checksum mismatch \u2014 file corrupt."})";
    EXPECT_EQ(fetch_blocks(node.peer(), 0).error_text(), "Block checksum mismatch \xE2\x80\x94 file corrupt.");
    // A hostile error, with a newline, a screen-clearing escape and 400 letters, goes through the
    // same cleaning as node_text.
    node.blocks_reply = json{{"ok", false}, {"error", "evil\n\x1b[2J" + std::string(400, 'z')}}.dump();
    const std::string shown = fetch_blocks(node.peer(), 0).error_text();
    EXPECT_EQ(utf8_length(shown), 200u);
    EXPECT_EQ(shown.find_first_of("\n\x1b"), std::string::npos);

    // Clearing the canned reply lets the node serve its real blocks again.
    node.blocks_reply.reset();
    auto page = fetch_blocks(node.peer(), 12);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["from"], 12);
    // froms records each requested start height; later tests compare whole sequences of it.
    EXPECT_EQ(node.froms.back(), 12u);
}

/*---- Sync ----*/

TEST(Sync, EmptyChainLeavesNothingSynced) {
    FakeNode node;
    json doc = fresh_document();
    auto r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    // Nothing synced is shown as height -1 and an empty tip, the same defaults as an unset status.
    EXPECT_EQ(doc["sync"]["height"], -1);
    EXPECT_EQ(doc["sync"]["tip"], "");
    EXPECT_TRUE(doc["sync"]["notes"].empty());
    EXPECT_TRUE(r->view.history.empty());
    EXPECT_EQ(r->view.balance, 0);
    // changed stays false on a chain with no blocks, so callers need not save the document.
    EXPECT_FALSE(r->changed);
}

TEST(Sync, WithoutSeedFailsBeforeAskingAnyNode) {
    json doc = fresh_document();
    doc.erase("mnemonic");
    const json before = doc;
    // The dead peer would give a connection error; the seed error shows the check comes first, and
    // the document is left as it was.
    EXPECT_EQ(full_sync({"127.0.0.1:1"}, doc).error_text(), "Wallet has no seed.");
    EXPECT_EQ(doc, before);
}

TEST(Sync, ReceivesSpendsAndKeepsHistoryInOrder) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    // An empty block at height 0, so the payment lands at height 1.
    node.add_block({});
    // One output of 10 to k0 and one of 4 to the stranger; only the 10 is ours, so balance and
    // history see just that.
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
    // Spends the 10 and sends 3 back to k0: the "out" shows 10 - 3 = 7.
    const Transaction spend = make_tx({{&stranger(), 7, "paid"}, {&k0, 3, "paid"}}, {id10}, k0.address);
    node.add_block({spend});
    // Spends the 3 change and returns all 3 to k0: net zero, so no history entry; the stored note
    // is now this 3.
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
    // The document keeps history in the order found, so index 0 is the oldest "in", while
    // view.history puts the newest "out" first.
    EXPECT_EQ(doc["sync"]["history"][0]["dir"], "in") << "stored in scan order, shown highest first";

    // Nothing new: the document stays as it was.
    const json before = doc;
    r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->changed);
    // An unchanged document means nothing was rewritten, not even sync bookkeeping.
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
    // Recorded before the sync, as after sending; the scan matches it to the chain tx by txid.
    record_send(doc, hex_encode(txid(spend)), 10, "lunch (mine)", "zol1bob");
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->view.history.size(), 2u);
    EXPECT_EQ(r->view.history[0].dir, "out");
    // The spend has no change output to take a memo from, so the recorded send's memo and
    // recipient are used.
    EXPECT_EQ(r->view.history[0].memo, "lunch (mine)") << "no change note, so the send's memo";
    EXPECT_EQ(r->view.history[0].to, "zol1bob");
    EXPECT_EQ(r->view.balance, 0);
}

TEST(Sync, FullPageAsksForMoreAndShortPageEnds) {
    FakeNode node;
    // Heights 0 to 63: two full pages of 32.
    for (int i = 0; i < 64; ++i) node.add_block({});
    json doc = fresh_document();
    ASSERT_TRUE(sync(node, doc));
    // There is no request from 64, since the second page reaches the node's height 63.
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{0, 32}));
    EXPECT_EQ(doc["sync"]["height"], 63);

    // A node that shows 31 new blocks: one page, and no second request.
    for (int i = 0; i < 31; ++i) node.add_block({});
    node.froms.clear();
    ASSERT_TRUE(sync(node, doc));
    // 63 is a check of the stored tip, not a page. The page from 64 holds blocks 64 to 94, 31 of
    // them, which is short, so it ends the run.
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{63, 64})) << "consistency check, then one page";
    EXPECT_EQ(doc["sync"]["height"], 94);

    // 33 more: a full page, then one more for the last block.
    for (int i = 0; i < 33; ++i) node.add_block({});
    node.froms.clear();
    ASSERT_TRUE(sync(node, doc));
    // Check at 94, a full page 95 to 126, then 127 for the single last block.
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{94, 95, 127}));
    EXPECT_EQ(doc["sync"]["height"], 127);
}

// What a reader of the progress sees after every page: the run starts from
// the synced height, moves page by page to the node's height, counts the
// outputs tried, and reads as idle once the sync is over, failed or not.
TEST(Sync, ProgressMovesPageByPageToTheTargetThenIdles) {
    FakeNode node;
    // 70 blocks, heights 0 to 69, each with one output that is not ours, so only the output count
    // moves.
    for (int i = 0; i < 70; ++i) node.add_block({make_tx({{&stranger(), 5, "theirs"}})});
    json doc = fresh_document();
    std::vector<SyncProgress> seen;
    // The lambda captures seen by reference, so it must be cleared before seen goes out of scope.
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
    // Pages 0 to 31, 32 to 63 and 64 to 69 end at these heights.
    EXPECT_EQ(synced, (std::vector<int64_t>{31, 63, 69}));
    EXPECT_EQ(seen[3].outputs, 70u) << "one output per block";
    EXPECT_FALSE(seen[4].running);
    EXPECT_EQ(seen[4].phase, "idle");
    // After the run every field is back at its idle value: -1 heights, zero outputs and elapsed
    // time.
    EXPECT_EQ(sync_progress_json(),
              R"({"phase":"idle","running":false,"start":-1,"synced":-1,"target":-1,"outputs":0,"elapsed_ms":0})");

    // A sync that fails half-way leaves the progress idle as well.
    for (int i = 0; i < 40; ++i) node.add_block({});
    // Blocks 70 to 109 are added, and pages from 90 fail, so the sync stops part-way.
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
    // Amounts are powers of two, so the balance names the payments found: 15 means all four, 14
    // means all but height 40.
    std::map<uint64_t, int64_t> paid_at = {{40, 1}, {149, 2}, {150, 4}, {160, 8}};
    // Heights 0 to 169, with an empty block where nothing is paid.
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
        // For the past-the-tip case the next sync checks at 169, below its start of 500, hence the
        // min.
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
    // Block 300 pays k0, and the next sync finds it by continuing from 299.
    node.add_block({make_tx({{&k0, 5, "welcome"}})});
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view.balance, 5);

    // The node's chain is replaced by another of the same length: the
    // rescan begins below the birth by the margin, never at 0.
    FakeNode other;
    // The third argument makes these blocks differ from node's, so the same heights carry other
    // hashes.
    for (int i = 0; i < 300; ++i) other.add_block({}, 1000, 7);
    other.add_block({make_tx({{&k0, 6, "again"}})}, 1000, 7);
    r = sync(other, doc);
    ASSERT_TRUE(r);
    // The check at synced height 300 finds another hash, so the stored results are dropped.
    EXPECT_EQ(other.froms.front(), 300u) << "the consistency check at the synced height";
    ASSERT_GE(other.froms.size(), 2u);
    EXPECT_EQ(other.froms[1], static_cast<uint64_t>(300 - kBirthMargin));
    // Only the 6 on the replacing chain counts; the 5 from the old chain is gone.
    EXPECT_EQ(r->view.balance, 6);
}

TEST(Birth, DateIsTheFirstHeightAtOrAfterIt) {
    FakeNode node;
    // Block h is sealed at day h / 10, 100 seconds apart within the day.
    for (int64_t h = 0; h < 100; ++h) node.add_block({}, static_cast<uint64_t>((h / 10) * 86400 + (h % 10) * 100 - h));
    // Fetched once, so the search's /blocks requests can be counted on their own.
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
    // 100 blocks fit in a handful of halvings; 64 requests is a loose bound that a block-by-block
    // walk of 100 would exceed.
    EXPECT_LE(node.count("/blocks"), 8 * 8) << "a binary search, not a walk";
    // With every page failing the search cannot answer, and it reports failure rather than a
    // height.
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
        // Blank text parses to an empty value, so both its height and date compare as nullopt.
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
    // Birth 40 minus the margin would go below zero, so the start is 0.
    EXPECT_EQ(scan_start(doc), 0u);
    set_birth(doc, WalletBirth{1000, false});
    EXPECT_EQ(scan_start(doc), 1000u);
    doc["birth"] = json{{"height", "1000"}, {"from", "import"}};
    // A height stored as a string is unreadable and falls back to scanning from 0.
    EXPECT_EQ(scan_start(doc), 0u) << "unreadable: the beginning";
}

TEST(Sync, NextBehindTheRequestDoesNotLoop) {
    FakeNode node;
    for (int i = 0; i < 70; ++i) node.add_block({});
    // Every page claims the next starts at 0, behind the request.
    node.next_override = 0;
    json doc = fresh_document();
    ASSERT_TRUE(sync(node, doc));
    // The sync moves on by whole pages anyway: 0, 32, 64.
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{0, 32, 64}));
    EXPECT_EQ(doc["sync"]["height"], 69);
}

TEST(Sync, NextInsideThePageNeitherRescansNorRecordsTwice) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    for (int i = 0; i < 30; ++i) node.add_block({});
    // Heights 0 to 50, with the payment at 30, inside the first page of 0 to 31.
    node.add_block({make_tx({{&k0, 10, "late in the page"}}, {}, "zol1alice")});  // height 30
    for (int i = 0; i < 20; ++i) node.add_block({});
    // Every page claims the next one starts 5 blocks before its end.
    node.next_override = 27;
    json doc = fresh_document();
    auto r = sync(node, doc);
    ASSERT_TRUE(r) << r.error_text();
    // No request from 27, so blocks 27 to 31 are not fetched again.
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{0, 32}));
    EXPECT_EQ(doc["sync"]["height"], 50);
    EXPECT_EQ(r->view.balance, 10);
    // Block 30 is seen once, so one entry and a balance of 10, not 20.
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
    // The third argument gives blocks with other hashes than the first chain's at the same
    // heights.
    node.add_block({}, 1000, 1);
    node.add_block({other}, 1000, 1);
    node.froms.clear();
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    // The check at synced height 1 fails, then the rescan starts at 0, as no birth is set.
    EXPECT_EQ(node.froms, (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(r->view.balance, 8);
    ASSERT_EQ(r->view.history.size(), 1u);
    EXPECT_EQ(r->view.history[0].memo, "new");

    // A shorter chain than the cache also starts over.
    node.blocks.resize(1);
    // The status is set by hand to match the chain cut to one block.
    node.status["height"] = 0;
    node.status["tip"] = node.blocks[0]["hash"];
    r = sync(node, doc);
    ASSERT_TRUE(r);
    // Synced height 1 is above the node's 0, so the state is discarded and block 0, being empty,
    // gives nothing.
    EXPECT_EQ(r->view.balance, 0);
    EXPECT_EQ(doc["sync"]["height"], 0);

    // A stored "in" without a sender comes from an older wallet: rescan.
    node.add_block({other}, 1000, 1);
    ASSERT_TRUE(sync(node, doc));
    doc["sync"]["history"][0]["from"] = "";
    // The stored "in" now lacks a sender, and the notes are emptied as well.
    doc["sync"]["notes"] = json::array();
    node.froms.clear();
    r = sync(node, doc);
    ASSERT_TRUE(r);
    // froms[0] is the tip check; a rescan from 0 follows.
    EXPECT_EQ(node.froms.at(1), 0u);
    EXPECT_EQ(r->view.balance, 8);
    // The sender is read again from the chain.
    EXPECT_EQ(doc["sync"]["history"][0]["from"], "zol1sender");
}

TEST(Sync, KeyRangeGrowsWhenANoteArrivesNearItsEnd) {
    FakeNode node;
    const WalletKeys k22 = key(22), k23 = key(23), k40 = key(40), k42 = key(42), k43 = key(43);
    node.add_block({make_tx({{&k23, 1, "too far"}})});
    node.add_block({make_tx({{&k22, 2, "edge"}, {&k40, 9, "same block"}})});
    node.add_block({make_tx({{&k42, 3, "grown"}, {&k43, 4, "beyond"}})});
    json doc = fresh_document();
    // With next_index 3 the scan covers keys 0 to 22: 23 is out of reach, 22 just in.
    doc["next_index"] = 3;
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    // 23 is out of range at first; 40 arrives in the block that first
    // used 22, whose keys were fixed when it began; 42 comes after.
    EXPECT_EQ(r->view.balance, 2 + 3);
    // Using 22 widens the range to 42 from the next block, and using 42 leaves next_index at 43.
    EXPECT_EQ(doc["next_index"], 43);
    const json& book = doc["addresses"];
    // The book holds the existing entry plus one per newly used index, 22 and 42, labelled by
    // index.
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
    // Every payment, 1 + 2 + 9 + 3 + 4 = 19, once the range starts at 62.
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
    // The first entry names the 4 note among its inputs; the third is the pending spend of the 6,
    // with 1 ack.
    node.status["mempool"] = json::array({json{{"type", 0}, {"id", "t"}, {"inputs", json::array({note_id(pay, 1)})}},
                                          json{{"type", 2}, {"id", "other"}, {"inputs", json::array({"ff"})}},
                                          entry});
    json doc = fresh_document();
    // An empty memo here, so the pending entry takes "gift" from the change output.
    record_send(doc, hex_encode(txid(spend)), 5, "", "zol1bob");
    auto r = sync(node, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->view.balance, 4);
    // The 4 note stays spendable and is the balance; the 6 under the pending spend counts as
    // reserved.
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
    // Both stored notes remain, since pending spends change only the view.
    EXPECT_EQ(doc["sync"]["notes"].size(), 2u) << "pending spends are not stored";
    for (const json& h : doc["sync"]["history"]) EXPECT_NE(h["dir"], "pending");

    node.status.erase("confirm_peers");
    r = sync(node, doc);
    ASSERT_TRUE(r);
    // Without the node's confirm_peers the need falls to the default of 2, as in QueryStatus.
    EXPECT_EQ(r->view.history[0].need, 2u);
}

TEST(Sync, PageErrorLeavesTheDocumentUnchanged) {
    FakeNode node;
    const WalletKeys k0 = key(0);
    for (int i = 0; i < 40; ++i) node.add_block({make_tx({{&k0, 1, ""}})});
    // Pages from 32 fail, so the second page is refused.
    node.fail_from = 32;
    json doc = fresh_document();
    const json before = doc;
    auto r = sync(node, doc);
    // The node's text is passed on as the error.
    EXPECT_EQ(r.error_text(), "read error") << "the first page's 32 notes are dropped with it";
    EXPECT_EQ(doc, before);
}

TEST(Sync, NoMasterSeedGivenDerivesItOnceWhenNeeded) {
    FakeNode node;
    for (int i = 0; i < 70; ++i) node.add_block({});
    json doc = fresh_document();
    const uint64_t before = argon2id_runs();
    // No seed is given, so sync_with_node derives it from the document's mnemonic.
    ASSERT_TRUE(sync_with_node(status_of(node), doc));
    // 70 blocks take three pages, but the seed is derived only on first need and then reused.
    EXPECT_EQ(argon2id_runs() - before, 1u) << "three pages, one derivation";

    const uint64_t again = argon2id_runs();
    ASSERT_TRUE(sync_with_node(status_of(node), doc));
    // Nothing to scan means no keys are needed, so no derivation.
    EXPECT_EQ(argon2id_runs() - again, 0u) << "nothing new: no keys needed";
}

/*---- Parallel trial decryption ----*/

TEST(ScanPage, SameResultAsScanningBlockByBlock) {
    // A fixed seed makes the chain the same on every run.
    std::mt19937 rng(7);
    const WalletKeys k0 = key(0), k5 = key(5), k19 = key(19), k20 = key(20), k39 = key(39), k41 = key(41);
    // The stranger is listed twice, so about a quarter of outputs are not ours.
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
            // ours holds ids of every output, the stranger's too, so some spends consume notes the
            // wallet never had.
            if (!ours.empty() && rng() % 3 == 0) spend.push_back(ours[rng() % ours.size()]);
            Transaction tx = make_tx(outs, spend);
            for (std::size_t i = 0; i < tx.outputs.size(); ++i) ours.push_back(note_id(tx, i));
            txs.push_back(std::move(tx));
        }
        // A note at index 20 in block 10: blocks after it reach key 40.
        if (b == 10) txs.push_back(make_tx({{&k20, 1, "edge"}}));
        node.add_block(txs);
    }
    json blocks = json::array();
    for (const json& b : node.blocks) blocks.push_back(b);

    auto run = [&](int mode) {
        SyncState state;
        // Fresh state and keys for each run, so the four runs share nothing.
        ScanKeys keys(master(), 0, {});
        if (mode == 0) {
            for (const json& b : blocks) scan_block(state, b, keys);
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
    // Index 41 is only found after the range grows past 20.
    EXPECT_NE(one_by_one["used"].dump().find("41"), std::string::npos) << "index 41 is only reached after 20";
    EXPECT_EQ(run(1), one_by_one);
    EXPECT_EQ(run(2), one_by_one);
    // One-by-one and paged scans must agree on notes, history, used indices, height and tip.
    EXPECT_EQ(run(5), one_by_one);
}

/*---- Submitting ----*/

TEST(Submit, PostsTheEncodingAndReturnsTheTxid) {
    FakeNode node;
    node.status = json{{"ok", true}, {"height", 7000000}};
    const WalletKeys k0 = key(0);
    const Transaction tx = make_tx({{&k0, 1, "hi"}});
    // A single peer, so that node is the one posted to.
    auto id = submit_to_node({node.peer()}, tx);
    ASSERT_TRUE(id) << id.error_text();
    EXPECT_EQ(*id, hex_encode(txid(tx)));
    ASSERT_EQ(node.posted.size(), 1u);
    EXPECT_EQ(node.posted[0], encode_tx(tx));

    // Refused: "ok" false, a reply that is not JSON, and "ok" as the string "true".
    for (const char* refusal : {R"({"ok":false})", "garbage", R"({"ok":"true"})"}) {
        node.tx_reply = refusal;
        EXPECT_EQ(submit_to_node({node.peer()}, tx).error_text(), "Node did not accept the transaction.");
    }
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
        // Both are refused before any request is sent.
        EXPECT_TRUE(node.posted.empty()) << c.what;
    }
}

}  // namespace
}  // namespace zol
