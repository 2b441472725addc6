/*
 * Tests the chain file and the ledger rebuilt from it. The file starts with a four-byte magic
 * followed by records, each a four-byte little-endian length, the encoded block and a 32-byte
 * checksum. open_chain creates the file with the genesis block and loads the node state file
 * beside it. It cuts off a torn last record but refuses other damage, symbolic links and foreign
 * files without changing them. Appending updates supply, unspent notes and nullifiers, and a
 * failed append leaves everything as before. read_blocks_json and BlockIndex read pages of blocks
 * as JSON, bounded by count and byte budget.
 */
#include "chain.h"
#include "block_index.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ledger_fixtures.h"

namespace zol {
namespace {

using test::TempDir;

// The exact text open_chain reports when a record's checksum does not match its bytes.
constexpr const char* kChecksumMismatch = "Block checksum mismatch — file corrupt.";

// One record on disk: a four-byte length, the encoded block and a 32-byte checksum. A fresh file
// is therefore 4 bytes of magic plus record_size(genesis_block()).
uint64_t record_size(const Block& b) { return 4 + encode_block(b).size() + 32; }

// A chain of the genesis block and `extra` blocks of one text record each;
// returns the file offsets of every record and the file's size.
struct Built {
    std::vector<uint64_t> offsets;
    uint64_t size = 0;
};
// The returned offsets have extra + 1 entries, the first being 4, just past the magic.
Built build_chain(const std::string& path, int extra) {
    Chain c = test::open_or_die(path);
    for (int i = 0; i < extra; ++i) test::append_txs(c, {test::text_record("block " + std::to_string(i))});
    return {c.offsets, file_size(c)};
}

TEST(Genesis, TextsAndHashAreFixed) {
    const auto& texts = genesis_texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_TRUE(texts[0].starts_with("ZOL — meaning\n\n"));
    EXPECT_TRUE(texts[1].starts_with("ZOL — how it works\n\n"));
    EXPECT_TRUE(texts[2].starts_with("ZOL — aim\n\n"));
    // The genesis block has no predecessor, difficulty, nonce or timestamp, and its three text
    // records carry no inputs or outputs.
    Block g = genesis_block();
    ASSERT_EQ(g.txs.size(), 3u);
    const char* labels[] = {"meaning", "function", "aim"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Transaction& tx = g.txs[i];
        EXPECT_EQ(tx.type, TX_TEXT);
        EXPECT_EQ(tx.timestamp, 0);
        EXPECT_EQ(std::string(tx.label.begin(), tx.label.end()), labels[i]);
        EXPECT_EQ(std::string(tx.data.begin(), tx.data.end()), texts[i]);
        EXPECT_TRUE(tx.inputs.empty());
        EXPECT_TRUE(tx.outputs.empty());
    }
    EXPECT_EQ(g.header.height, 0u);
    EXPECT_EQ(g.header.difficulty, 0u);
    EXPECT_EQ(g.header.nonce, 0u);
    EXPECT_EQ(g.header.prev, Hash32{});
    // Every node of a network must agree on this hash; any edit of the
    // texts or the record layout shows up here.
    EXPECT_EQ(hex_encode(g.hash), "30cf8004f0e98c3949d9a5dd012fa8fdfcb10ae4d167b37ad27f28681bead5ac");
}

TEST(OpenChain, CreatesDirectoriesFileAndGenesisAndReopensUnchanged) {
    TempDir dir;
    // Both missing parent directories are created along with the file.
    std::string path = dir.file("deep/er/zol.chain");
    Hash32 tip{};
    {
        auto c = open_chain(path);
        ASSERT_TRUE(c) << c.error_text();
        EXPECT_EQ(file_size(*c), 4 + record_size(genesis_block()));
        EXPECT_EQ(c->offsets, std::vector<uint64_t>{4});
        EXPECT_EQ(c->tip, genesis_block().hash);
        EXPECT_EQ(c->state.height, 0);
        EXPECT_EQ(c->state.tip, hex_encode(c->tip));
        // The state file sits beside the chain, its name taking ".node" in place of ".chain".
        EXPECT_EQ(c->state_path, dir.file("deep/er/zol.node"));
        tip = c->tip;
    }
    auto again = open_chain(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->offsets.size(), 1u);
    EXPECT_EQ(again->tip, tip);
    EXPECT_EQ(file_size(*again), 4 + record_size(genesis_block()));
    Bytes bytes = test::read_bytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string(kChainMagic));
}

TEST(OpenChain, FileOfOnlyTheMagicGetsTheGenesisBlock) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    // A file holding only the magic gets the genesis block appended.
    test::write_bytes(path, as_bytes(kChainMagic));
    auto c = open_chain(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->offsets.size(), 1u);
    EXPECT_EQ(c->tip, genesis_block().hash);
}

TEST(OpenChain, RefusesFilesThatAreNotChains) {
    struct Case {
        std::string content;
        const char* want;
    } cases[] = {
        {"ZOL\x02", "not a ZOL chain file (magic ZOL\\x01)"},
        {"hello world", "not a ZOL chain file (magic ZOL\\x01)"},
        {"ZO", "unexpected end of file"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = dir.file("zol.chain");
        test::write_bytes(path, as_bytes(c.content));
        auto opened = open_chain(path);
        ASSERT_FALSE(opened) << c.content;
        EXPECT_EQ(opened.error_text(), c.want);
        EXPECT_EQ(test::read_bytes(path).size(), c.content.size()) << "a refused file is never changed";
    }
}

TEST(OpenChain, FlippedBitFailsOpenWhileReadingStopsQuietlyBeforeIt) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    Built built = build_chain(path, 3);
    Bytes bytes = test::read_bytes(path);
    // Adding 4 skips block 2's length field and 20 more lands inside its header; one flipped bit
    // breaks the record's checksum.
    bytes[built.offsets[2] + 4 + 20] ^= 0x08;  // inside block 2's header
    test::write_bytes(path, bytes);

    auto opened = open_chain(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error_text(), kChecksumMismatch);
    EXPECT_EQ(test::read_bytes(path), bytes) << "a corrupt file is never repaired";

    // Reading returns blocks 0 and 1 without error and stops before the damaged record, so
    // last_height is 1.
    auto page = read_blocks_json(path, 0, 100);
    ASSERT_TRUE(page) << page.error_text();
    ASSERT_EQ(page->blocks.size(), 2u);
    EXPECT_EQ(page->last_height, 1);
}

TEST(OpenChain, FileEndingTwoBytesIntoALengthFieldLoadsWithoutThem) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    Built built = build_chain(path, 2);
    Bytes bytes = test::read_bytes(path);
    // Two bytes of a next length field with no record behind them look like a torn append; open
    // drops them and notes it on stderr.
    bytes.push_back(0x10);
    bytes.push_back(0x00);
    test::write_bytes(path, bytes);

    testing::internal::CaptureStderr();
    auto c = open_chain(path);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(c) << c.error_text();
    EXPECT_EQ(c->offsets, built.offsets);
    EXPECT_NE(err.find("incomplete last record"), std::string::npos);
    EXPECT_EQ(file_size(*c), built.size);

    // The next block lands right after the last complete record.
    test::append_txs(*c, {test::text_record("after the cut")});
    Hash32 tip = c->tip;
    // Reopening finds genesis, the two built blocks and the new one, 4 records, so the new block
    // was written where the cut was.
    c = open_chain(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->offsets.size(), 4u);
    EXPECT_EQ(c->tip, tip);
}

TEST(OpenChain, TornLastRecordIsCutOffWhereverTheWriteStopped) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    Built built = build_chain(path, 3);
    Bytes full = test::read_bytes(path);
    uint64_t last = built.offsets.back();
    uint64_t len = full.size() - last;
    // Cut points inside the last record: in the length field, right after
    // it, in the header, in the transactions, before and inside the checksum.
    for (uint64_t keep : {uint64_t{1}, uint64_t{3}, uint64_t{4}, uint64_t{50}, len - 40, len - 32, len - 31, len - 1}) {
        SCOPED_TRACE(keep);
        test::write_bytes(path, ByteView(full).first(last + keep));

        // A reader meets this while the node is still appending: no error.
        auto page = read_blocks_json(path, 0, 100);
        ASSERT_TRUE(page) << page.error_text();
        EXPECT_EQ(page->last_height, 2);

        testing::internal::CaptureStderr();
        auto c = open_chain(path);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(c) << c.error_text();
        EXPECT_EQ(c->offsets.size(), 3u);
        // Open truncates the file back to the start of the torn record.
        EXPECT_EQ(file_size(*c), last);
        EXPECT_NE(err.find("incomplete last record"), std::string::npos);
    }
}

TEST(OpenChain, DamagedRecordsThatDoNotLookTornStillRefuse) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    Built built = build_chain(path, 3);
    Bytes full = test::read_bytes(path);
    uint64_t mid = built.offsets[1];

    // The length field of a middle record claims more than the file holds:
    // the bytes behind it hold a whole block, so this is damage, not a
    // torn append, and nothing may be cut off.
    Bytes longer = full;
    // The last byte of the little-endian length is the most significant, so 0x7f makes the length
    // about two billion, far beyond the file; the blocks behind it are whole, so this is refused
    // rather than cut.
    longer[mid + 3] = 0x7f;
    test::write_bytes(path, longer);
    auto opened = open_chain(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error_text(), "unexpected end of file");
    EXPECT_EQ(test::read_bytes(path), longer);
    EXPECT_FALSE(read_blocks_json(path, 0, 10));

    // A shorter length field makes a complete record with a wrong checksum.
    Bytes shorter = full;
    // One less in the low length byte leaves a complete record whose checksum covers the wrong
    // span.
    shorter[mid] = static_cast<uint8_t>(shorter[mid] - 1);
    test::write_bytes(path, shorter);
    opened = open_chain(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error_text(), kChecksumMismatch);

    // A checksum cut short whose bytes differ from the real checksum.
    Bytes bad_tail(full.begin(), full.end() - 10);
    // The partial checksum bytes no longer match the start of the true checksum, so the tail is
    // not taken for a torn append.
    bad_tail.back() ^= 1;
    test::write_bytes(path, bad_tail);
    opened = open_chain(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error_text(), "unexpected end of file");
}

TEST(ApplyBlock, RewardsGrowSupplyAndSpendsMoveNotesToNullifiers) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    Chain c = test::open_or_die(path);
    EXPECT_EQ(c.supply, 0u);

    // A work reward raises supply by its amount and adds its output note to the unspent set.
    Transaction reward;
    reward.type = TX_WORK;
    reward.data = {'w', 'o', 'r', 'k'};
    reward.amount = 100;
    reward.outputs.push_back(test::random_output());
    test::append_txs(c, {reward});
    EXPECT_EQ(c.supply, 100u);
    EXPECT_EQ(c.state.supply, 100u);
    EXPECT_EQ(c.state.height, 1);
    EXPECT_EQ(c.state.tip, hex_encode(c.tip));
    EXPECT_EQ(c.unspent.count(compute_note_id(reward.outputs[0])), 1u);

    auto notes = test::fund(c, 2);
    // Spending one note removes its id from the unspent set, records its nullifier as spent and
    // adds the new output note; supply stays at 100 because a transfer only moves value.
    Transaction spend = test::transfer({&notes[0]});
    test::append_txs(c, {spend});
    EXPECT_EQ(c.unspent.count(notes[0].note_id), 0u);
    EXPECT_EQ(c.unspent.count(notes[1].note_id), 1u);
    EXPECT_EQ(c.spent.count(spend.inputs[0].nullifier), 1u);
    EXPECT_EQ(c.unspent.count(compute_note_id(spend.outputs[1])), 1u);
    EXPECT_EQ(c.supply, 100u);

    // Loading rebuilds exactly the same ledger state.
    Chain again = test::open_or_die(path);
    EXPECT_EQ(again.unspent, c.unspent);
    EXPECT_EQ(again.spent, c.spent);
    EXPECT_EQ(again.supply, 100u);
    EXPECT_EQ(again.offsets, c.offsets);
    EXPECT_EQ(again.tip, c.tip);
}

TEST(OpenChain, LoadsTheNodeStateBesideTheChain) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    NodeState s;
    s.node_id = "me";
    s.height = 77;  // a stale mirror is refreshed from the chain
    ASSERT_TRUE(save_node_state(s, dir.file("zol.node")));
    Chain c = test::open_or_die(path);
    EXPECT_EQ(c.state.node_id, "me");
    // The height always comes from the chain, never from the saved state.
    EXPECT_EQ(c.state.height, 0);

    std::filesystem::remove(dir.file("zol.node"));
    // A directory at the state path fails the open with the system's error text.
    std::filesystem::create_directory(dir.file("zol.node"));
    auto refused = open_chain(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "Is a directory");
}

TEST(OpenChain, ChainNamedLikeAStateFileKeepsBothFiles) {
    TempDir dir;
    std::string path = dir.file("zol.node");
    Chain c = test::open_or_die(path);
    // A chain path already ending in ".node" gets ".node" appended for the state file, so saving
    // state never overwrites the chain.
    EXPECT_EQ(c.state_path, dir.file("zol.node.node"));
    test::append_txs(c, {test::text_record("kept")});
    c.state.node_id = "me";
    ASSERT_TRUE(save_state(c));

    auto again = open_chain(path);
    ASSERT_TRUE(again) << again.error_text();
    EXPECT_EQ(again->offsets, c.offsets);
    EXPECT_EQ(again->state.node_id, "me");
}

TEST(AppendBlock, FailedWriteLeavesFileAndLedgerAsBefore) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    Chain c = test::open_or_die(path);
    uint64_t size = file_size(c);
    Block big = test::next_block(c, {test::text_record(std::string(5000, 'x'))});

    // The size limit lets the 5000-byte block fail part-way with "File too large"; afterwards the
    // file size, offsets, tip and state height must be back to before, and the same block then
    // appends normally.
    auto appended = test::with_file_size_limit(size + 1000, [&] { return append_block(c, big); });

    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error_text(), "File too large");
    EXPECT_EQ(file_size(c), size);
    EXPECT_EQ(c.offsets.size(), 1u);
    EXPECT_EQ(c.tip, genesis_block().hash);
    EXPECT_EQ(c.state.height, 0);

    ASSERT_TRUE(append_block(c, big));
    Chain again = test::open_or_die(path);
    EXPECT_EQ(again.offsets.size(), 2u);
}

TEST(ReadBlocksJson, PagesByHeightAndAlwaysReportsTheLastBlock) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    build_chain(path, 9);  // heights 0..9
    Chain c = test::open_or_die(path);
    std::string tip = hex_encode(c.tip);

    struct Case {
        uint64_t from, limit;
        std::vector<int> heights;
    } cases[] = {
        {5, 32, {5, 6, 7, 8, 9}},
        {0, 3, {0, 1, 2}},
        {8, 1, {8}},
        {50, 32, {}},
        {10, 32, {}},
    };
    for (const auto& k : cases) {
        auto page = read_blocks_json(path, k.from, k.limit);
        ASSERT_TRUE(page) << page.error_text();
        std::vector<int> heights;
        for (const auto& b : page->blocks) heights.push_back(b.at("height").get<int>());
        EXPECT_EQ(heights, k.heights) << k.from;
        EXPECT_EQ(page->last_height, 9);
        EXPECT_EQ(page->last_hash, tip);
    }
    auto page = read_blocks_json(path, 9, 1);
    ASSERT_TRUE(page);
    // The last block's hash in the page equals the chain's tip.
    EXPECT_EQ(page->blocks[0].at("hash").get<std::string>(), tip);
}

TEST(ReadBlocksJson, EmptyAndShortFiles) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    // Unlike open_chain, reading never appends the genesis block: a file of only the magic has no
    // blocks, last height -1 and an empty hash.
    test::write_bytes(path, as_bytes(kChainMagic));
    auto page = read_blocks_json(path, 0, 32);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->blocks.empty());
    EXPECT_EQ(page->last_height, -1);
    EXPECT_EQ(page->last_hash, "");

    // Every proper prefix of the magic, the empty file included, fails to read.
    for (std::size_t n = 0; n < 4; ++n) {
        test::write_bytes(path, as_bytes(kChainMagic.substr(0, n)));
        EXPECT_FALSE(read_blocks_json(path, 0, 32)) << n;
    }
    test::write_bytes(path, as_bytes("NOPE"));
    EXPECT_EQ(read_blocks_json(path, 0, 32).error_text(), "not a ZOL chain file (magic ZOL\\x01)");
    EXPECT_EQ(read_blocks_json(dir.file("missing"), 0, 32).error_text(), "No such file or directory");
}

TEST(ReadBlocksJson, DecodeErrorOfACheckedRecordIsReported) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    // A record with a correct checksum over bytes that are no block.
    Bytes body(50, 0);
    Bytes file(kChainMagic.begin(), kChainMagic.end());
    file.push_back(50);
    file.insert(file.end(), 3, 0);
    file.insert(file.end(), body.begin(), body.end());
    Hash32 sum = blake2b_256(body);
    file.insert(file.end(), sum.begin(), sum.end());
    test::write_bytes(path, file);
    EXPECT_EQ(read_blocks_json(path, 0, 32).error_text(), "block too small");
    EXPECT_EQ(open_chain(path).error_text(), "block too small");
}

TEST(OpenChain, ASymbolicLinkAtTheChainPathIsRefusedAndItsTargetUntouched) {
    TempDir dir;
    const std::string target = dir.file("elsewhere.chain");
    build_chain(target, 2);
    const Bytes before = test::read_bytes(target);
    const std::string path = dir.file("zol.chain");
    // A symbolic link at the chain path is refused by both open and read, and its target stays
    // byte for byte the same.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    auto opened = open_chain(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error_text(), path + " is a symbolic link; refused.");
    EXPECT_FALSE(read_blocks_json(path, 0, 32));
    EXPECT_EQ(test::read_bytes(target), before);
    // A link at the state file's path stops the opening too.
    const std::string other = dir.file("other.chain");
    ASSERT_EQ(::symlink(target.c_str(), node_state_path(other).c_str()), 0);
    auto with_state_link = open_chain(other);
    ASSERT_FALSE(with_state_link);
    EXPECT_EQ(with_state_link.error_text(), node_state_path(other) + " is a symbolic link; refused.");
    EXPECT_EQ(test::read_bytes(target), before);
}

TEST(ReadBlocksJson, APageIsCutToItsByteBudgetButHoldsAtLeastOneBlock) {
    TempDir dir;
    std::string path = dir.file("zol.chain");
    {
        Chain c = test::open_or_die(path);
        for (int i = 0; i < 6; ++i) test::append_txs(c, {test::text_record(std::string(3000, 'a' + i))});
    }
    auto whole = read_blocks_json(path, 1, 32);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->blocks.size(), 6u);
    // The blocks hold texts of equal size, so each takes about one JSON text length plus one byte
    // of the budget.
    const std::size_t one = whole->blocks[0].dump().size() + 1;
    EXPECT_FALSE(whole->cut);

    struct Case {
        std::size_t budget;
        std::size_t want;
        bool cut;
    } cases[] = {{1, 1, true}, {one, 1, true}, {2 * one, 2, true}, {2 * one + one / 2, 2, true}, {6 * one, 6, false}};
    BlockIndex index;
    for (const Case& k : cases) {
        for (bool indexed : {false, true}) {
            // Reading through BlockIndex must give the same page as reading the file directly.
            auto page = indexed ? index.page(path, 1, 32, k.budget) : read_blocks_json(path, 1, 32, k.budget);
            ASSERT_TRUE(page) << page.error_text();
            EXPECT_EQ(page->blocks.size(), k.want) << k.budget << (indexed ? " indexed" : "");
            EXPECT_EQ(page->cut, k.cut) << k.budget;
            // The page's byte count stays within the budget, or within one block when the budget
            // is smaller than that.
            EXPECT_LE(page->bytes, std::max(k.budget, one));
            EXPECT_EQ(page->last_height, 6);
        }
    }
}

}  // namespace
}  // namespace zol
