/*
 * Tests for the node's work clock, reward drops and block sealing. `beat` takes a clock time and
 * credits work seconds between beats. When the drop window has run out, it pays those seconds plus
 * the sealed-transfer count as one TX_WORK block. `seal` moves eligible mempool entries into a
 * proof-of-work block and keeps the rest in order. Each test drives these calls on a fresh on-disk
 * chain through `chain.state`, and reloads `state_path` to check that every change was also saved.
 */
#include "sealing.h"

#include <gtest/gtest.h>

#include <optional>

#include "keys.h"
#include "ledger_fixtures.h"
#include "mempool.h"
#include "validation.h"
#include "work.h"

namespace zol {
namespace {

using test::OwnedNote;
using test::TempDir;

// Fixed base time; every beat and seal time below is an offset from it, so expected timestamps can
// be written as T0 plus a number of seconds.
constexpr int64_t T0 = 1700000000;
// Exact error text `seal` returns when no mempool entry is eligible, whether the mempool is empty
// or only holds entries that must wait.
constexpr const char* kNothing = "Nothing to seal — mempool empty.";

// Builds a wallet whose address encodes a new box public key. Reward outputs can then be opened
// with `view_sk`, and a second call gives keys that must fail to open them.
WalletKeys fresh_keys() {
    BoxKeyPair kp = box_keypair();
    WalletKeys k;
    k.view_pk = kp.pk;
    k.view_sk = kp.sk;
    k.address = encode_address(kp.pk);
    return k;
}

// Members initialise in declaration order, so `dir` exists before `chain` opens its file inside
// it. The chain starts with only its genesis block, which is why untouched tests expect a block
// count of 1.
struct SealingTest : testing::Test {
    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    // Transfers need no peer acknowledgements unless a test overrides this variable for its own
    // scope.
    test::ScopedEnv no_acks{"ZOL_CONFIRM_PEERS", "0"};

    // Checks that the height exists through the JSON reader, then reads the chain file raw. The
    // file holds a 4-byte little-endian length at the recorded offset, followed by the encoded
    // block.
    Block block_at(uint64_t height) {
        auto page = read_blocks_json(chain.path, height, 1);
        if (!page || page->blocks.empty()) fatal("block missing");
        Bytes bytes = test::read_bytes(chain.path);
        uint64_t off = chain.offsets.at(height);
        // The top byte is widened before the 24-bit shift so a value of 0x80 or more never shifts
        // into the sign bit of a promoted int. For example, bytes 10 01 00 00 give a length of
        // 272.
        uint32_t len = bytes[off] | bytes[off + 1] << 8 | bytes[off + 2] << 16 | uint32_t{bytes[off + 3]} << 24;
        return *decode_block(ByteView(bytes).subspan(off + 4, len));
    }
};

// The table shows the credit for a positive gap of at most 30 seconds is min(gap, 2), and anything
// else earns nothing. For example, gaps 3600, 1, 2 credit 0 + 1 + 2 = 3, while gaps 5, 5 credit 2
// + 2 = 4.
TEST_F(SealingTest, BeatCreditsShortGapsOnly) {
    struct Case {
        const char* name;
        std::vector<int64_t> gaps;  // seconds between beats after the first
        uint64_t want;
    } cases[] = {
        {"one second apart", {1, 1, 1}, 3},
        {"five seconds apart", {5, 5}, 4},
        {"thirty seconds", {30}, 2},
        {"thirty-one seconds", {31}, 0},
        {"no gap", {0, 0}, 0},
        {"clock went back", {-3}, 0},
        {"back, then one second", {-3, 1}, 1},
        {"long stall, then steady", {3600, 1, 2}, 3},
    };
    for (const auto& c : cases) {
        // Resets the whole state so each case starts with no window open.
        chain.state = NodeState{};
        int64_t now = T0;
        // A beat returns the amount dropped, and 0 means no drop.
        ASSERT_EQ(*beat(chain, now), 0u);
        EXPECT_EQ(chain.state.window_start, T0) << "the first beat opens the window";
        EXPECT_EQ(chain.state.work_seconds, 0u);
        for (int64_t gap : c.gaps) {
            now += gap;
            ASSERT_EQ(*beat(chain, now), 0u) << c.name;
        }
        EXPECT_EQ(chain.state.work_seconds, c.want) << c.name;
        EXPECT_EQ(chain.state.last_beat, now);
        // Reloading from disk proves the last beat persisted its credit.
        EXPECT_EQ(load_node_state(chain.state_path)->work_seconds, c.want) << "every beat is saved";
    }
}

// A 2-second gap would lift 86399 to 86401, and the cap holds it at 86400. A start already above
// the cap, like 90000, is pulled down to it. No drop happens, because only 102 seconds of the
// window have passed.
TEST_F(SealingTest, WorkSecondsNeverExceedTheCap) {
    for (uint64_t start : {uint64_t{86399}, uint64_t{86400}, uint64_t{90000}}) {
        chain.state = NodeState{};
        chain.state.window_start = T0;
        chain.state.last_beat = T0 + 100;
        chain.state.work_seconds = start;
        // The beat succeeds even though no reward address is set, since the window has not ended.
        ASSERT_TRUE(beat(chain, T0 + 102));
        EXPECT_EQ(chain.state.work_seconds, 86400u) << start;
    }
}

// Accepts an optional single plus sign and then only digits, giving 1 to 86400. Six characters
// pass ("000060" gives 60), but seven fail even when the value is 3. `work_window_seconds` reads
// ZOL_DROP_WINDOW and falls back to 86400 whenever parsing yields nothing.
TEST(WorkWindow, ReadsWholeSecondsUpToADay) {
    struct Case {
        const char* value;
        std::optional<int64_t> want;
    } cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},     {"3", 3},
        {"+3", 3},               {"000060", 60},          {"86400", 86400},
        {"86401", std::nullopt}, {"0", std::nullopt},     {"-5", std::nullopt},
        {"+", std::nullopt},     {"++3", std::nullopt},   {" 3", std::nullopt},
        {"3s", std::nullopt},    {"1e3", std::nullopt},   {"0000003", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        const char* shown = c.value ? c.value : "(unset)";
        EXPECT_EQ(parse_work_window(c.value), c.want) << shown;
        // A null value is labelled "(unset)" above, and must behave like a missing variable.
        test::ScopedEnv env("ZOL_DROP_WINDOW", c.value);
        EXPECT_EQ(work_window_seconds(), c.want.value_or(86400)) << shown;
    }
}

// Beats once per second for up to ten seconds after opening the window, and records the first beat
// that drops. An explicit window argument overrides the environment, but an out-of-range one falls
// back to a full day rather than to the environment's value.
TEST_F(SealingTest, ShortWindowDropsFromTheWorkClockItself) {
    struct Case {
        const char* name;
        const char* env;                // ZOL_DROP_WINDOW
        std::optional<int64_t> window;  // passed to beat explicitly
        std::optional<int64_t> drop_at; // seconds after the window opened
    } cases[] = {
        {"a day by default", nullptr, std::nullopt, std::nullopt},
        {"three seconds from the environment", "3", std::nullopt, 3},
        {"five seconds with a plus sign", "+5", std::nullopt, 5},
        {"unusable value means a day", "0", std::nullopt, std::nullopt},
        {"beyond a day means a day", "86401", std::nullopt, std::nullopt},
        {"an explicit window wins", "3", 7, 7},
        {"an explicit window out of range means a day", "3", 0, std::nullopt},
    };
    // Set once before the loop so every drop can pay; without an address, a beat at window end
    // returns an error instead.
    ASSERT_TRUE(set_reward_address(chain, fresh_keys().address));
    for (const auto& c : cases) {
        test::ScopedEnv env("ZOL_DROP_WINDOW", c.env);
        // Zeroing these three fields makes the next beat open a new window, while supply and the
        // block count carry over between cases.
        chain.state.window_start = 0;
        chain.state.last_beat = 0;
        chain.state.work_seconds = 0;
        ASSERT_EQ(*beat(chain, T0), 0u) << c.name;
        const uint64_t blocks = block_count(chain);
        std::optional<int64_t> dropped_at;
        for (int64_t t = 1; t <= 10 && !dropped_at; ++t) {
            auto r = c.window ? beat(chain, T0 + t, *c.window) : beat(chain, T0 + t);
            ASSERT_TRUE(r) << c.name << ": " << r.error_text();
            if (*r > 0) {
                dropped_at = t;
                // Each 1-second gap credits one second and nothing was validated, so a drop at
                // second t pays exactly t.
                EXPECT_EQ(*r, static_cast<uint64_t>(t)) << c.name << ": one second credited per beat";
                EXPECT_EQ(chain.state.window_start, T0 + t) << c.name;
            }
        }
        EXPECT_EQ(dropped_at, c.drop_at) << c.name;
        // A drop adds exactly one block, and a case that never drops adds none.
        EXPECT_EQ(block_count(chain), blocks + (c.drop_at ? 1 : 0)) << c.name;
    }
}

// The state is set one second before the window ends. The final 1-second beat lifts work to 50000,
// and the drop pays 50000 + 3 validated = 50003.
TEST_F(SealingTest, DropPaysTimeAndTransfersAsAWorkReward) {
    WalletKeys keys = fresh_keys();
    ASSERT_TRUE(set_reward_address(chain, keys.address));
    chain.state.window_start = T0;
    chain.state.last_beat = T0 + 86399;
    chain.state.work_seconds = 50000 - 1;
    chain.state.validated = 3;

    auto dropped = beat(chain, T0 + 86400);
    ASSERT_TRUE(dropped) << dropped.error_text();
    EXPECT_EQ(*dropped, 50003u);
    // 50003 prints as "0,50003", so five decimal places and a comma separator.
    EXPECT_EQ(format_amount(static_cast<int64_t>(*dropped)), "0,50003 ZOL");
    EXPECT_EQ(chain.supply, 50003u);
    EXPECT_EQ(chain.state.supply, 50003u);
    EXPECT_EQ(chain.state.work_seconds, 0u);
    EXPECT_EQ(chain.state.validated, 0u);
    EXPECT_EQ(chain.state.window_start, T0 + 86400);
    EXPECT_EQ(chain.state.last_drop, T0 + 86400);
    EXPECT_EQ(*load_node_state(chain.state_path), chain.state);

    ASSERT_EQ(block_count(chain), 2u);
    // Height 0 is genesis, so the drop is the first block above it.
    Block b = block_at(1);
    ASSERT_EQ(b.txs.size(), 1u) << "the reward is alone in its block";
    const Transaction& tx = b.txs[0];
    EXPECT_EQ(tx.type, TX_WORK);
    EXPECT_EQ(tx.timestamp, T0 + 86400);
    EXPECT_EQ(std::string(tx.data.begin(), tx.data.end()), "work");
    EXPECT_TRUE(tx.label.empty());
    EXPECT_TRUE(tx.inputs.empty());
    EXPECT_EQ(tx.amount, 50003u);
    EXPECT_EQ(tx.work_seconds, 50000u);
    EXPECT_EQ(tx.validated, 3u);
    ASSERT_EQ(tx.outputs.size(), 1u);

    // Only the reward address's keys open the output, and any other fresh key pair is refused.
    auto note = open_output(keys, tx.outputs[0], 1, hex_encode(txid(tx)));
    ASSERT_TRUE(note) << "the reward opens with the reward address's keys";
    EXPECT_EQ(note->amount, 50003);
    EXPECT_EQ(note->memo, "node-work");
    EXPECT_EQ(note->from, "work");
    EXPECT_FALSE(open_output(fresh_keys(), tx.outputs[0], 1, ""));
}

// Without an address, each beat at or past window end fails with the waiting message. Credits
// still accrue: 86380 plus twenty 2-second gaps would be 86420, capped at 86400. The window does
// not restart, so the drop fires as soon as an address appears.
TEST_F(SealingTest, DropWaitsForAnAddressThenPaysEverything) {
    chain.state.window_start = T0;
    chain.state.work_seconds = 86380;
    chain.state.validated = 2;
    int64_t now = T0 + 86400;
    chain.state.last_beat = now - 1;
    for (int i = 0; i < 20; ++i) {
        auto r = beat(chain, now);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error_text(), "No reward address — drop waiting.");
        now += 2;
    }
    EXPECT_EQ(chain.state.work_seconds, 86400u) << "time keeps counting up to the cap";
    // Validated transfers are added on top of the capped seconds, giving 86400 + 7 = 86407.
    chain.state.validated = 7;  // transfers sealed meanwhile count without limit
    EXPECT_EQ(block_count(chain), 1u);
    EXPECT_EQ(chain.state.window_start, T0);

    ASSERT_TRUE(set_reward_address(chain, fresh_keys().address));
    auto paid = beat(chain, now);
    ASSERT_TRUE(paid) << paid.error_text();
    EXPECT_EQ(*paid, 86407u);
    EXPECT_EQ(chain.supply, 86407u);
}

// The 100-second gap earns nothing and there is nothing validated, so the expired window reopens
// at the current time. `last_drop` stays 0 and no block is written.
TEST_F(SealingTest, EmptyWindowRestartsWithoutABlock) {
    chain.state.window_start = T0;
    chain.state.last_beat = T0 + 86400 + 100;  // a long stall: nothing credited
    auto r = beat(chain, T0 + 86400 + 200);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_EQ(chain.state.window_start, T0 + 86400 + 200);
    EXPECT_EQ(chain.state.last_drop, 0);
    EXPECT_EQ(block_count(chain), 1u);
}

// Refusals come in this order: a missing address is reported before anything else, zero amounts
// before address validity. No refusal writes a block.
TEST_F(SealingTest, PayWorkRefusals) {
    EXPECT_EQ(pay_work(chain, 5, 5, 0, T0).error_text(), "No reward address.");
    chain.state.reward_address = fresh_keys().address;
    EXPECT_EQ(pay_work(chain, 0, 0, 0, T0).error_text(), "Nothing to pay out.");
    chain.state.reward_address = "zol1nonsense";
    EXPECT_EQ(pay_work(chain, 5, 5, 0, T0).error_text(), "Invalid ZOL address.");
    EXPECT_EQ(block_count(chain), 1u);
}

// Leading whitespace, including the ideographic space U+3000, and the trailing newline are
// trimmed, and upper case is lowered before the address is validated and saved.
TEST_F(SealingTest, RewardAddressIsTrimmedLoweredAndChecked) {
    WalletKeys keys = fresh_keys();
    std::string upper = keys.address;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(set_reward_address(chain, "\u3000 " + upper + "\n"));
    EXPECT_EQ(chain.state.reward_address, keys.address);
    EXPECT_EQ(load_node_state(chain.state_path)->reward_address, keys.address);

    EXPECT_EQ(set_reward_address(chain, "zol1abc").error_text(), "Invalid ZOL address.");
    EXPECT_EQ(chain.state.reward_address, keys.address);

    // Input that is only spaces is accepted and clears the address.
    ASSERT_TRUE(set_reward_address(chain, "   "));
    EXPECT_EQ(chain.state.reward_address, "");
}

TEST_F(SealingTest, SealNeedsSomethingEligible) {
    EXPECT_EQ(seal(chain, T0).error_text(), kNothing);

    // Overrides the fixture's setting for the rest of the test, so each transfer needs two
    // distinct acknowledgements.
    test::ScopedEnv two("ZOL_CONFIRM_PEERS", "2");
    auto notes = test::fund(chain, 1);
    Transaction pay = test::transfer({&notes[0]});
    std::string id = *submit_tx(chain, pay);
    ASSERT_TRUE(record_ack(chain, id, "peer-a"));
    // A transfer with one of two acknowledgements is not eligible, so seal fails and leaves it
    // queued.
    EXPECT_EQ(seal(chain, T0).error_text(), kNothing) << "one acknowledgement of two";
    EXPECT_EQ(chain.state.mempool.size(), 1u);

    ASSERT_TRUE(submit_tx(chain, test::text_record("no acks needed")));
    auto sealed = seal(chain, T0);
    ASSERT_TRUE(sealed) << sealed.error_text();
    EXPECT_EQ(block_at(sealed->height).txs.size(), 1u);
    // Text records need no acknowledgements, so only the record is sealed and the transfer stays.
    EXPECT_EQ(chain.state.mempool, std::vector<Bytes>{encode_tx(pay)});

    ASSERT_TRUE(record_ack(chain, id, "peer-b"));
    sealed = seal(chain, T0 + 1);
    ASSERT_TRUE(sealed) << sealed.error_text();
    EXPECT_EQ(block_at(sealed->height).txs, std::vector<Transaction>{pay});
    EXPECT_TRUE(chain.state.mempool.empty());
    // Only transfers count as validated; the text record sealed earlier added nothing.
    EXPECT_EQ(chain.state.validated, 1u);
    EXPECT_EQ(submit_tx(chain, pay).error_text(), "Unknown or spent note.");
}

// A seal takes the first 32 eligible transfers in submission order. The other 8 stay queued in
// order, in memory and on disk, for the next seal.
TEST_F(SealingTest, FortyEligibleSealThirtyTwoAndKeepEightInOrder) {
    auto notes = test::fund(chain, 40);
    std::vector<Transaction> txs;
    for (auto& n : notes) {
        txs.push_back(test::transfer({&n}));
        ASSERT_TRUE(submit_tx(chain, txs.back()));
    }
    auto sealed = seal(chain, T0);
    ASSERT_TRUE(sealed) << sealed.error_text();
    Block b = block_at(sealed->height);
    EXPECT_EQ(b.txs, std::vector<Transaction>(txs.begin(), txs.begin() + 32));
    std::vector<Bytes> rest;
    for (std::size_t i = 32; i < 40; ++i) rest.push_back(encode_tx(txs[i]));
    EXPECT_EQ(chain.state.mempool, rest);
    EXPECT_EQ(chain.state.validated, 32u);
    EXPECT_EQ(load_node_state(chain.state_path)->mempool, rest);

    sealed = seal(chain, T0 + 1);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(block_at(sealed->height).txs.size(), 8u);
    EXPECT_EQ(chain.state.validated, 40u);
}

TEST_F(SealingTest, ABlockStopsAtItsByteCapAndTheRestWaitsInOrder) {
    std::vector<Transaction> txs;
    for (int i = 0; i < 20; ++i) {
        // Each record uses a different fill letter so every entry is distinct, while all encode to
        // the same size.
        txs.push_back(test::text_record(std::string(kMaxTxBytes - 100, 'a' + i)));
        ASSERT_TRUE(submit_tx(chain, txs.back()));
    }
    // The expected count is how many equal-sized entries fit in the block byte budget after the
    // header and two more bytes.
    const std::size_t fit = (kMaxBlockBytes - kHeaderSize - 2) / encode_tx(txs[0]).size();
    ASSERT_LT(fit, txs.size());
    auto sealed = seal(chain, T0);
    ASSERT_TRUE(sealed) << sealed.error_text();
    Block b = block_at(sealed->height);
    EXPECT_EQ(b.txs, std::vector<Transaction>(txs.begin(), txs.begin() + static_cast<std::ptrdiff_t>(fit)));
    EXPECT_LE(encode_block(b).size(), kMaxBlockBytes);
    EXPECT_EQ(chain.state.mempool.size(), txs.size() - fit);
    EXPECT_EQ(chain.state.mempool.front(), encode_tx(txs[fit]));
    // Its JSON form fits in a block page on its own, with room to spare.
    EXPECT_LT(block_json(b).dump().size() * 3, kPageBudget);
}

// The second transfer reuses the note the first one spends. Within one seal, the first claim wins
// and the rival is skipped without being discarded.
TEST_F(SealingTest, DoubleSpendInOneSealTakesOnlyTheFirst) {
    auto notes = test::fund(chain, 2);
    Transaction first = test::transfer({&notes[0]}, 2, 1000);
    Transaction text = test::text_record("between");
    Transaction second = test::transfer({&notes[1], &notes[0]}, 1, 1001);
    for (const auto& tx : {first, text, second}) ASSERT_TRUE(submit_tx(chain, tx));

    auto sealed = seal(chain, T0);
    ASSERT_TRUE(sealed) << sealed.error_text();
    EXPECT_EQ(block_at(sealed->height).txs, (std::vector<Transaction>{first, text}));
    EXPECT_EQ(chain.state.mempool, std::vector<Bytes>{encode_tx(second)}) << "the rival waits";
    // Only the first transfer counts, and the rival's other note stays unspent.
    EXPECT_EQ(chain.state.validated, 1u);
    EXPECT_EQ(chain.unspent.count(notes[1].note_id), 1u);

    // Its note is now spent, so the next seal drops it.
    EXPECT_EQ(seal(chain, T0 + 1).error_text(), kNothing);
    // The rival was removed from the mempool both in memory and in the saved state.
    EXPECT_TRUE(chain.state.mempool.empty());
    EXPECT_TRUE(load_node_state(chain.state_path)->mempool.empty());
}

// Bytes that do not decode, a transfer whose note was spent elsewhere, and a text record carrying
// inputs are all removed. Only the plain text record is sealed.
TEST_F(SealingTest, UndecodableAndInvalidEntriesAreDropped) {
    auto notes = test::fund(chain, 2);
    Transaction stale = test::transfer({&notes[0]});
    // A record that is no transfer but names someone's note as an input, as
    // a state file from an older version may hold: sealing it would spend
    // that note without its owner's signature.
    Transaction burn = test::text_record("burn");
    burn.inputs.push_back(TxInput{Signature{}, notes[1].note_id, compute_nullifier(notes[1].note_id, notes[1].keys.pk)});
    chain.state.mempool = {Bytes{9, 9}, encode_tx(stale), encode_tx(burn)};
    // Writes a block straight to the chain, so the mempool copy of the transfer becomes stale.
    test::append_txs(chain, {stale});  // spends the note behind the mempool's back
    Transaction text = test::text_record("kept");
    chain.state.mempool.push_back(encode_tx(text));
    auto sealed = seal(chain, T0);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(block_at(sealed->height).txs, std::vector<Transaction>{text});
    EXPECT_TRUE(chain.state.mempool.empty());
    EXPECT_EQ(chain.state.validated, 0u);
    EXPECT_EQ(chain.unspent.count(notes[1].note_id), 1u) << "the named note is still its owner's";
}

// Limits the file size to 100 bytes past its current length so the block write fails. The failed
// seal must leave the file untouched and keep both transfers queued in their original order, while
// the undecodable entry is still dropped.
TEST_F(SealingTest, FailedBlockWriteKeepsTheSelectedTransactions) {
    auto notes = test::fund(chain, 2);
    Transaction a = test::transfer({&notes[0]});
    Transaction b = test::transfer({&notes[1]});
    chain.state.mempool = {encode_tx(a), Bytes{1}, encode_tx(b)};
    uint64_t size = file_size(chain);

    auto sealed = test::with_file_size_limit(size + 100, [&] { return seal(chain, T0); });

    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error_text(), "File too large");
    EXPECT_EQ(chain.state.mempool, (std::vector<Bytes>{encode_tx(a), encode_tx(b)}));
    EXPECT_EQ(chain.state.validated, 0u);
    EXPECT_EQ(file_size(chain), size);

    sealed = seal(chain, T0);
    ASSERT_TRUE(sealed) << sealed.error_text();
    EXPECT_EQ(block_at(sealed->height).txs, (std::vector<Transaction>{a, b}));
}

// After five seals and one work payment the chain has 7 blocks. Every block above genesis has
// difficulty 3, and its hash starts with three hex zeros. Each header links to the previous hash
// and commits to its transaction ids through the tx root.
TEST_F(SealingTest, EveryBlockAboveGenesisCarriesTheProofOfWork) {
    WalletKeys keys = fresh_keys();
    chain.state.reward_address = keys.address;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(submit_tx(chain, test::text_record("t" + std::to_string(i))));
        auto sealed = seal(chain, T0 + i);
        ASSERT_TRUE(sealed) << sealed.error_text();
        EXPECT_EQ(sealed->hash.substr(0, 3), "000");
        EXPECT_EQ(sealed->height, uint64_t(i + 1));
    }
    // A direct payment also goes through the proof-of-work path and adds the seventh block.
    ASSERT_TRUE(pay_work(chain, 10, 10, 0, T0 + 9));

    Chain reopened = test::open_or_die(chain.path);
    ASSERT_EQ(block_count(reopened), 7u);
    Hash32 prev{};
    for (uint64_t h = 0; h < 7; ++h) {
        Block b = block_at(h);
        EXPECT_EQ(b.header.height, h);
        EXPECT_EQ(b.header.prev, prev);
        // Genesis carries difficulty 0, and every later block carries 3.
        EXPECT_EQ(b.header.difficulty, h == 0 ? 0 : 3);
        if (h > 0) {
            EXPECT_EQ(hex_encode(b.hash).substr(0, 3), "000") << h;
        }
        std::vector<Hash32> ids;
        for (const auto& tx : b.txs) ids.push_back(txid(tx));
        EXPECT_EQ(b.header.tx_root, tx_root(ids));
        prev = b.hash;
    }
    EXPECT_EQ(reopened.tip, prev);
    EXPECT_EQ(block_at(1).header.timestamp, uint64_t(T0));
}

// The summary reports the stored work seconds as they are, but computes the pending drop from the
// capped value: min(90000, 86400) + 4 = 86404. The rate is one unit per second, and supply is 0
// because nothing has dropped yet.
TEST_F(SealingTest, StatusSummaryShowsTheCreditAndRate) {
    chain.state.reward_address = "zol1x";
    chain.state.work_seconds = 90000;
    chain.state.validated = 4;
    chain.state.last_beat = 11;
    chain.state.last_drop = 7;
    StatusSummary s = status_summary(chain);
    EXPECT_EQ(s.reward_address, "zol1x");
    EXPECT_EQ(s.rate, "0,00001 ZOL/s");
    EXPECT_EQ(s.work_seconds, 90000u);
    EXPECT_EQ(s.pending_drop, 86404u);
    EXPECT_EQ(s.last_beat, 11);
    EXPECT_EQ(s.last_drop, 7);
    EXPECT_EQ(s.supply, 0u);
    EXPECT_EQ(s.validated, 4u);
}

}  // namespace
}  // namespace zol
