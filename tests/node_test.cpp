// The node runner: start-up (id, first peer, mirrors, banner), the chain
// fetch and the checks a fetched chain must pass, the idle cycle's console
// lines, and small networks of nodes in this process, each with its own
// listener on a loopback port, exchanging mempools and acknowledgements.
#include "node.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <regex>

#include "ledger_fixtures.h"
#include "mempool.h"
#include "net_util.h"
#include "sealing.h"
#include "validation.h"

namespace zol {
namespace {

using test::outside_address;
using test::str;
using test::bytes_of;

using nlohmann::json;
using test::TempDir;


// Collects the lines the node writes to its two console streams, so tests can compare them with
// expected text. The callbacks from sink() capture this, so a Console must outlive anything that
// holds its sink.
struct Console {
    std::vector<std::string> out, err;
    NodeConsole sink() {
        return NodeConsole{[this](const std::string& l) { out.push_back(l); },
                           [this](const std::string& l) { err.push_back(l); }};
    }
};

/*---- Small pieces ----*/

TEST(NodePieces, DropWindowComesFromTheEnvironmentAndShowsInTheBanner) {
    // The value itself is read by the work clock's own parser; what the
    // node adds is taking it up at start and showing it in the banner.
    TempDir dir;
    // One chain serves every case: only the window passed to banner_lines changes between
    // iterations.
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    // value is the ZOL_DROP_WINDOW setting (nullptr means unset), window is what
    // node_options_from_env must yield, and banner is a fragment expected in the third banner
    // line.
    struct Case {
        const char* value;
        int64_t window;
        const char* banner;
    };
    // Unset, empty, "0", "86401" and a value with a unit suffix such as "5s" all give 86400. A
    // leading plus is accepted, so "+30" gives 30. The banner writes whole hours as hours: 7200
    // shows as "2h".
    const Case cases[] = {
        {nullptr, 86400, " drop 24h "}, {"", 86400, " drop 24h "},    {"5", 5, " drop 5s "},
        {"+30", 30, " drop 30s "},      {"7200", 7200, " drop 2h "},  {"86400", 86400, " drop 24h "},
        {"86401", 86400, " drop 24h "}, {"0", 86400, " drop 24h "},  {"5s", 86400, " drop 24h "},
    };
    for (const Case& c : cases) {
        // The variable is set before node_options_from_env reads it, so each iteration sees only
        // its own value.
        test::ScopedEnv env("ZOL_DROP_WINDOW", c.value);
        const NodeOptions o = node_options_from_env();
        EXPECT_EQ(o.drop_window, c.window) << (c.value ? c.value : "(unset)");
        // Index 2 is the rates line, whose exact text the BannerLines test pins down.
        EXPECT_NE(banner_lines(chain, 19191, o.drop_window)[2].find(c.banner), std::string::npos)
            << (c.value ? c.value : "(unset)");
    }
}

TEST(NodePieces, NodeIdsAreFreshRandomHex) {
    // 12 lowercase hex digits after "seed-", and nothing else, since regex_match must cover the
    // whole id.
    const std::regex shape("seed-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string id = fresh_node_id();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // The set keeps only distinct ids, so a size of 50 means no two of the 50 draws collided.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(NodePieces, ShortHash) {
    // Strings of up to 12 characters come back unchanged. Longer ones keep their first 6 and last
    // 6 characters around the three-byte ellipsis. For example, the 13 characters "0123456789abc"
    // become "012345", the ellipsis, then "789abc".
    EXPECT_EQ(short_hash(""), "");
    EXPECT_EQ(short_hash("0123456789ab"), "0123456789ab");
    EXPECT_EQ(short_hash("0123456789abc"), "012345\xE2\x80\xA6" "789abc");
    EXPECT_EQ(short_hash(std::string(64, 'f')), "ffffff\xE2\x80\xA6" "ffffff");
}

TEST(NodeStartUp, BannerLines) {
    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    // A fresh chain has only its genesis block, so the height is 0 and no reward address is set.
    auto lines = banner_lines(chain, 19191, kWorkWindow);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "ZOL node  file=" + dir.file("zol.chain"));
    // The byte count is read from the chain file itself, so it follows whatever the genesis
    // encoding produces.
    EXPECT_EQ(lines[1], "height=0  " + std::to_string(file_size(chain)) + " bytes  reward=(no address)");
    EXPECT_EQ(lines[2], "0,00001 ZOL/s \xC2\xB7 cap 0,86400/day \xC2\xB7 +0,00001 per tx \xC2\xB7 drop 24h \xC2\xB7 P2P :19191");
    EXPECT_EQ(lines[3], "Ctrl+C to stop.");

    // Funding adds one block, so the height becomes 1 and the file grows. That is why file_size is
    // read again below rather than reused.
    test::fund(chain, 1);
    const std::string address = encode_address(box_keypair().pk);
    ASSERT_TRUE(set_reward_address(chain, address));
    lines = banner_lines(chain, 19191, 30);
    EXPECT_EQ(lines[1], "height=1  " + std::to_string(file_size(chain)) + " bytes  reward=" + address);
    EXPECT_NE(lines[2].find(" drop 30s "), std::string::npos) << lines[2];
}

TEST(NodeStartUp, FreshNodeGetsIdAndBuiltInPeerSavedWithItsMirrors) {
    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    test::fund(chain, 1);
    // The in-memory height is made wrong on purpose. The saved height of 1 below shows that
    // prepare_node_state takes height and tip from the chain, not from the stale state.
    chain.state.height = 99;  // stale mirror
    ASSERT_TRUE(prepare_node_state(chain, kBuiltinPeer));
    auto saved = load_node_state(chain.state_path);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(std::regex_match(saved->node_id, std::regex("seed-[0-9a-f]{12}"))) << saved->node_id;
    // A fresh node keeps the built-in peer as its only peer.
    EXPECT_EQ(saved->peers, std::vector<std::string>{"node1.zol.invalid:19191"});
    EXPECT_EQ(saved->height, 1);
    EXPECT_EQ(saved->tip, hex_encode(chain.tip));

    // An id and peers once set are kept.
    NodeState before = *saved;
    // A second call with a different peer must leave the saved state exactly as it was: the id and
    // the peer list are not replaced.
    ASSERT_TRUE(prepare_node_state(chain, "elsewhere:1"));
    EXPECT_EQ(*load_node_state(chain.state_path), before);
}

/*---- Fetched chains ----*/

Bytes record_of(const Block& b) {
    // Frames one block as the node's file does: a 4-byte little-endian body length, the encoded
    // block, then a 32-byte BLAKE2b-256 of the body. For example, a 100-byte body gives a 136-byte
    // record.
    Bytes body = encode_block(b);
    Bytes r;
    auto n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(n >> (8 * i)));
    r.insert(r.end(), body.begin(), body.end());
    Hash32 sum = blake2b_256(body);
    r.insert(r.end(), sum.begin(), sum.end());
    return r;
}

Bytes file_of(const std::vector<Block>& blocks) {
    // A chain file is the magic followed by records. The readers below start at offset 4, which
    // takes the magic to be 4 bytes.
    Bytes f(kChainMagic.begin(), kChainMagic.end());
    for (const Block& b : blocks) {
        Bytes r = record_of(b);
        f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

// The blocks of a chain file, as sealed by the node (with proof of work).
std::vector<Block> blocks_of(const std::string& path) {
    Bytes f = test::read_bytes(path);
    std::vector<Block> out;
    std::size_t off = 4;
    while (off + 4 <= f.size()) {
        // The high byte is cast to uint32_t before the shift. A byte of 0x80 or more, promoted to
        // int and shifted by 24, would overflow a signed int.
        uint32_t n = f[off] | f[off + 1] << 8 | f[off + 2] << 16 | static_cast<uint32_t>(f[off + 3]) << 24;
        auto b = decode_block(ByteView(f).subspan(off + 4, n));
        if (!b) fatal("fixture chain does not decode");
        out.push_back(*b);
        // The 32-byte checksum is skipped without being checked. These blocks come from files the
        // node itself sealed.
        off += 4 + n + 32;
    }
    return out;
}

// A valid chain of `blocks` blocks (genesis included) sealed with proof of work.
std::vector<Block> sealed_chain(const std::string& path, uint64_t blocks) {
    // block_count includes genesis, so asking for 4 blocks adds three text-record blocks at
    // timestamp 1000. The blocks are read back from the file so that their nonces and hashes are
    // as sealed.
    Chain c = test::open_or_die(path);
    while (block_count(c) < blocks) {
        if (!build_block(c, {test::text_record("r" + std::to_string(block_count(c)))}, 1000)) fatal("build_block");
    }
    return blocks_of(path);
}

Block remined(Block b) {
    // Restarts the nonce and counts up until the header's hash meets kBlockDifficulty. A tampered
    // block then still carries valid work, so only the intended fault can make a check fail.
    b.header.nonce = 0;
    while (!meets_difficulty(block_hash(b.header), kBlockDifficulty)) ++b.header.nonce;
    b.hash = block_hash(b.header);
    return b;
}

TEST(NodeChainFetch, FetchedChainChecks) {
    TempDir dir;
    const std::vector<Block> good = sealed_chain(dir.file("good.chain"), 4);
    const Bytes own_genesis = encode_block(genesis_block());
    // The untouched chain must pass, or every refusal below would prove nothing.
    ASSERT_TRUE(check_fetched_chain(file_of(good), own_genesis));

    struct Case {
        std::string what;
        Bytes file;
        const char* reason;
    };
    std::vector<Case> cases;
    {
        auto b = good;
        // With block 2 removed, the block now at index 2 carries height 3.
        b.erase(b.begin() + 2);
        cases.push_back({"a height left out", file_of(b), "block 2: carries height 3"});
    }
    {
        auto b = good;
        b[2].header.prev[0] ^= 1;
        // The prev link is broken, then the block is remined so its proof of work holds. The file
        // ends at that block, so block 3's link to it does not come into play.
        cases.push_back({"a broken link", file_of({b[0], b[1], remined(b[2])}), "block 2: does not link"});
    }
    {
        auto b = good;
        // Difficulty 0 with a matching hash: the header claims no work at all.
        b[3].header.difficulty = 0;
        b[3].hash = block_hash(b[3].header);
        cases.push_back({"no proof of work", file_of(b), "block 3: lacks its proof of work"});
        b[3].header.difficulty = 2;
        // The hash still meets the full kBlockDifficulty, because remined searches against that
        // value. The refusal therefore rests on the lower difficulty the header claims.
        cases.push_back({"a lower difficulty", file_of({b[0], b[1], b[2], remined(b[3])}), "block 3: lacks"});
        auto c = good;
        c[1].header.nonce += 1;  // hash no longer meets the difficulty (almost surely)
        c[1].hash = block_hash(c[1].header);
        // The case is added only when the changed nonce misses difficulty 3, so a lucky hash
        // cannot produce a case that is really valid.
        if (!meets_difficulty(c[1].hash, 3)) cases.push_back({"a wrong nonce", file_of({c[0], c[1]}), "block 1: lacks"});
    }
    {
        auto b = good;
        // The header's tx_root still covers the old transaction, so the body no longer matches it.
        b[2].txs[0] = test::text_record("swapped");
        cases.push_back({"transactions swapped under the header", file_of(b), "block 2: its transactions"});
    }
    {
        Block other = genesis_block();
        // A different timestamp gives a genesis whose encoding differs from own_genesis.
        other.header.timestamp = 1;
        other.hash = block_hash(other.header);
        cases.push_back({"another genesis", file_of({other}), "another genesis block than ours"});
    }
    {
        Bytes f = file_of(good);
        // Cutting 10 bytes tears the last record, which belongs to block 3.
        f.resize(f.size() - 10);
        cases.push_back({"a torn last record", f, "block 3: the file ends inside its record"});
        Bytes g = file_of(good);
        // Two trailing zero bytes count as the start of a fifth record's length field, so block 4
        // is reported as cut off.
        g.resize(g.size() + 2, 0);
        cases.push_back({"a stray length field", g, "block 4: the file ends inside its record"});
        Bytes h = file_of(good);
        // The last 32 bytes are block 3's checksum, so the byte 40 from the end lies 8 bytes
        // inside its body and the stored sum no longer matches.
        h[h.size() - 40] ^= 1;
        cases.push_back({"a damaged record", h, "block 3: checksum mismatch"});
    }
    cases.push_back({"magic only", bytes_of(kChainMagic), "no block"});
    // These bytes do not begin with the chain magic.
    cases.push_back({"no magic", bytes_of("ZOL\x02 and more"), "not a ZOL chain file"});
    for (const Case& c : cases) {
        auto r = check_fetched_chain(c.file, own_genesis);
        // ASSERT stops at the first case that is wrongly accepted. The reason is matched as a
        // substring of the error text.
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error_text().find(c.reason), std::string::npos) << c.what << ": " << r.error_text();
    }
}

// The blocks with one more block of txs after them, mined as a node would.
std::vector<Block> plus_block(std::vector<Block> blocks, std::vector<Transaction> txs) {
    // Adds the next block as a node would build it: height equal to the current count, timestamp
    // 1000 plus that count, prev set to the last hash, and tx_root over the txids, then remined.
    // The caller's vector is taken by copy, and it must not be empty because back() is read.
    Block b;
    b.txs = std::move(txs);
    std::vector<Hash32> ids;
    for (const Transaction& tx : b.txs) ids.push_back(txid(tx));
    b.header.height = blocks.size();
    b.header.timestamp = 1000 + blocks.size();
    b.header.prev = blocks.back().hash;
    b.header.tx_root = tx_root(ids);
    b.header.difficulty = kBlockDifficulty;
    blocks.push_back(remined(b));
    return blocks;
}

Transaction reward(uint64_t amount, uint32_t seconds, uint32_t validated) {
    // A TX_WORK reward with one random output. amount is the payment, work_seconds the credited
    // seconds, and validated the count of transfers it claims.
    Transaction tx;
    tx.type = TX_WORK;
    tx.timestamp = 1000;
    tx.data = {'w', 'o', 'r', 'k'};
    tx.outputs.push_back(test::random_output());
    tx.amount = amount;
    tx.work_seconds = seconds;
    tx.validated = validated;
    return tx;
}

TEST(NodeChainFetch, ForgedChainsFailTheirReplayAndHonestOnesPass) {
    const Bytes own_genesis = encode_block(genesis_block());
    // base is genesis plus one block whose funding record pays three owned notes. Every case
    // builds on it and is replayed by check_fetched_chain.
    std::vector<test::OwnedNote> notes;
    Transaction funding = test::text_record("funding");
    for (int i = 0; i < 3; ++i) {
        notes.push_back(test::owned_note());
        funding.outputs.push_back(notes.back().out);
    }
    const std::vector<Block> base = plus_block({genesis_block()}, {funding});
    const test::OwnedNote stranger = test::owned_note();
    Transaction spend0 = test::transfer({&notes[0]});
    // A second transfer of note 0, made with other arguments, for the double-spend cases.
    Transaction spend0_again = test::transfer({&notes[0]}, 1, 2000);
    Transaction forged = test::transfer({&notes[1]});
    // One flipped bit in the signature; the note it spends is real and unspent.
    forged.inputs[0].signature[7] ^= 1;

    struct Case {
        std::string what;
        std::vector<Block> blocks;
        const char* reason;  // nullptr: valid
    };
    // The honest reward pays 86401, which is the 86400 credited seconds plus 1 for the one sealed
    // transfer. The other reward cases break that sum, the one-day limit, the count of sealed
    // transfers, or the rule that a reward stands alone in its block.
    const Case cases[] = {
        {"an honest transfer, then a reward for it", plus_block(plus_block(base, {spend0}), {reward(86401, 86400, 1)}),
         nullptr},
        {"a transfer with a bad signature", plus_block(base, {forged}), "block 2: Bad spend signature."},
        {"a spend of a note that never existed", plus_block(base, {test::transfer({&stranger})}),
         "block 2: Unknown or spent note."},
        {"a double spend across two blocks", plus_block(plus_block(base, {spend0}), {spend0_again}),
         "block 3: Unknown or spent note."},
        {"a double spend inside one block", plus_block(base, {spend0, spend0_again}),
         "block 2: Unknown or spent note."},
        {"a reward of 10^15 units", plus_block(base, {reward(1000000000000000, 86400, 0)}),
         "block 2: Work reward pays other than its seconds and transfers."},
        {"a reward for more than a day", plus_block(base, {reward(90000, 90000, 0)}),
         "block 2: Work reward claims more than a day of work."},
        {"a reward for transfers nobody sealed", plus_block(base, {reward(86410, 86400, 10)}),
         "block 2: Work reward claims transfers nobody sealed."},
        {"two rewards for one transfer",
         plus_block(plus_block(plus_block(base, {spend0}), {reward(1, 0, 1)}), {reward(1, 0, 1)}),
         "block 4: Work reward claims transfers nobody sealed."},
        {"a reward sharing its block", plus_block(base, {reward(5, 5, 0), test::text_record("x")}),
         "block 2: a work reward shares its block"},
        {"a text record over its cap", plus_block(base, {test::text_record(std::string(kMaxTxBytes, 'x'))}),
         "block 2: Transaction too large."},
        {"a text record with too many outputs",
         plus_block(base, {[] {
                        Transaction t = test::text_record("x");
                        // i runs from 0 to kMaxTxOutputs inclusive, so one output more than the
                        // limit is added on top of the record's own.
                        for (std::size_t i = 0; i <= kMaxTxOutputs; ++i) t.outputs.push_back(test::random_output());
                        return t;
                    }()}),
         "block 2: Too many outputs."},
        {"a block over the byte cap",
         plus_block(base, [] {
             std::vector<Transaction> txs;
             // 17 records of 62000 bytes put 1,054,000 bytes of payload in one block. Each record
             // is a distinct letter, so no two are the same transaction.
             for (int i = 0; i < 17; ++i) txs.push_back(test::text_record(std::string(62000, 'a' + i)));
             return txs;
         }()),
         "block 2: is larger than a block may be"},
    };
    for (const Case& c : cases) {
        auto r = check_fetched_chain(file_of(c.blocks), own_genesis);
        // A null reason means the chain must be accepted. Otherwise the error text must match
        // exactly, not as a substring.
        if (!c.reason) {
            EXPECT_TRUE(r) << c.what << ": " << r.error_text();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error_text(), c.reason) << c.what;
        }
    }
}

TEST(NodeChainFetch, FetchedBlockCountReadsOnlyTheFraming) {
    TempDir dir;
    const Bytes f = file_of(sealed_chain(dir.file("c.chain"), 3));
    // Only whole records count and nothing is decoded. Tearing 5 bytes off the last record leaves
    // 2, the magic alone gives 0, and bytes without the magic give nullopt.
    EXPECT_EQ(fetched_block_count(f), 3u);
    Bytes torn = f;
    torn.resize(torn.size() - 5);
    EXPECT_EQ(fetched_block_count(torn), 2u);
    EXPECT_EQ(fetched_block_count(bytes_of(kChainMagic)), 0u);
    EXPECT_EQ(fetched_block_count(bytes_of("nope")), std::nullopt);
}

// Files in a directory other than the node's own two.
std::vector<std::string> stray_files(const TempDir& dir) {
    // Any name besides the chain file and the node state counts as a leftover, such as a temporary
    // file the adoption left behind.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        auto name = e.path().filename().string();
        if (name != "zol.chain" && name != "zol.node") out.push_back(name);
    }
    return out;
}

TEST(NodeChainFetch, TakesTheFirstLongerValidChainAndKeepsTheNodeState) {
    TempDir src;
    const std::vector<Block> good = sealed_chain(src.file("good.chain"), 5);
    const Bytes valid = file_of(good);
    auto broken_blocks = good;
    // Block 4's link is broken without remining, so the refusal names the first fault the check
    // meets.
    broken_blocks[4].header.prev[5] ^= 1;
    const Bytes broken = file_of(broken_blocks);

    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    chain.state.node_id = "seed-abcdefabcdef";
    // The order of the peers is the order they are asked in. "silent" has no entry in served, so
    // its fetch returns nothing, and "never" stands after the valid chain.
    chain.state.peers = {"same", "nomagic", "short", "silent", "broken", "valid", "never"};
    chain.state.mempool = {encode_tx(test::text_record("waiting"))};
    ASSERT_TRUE(save_state(chain));
    // Read after save_state, so the served sizes below are measured against the file as it stands.
    const Bytes local = test::read_bytes(chain.path);
    std::vector<std::string> asked;
    std::map<std::string, Bytes> served = {
        {"same", Bytes(local.size(), 'Z')}, {"nomagic", Bytes(local.size() + 100, 'Z')},
        {"short", bytes_of("ZOL")},         {"broken", broken},
        {"valid", valid},                   {"never", valid},
    };
    auto fetch = [&](const std::string& peer) -> std::optional<Bytes> {
        asked.push_back(peer);
        auto it = served.find(peer);
        if (it == served.end()) return std::nullopt;
        return it->second;
    };
    Console con;
    EXPECT_TRUE(fetch_longer_chain(chain, fetch, con.sink()));
    // Asking stops at the first chain adopted, so "never" is not asked.
    EXPECT_EQ(asked, (std::vector<std::string>{"same", "nomagic", "short", "silent", "broken", "valid"}));
    EXPECT_EQ(con.err, std::vector<std::string>{"sync: chain of broken refused: block 4: does not link to the block before it"});
    EXPECT_EQ(con.out, std::vector<std::string>{"chain fetched from peer"});

    // The local file is replaced byte for byte, and the open Chain now describes the new file: 5
    // blocks, the new tip and the same path.
    EXPECT_EQ(test::read_bytes(chain.path), valid);
    EXPECT_EQ(block_count(chain), 5u);
    EXPECT_EQ(chain.tip, good.back().hash);
    EXPECT_EQ(chain.path, dir.file("zol.chain"));
    auto saved = load_node_state(dir.file("zol.node"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->node_id, "seed-abcdefabcdef");
    EXPECT_EQ(saved->mempool.size(), 1u);
    // Height counts from genesis at 0, so 5 blocks give height 4. The node id and the waiting
    // mempool entry survive the adoption.
    EXPECT_EQ(saved->height, 4);
    EXPECT_EQ(saved->tip, hex_encode(good.back().hash));
    EXPECT_TRUE(stray_files(dir).empty());

    // The adopted chain is the open one: it keeps growing in the same file.
    ASSERT_TRUE(build_block(chain, {test::text_record("after")}, 2000));
    // Reopening the file shows the block built after adoption, so the open chain writes into the
    // adopted file.
    EXPECT_EQ(block_count(test::open_or_die(dir.file("zol.chain"))), 6u);
}

TEST(NodeChainFetch, OnlyInvalidOrShortChainsKeepTheLocalOne) {
    TempDir src;
    auto good = sealed_chain(src.file("good.chain"), 4);
    auto no_work = good;
    no_work[2].header.difficulty = 0;
    no_work[2].hash = block_hash(no_work[2].header);

    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    test::fund(chain, 1);
    // Two fundings on top of genesis give a local chain of 3 blocks.
    test::fund(chain, 1);  // three blocks
    chain.state.peers = {"same", "fat", "a", "b"};
    const Bytes local = test::read_bytes(chain.path);
    // Fewer blocks but more bytes: two blocks, the second a fat record.
    auto fat = plus_block({genesis_block()}, {test::text_record(std::string(60000, 'f'))});
    // Guards the case: the fat chain must really be larger in bytes, or refusing it would not show
    // that length is counted in blocks.
    ASSERT_GT(file_of(fat).size(), local.size());
    Console con;
    auto fetch = [&](const std::string& peer) -> std::optional<Bytes> {
        // Any peer besides the three named ones gets the good 4-block chain followed by 500 zero
        // bytes. This serves "b", whose refusal reaches block 4, where the junk starts.
        if (peer == "same") return file_of({good[0], good[1], good[2]});  // as many blocks, fewer bytes
        if (peer == "fat") return file_of(fat);
        if (peer == "a") return file_of(no_work);
        Bytes padded = file_of(good);  // more blocks, then junk
        padded.resize(padded.size() + 500, 0);
        return padded;
    };
    // The fat chain and the equal-length one are passed over without a console line. Only the two
    // chains that were checked and failed are reported.
    EXPECT_FALSE(fetch_longer_chain(chain, fetch, con.sink()));
    EXPECT_EQ(con.out, std::vector<std::string>{});
    ASSERT_EQ(con.err.size(), 2u);
    EXPECT_EQ(con.err[0], "sync: chain of a refused: block 2: lacks its proof of work");
    EXPECT_TRUE(con.err[1].starts_with("sync: chain of b refused: block 4: ")) << con.err[1];
    // The refusals leave the local file untouched and leave no temporary files behind.
    EXPECT_EQ(test::read_bytes(chain.path), local);
    EXPECT_EQ(block_count(chain), 3u);
    EXPECT_TRUE(stray_files(dir).empty());
}

/*---- Nodes in this process ----*/

// A node on a loopback port chosen by the kernel, with its console kept.
struct TestNode {
    // Members are destroyed in reverse order, so node goes before con and dir, which its console
    // callbacks and chain file still use.
    TempDir dir;
    Console con;
    std::unique_ptr<Node> node;

    // Starts on a copy of the chain file at `chain_file` (or a new chain).
    explicit TestNode(const std::string& chain_file = "", int64_t drop_window = kWorkWindow) {
        // Works on a copy, so several TestNodes can start from one common chain file without
        // sharing it.
        if (!chain_file.empty()) std::filesystem::copy_file(chain_file, dir.file("zol.chain"));
        NodeOptions o;
        o.host = "127.0.0.1";
        // Port 0 lets the kernel pick a free port, which address() reads back from the node.
        o.port = 0;
        o.announce = false;
        o.drop_window = drop_window;
        o.cycle_sleep = std::chrono::milliseconds(50);
        o.console = con.sink();
        // The fetch always returns nothing, so start-up never adopts a chain from a peer and each
        // node keeps its own copy.
        o.fetch_chain = [](const std::string&) { return std::optional<Bytes>(); };
        auto started = Node::start(test::open_or_die(dir.file("zol.chain")), o);
        // Start-up failure aborts at once, because no test here can go on without a node.
        if (!started) fatal(("node start: " + started.error_text()).c_str());
        node = std::move(*started);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(node->port()); }
    Chain& chain() { return node->chain(); }
    void peers(std::vector<std::string> list) {
        // Delivers a Peers message straight to handle_message, without going through the HTTP
        // admin endpoint, and replaces the peer list.
        handle_message(chain(), NodeMsg{NodeMsg::Peers{std::move(list)}}, con.sink());
    }
    void cycle() {
        // Queued messages are handled on both sides of one idle cycle at the current time.
        node->handle_queued();
        node->idle_cycle(now_seconds());
        node->handle_queued();
    }
    json status() {
        auto r = http_request(address(), "GET", "/status", "application/json", ByteView{}, 3);
        // A missing reply gives a null json, and a body that does not parse gives a discarded
        // value. Either way contains("height") is false.
        return r ? json::parse(str(*r), nullptr, false) : json();
    }
    // Posts a transaction while the test runs the node loop's message
    // handling, so that the request gets its verdict.
    std::optional<Bytes> post_tx(const Bytes& tx) {
        // The listener holds a POST /tx reply until the node loop gives its verdict, so this
        // thread keeps calling pause() while another thread waits on the request. reply is written
        // only before done is set, and it is read only after join.
        std::optional<Bytes> reply;
        std::atomic<bool> done{false};
        std::thread client([&] {
            reply = http_request(address(), "POST", "/tx", "application/octet-stream", tx, 5);
            done = true;
        });
        while (!done) node->pause();
        client.join();
        return reply;
    }
};

// A loopback port that nothing listens on.
std::string closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Binding without listening to port 0 makes the kernel assign a free port. Closing the socket
    // then leaves that port with no listener.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

bool sealed_in(const std::string& chain_path, const std::string& txid) {
    // Reads up to 1000 blocks from height 1 straight from the file, not over HTTP, and looks for
    // the txid among their transactions.
    auto page = read_blocks_json(chain_path, 1, 1000);
    if (!page) return false;
    for (const json& b : page->blocks) {
        for (const json& tx : b["txs"]) {
            if (tx["id"] == txid) return true;
        }
    }
    return false;
}

TEST(NodeNetwork, TransferCollectsAcksFromTwoPeersAndIsSealedOnAllThree) {
    // With ZOL_CONFIRM_PEERS at 2, a transfer waits in the mempool until two peers have
    // acknowledged it.
    test::ScopedEnv confirm("ZOL_CONFIRM_PEERS", "2");
    TempDir common;
    std::vector<test::OwnedNote> notes;
    {
        Chain c = test::open_or_die(common.file("zol.chain"));
        notes = test::fund(c, 1);
    }
    // All three start from copies of one funded chain at height 1, so the transfer's note exists
    // on every node.
    TestNode a(common.file("zol.chain")), b(common.file("zol.chain")), c(common.file("zol.chain"));
    a.peers({b.address(), c.address()});
    b.peers({a.address(), c.address()});
    c.peers({a.address(), b.address()});
    EXPECT_NE(a.chain().state.node_id, b.chain().state.node_id);

    Transaction tx = test::transfer({&notes[0]});
    const std::string id = hex_encode(txid(tx));
    auto accepted = a.post_tx(encode_tx(tx));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(str(*accepted), R"({"id":")" + id + R"(","ok":true})");

    // Each round cycles a, then b, then c, leaving up to six rounds for acks to travel and for all
    // three to seal.
    for (int round = 0; round < 6; ++round) {
        a.cycle();
        b.cycle();
        c.cycle();
        if (sealed_in(a.chain().path, id) && sealed_in(b.chain().path, id) && sealed_in(c.chain().path, id)) break;
    }
    EXPECT_TRUE(sealed_in(a.chain().path, id));
    EXPECT_TRUE(sealed_in(b.chain().path, id));
    EXPECT_TRUE(sealed_in(c.chain().path, id));
    EXPECT_TRUE(std::any_of(a.con.out.begin(), a.con.out.end(),
                            [](const std::string& l) { return l.find("  seal height=2 ") != std::string::npos; }));
    auto acked = std::count_if(a.con.out.begin(), a.con.out.end(),
                               [&](const std::string& l) { return l.starts_with("ack " + id + " from seed-"); });
    EXPECT_GE(acked, 2);
    EXPECT_TRUE(std::find(a.con.out.begin(), a.con.out.end(), "tx in mempool " + id + " (needs 2 acks)") !=
                a.con.out.end());

    // Seals attempted while the transfer waited for its acks said nothing.
    for (TestNode* n : {&a, &b, &c}) {
        // No node may print an error for seals tried while the transfer was still waiting for
        // acks.
        EXPECT_TRUE(std::none_of(n->con.err.begin(), n->con.err.end(),
                                 [](const std::string& l) { return l.starts_with("seal:"); }));
    }

    json st = a.status();
    EXPECT_EQ(st["peer_link"][b.address()], "up");
    EXPECT_EQ(st["peer_link"][c.address()], "up");
    // The sealed transfer has left the mempool, and the height is 2.
    EXPECT_EQ(st["mempool"], json::array());
    EXPECT_EQ(st["height"], 2);
}

TEST(NodeNetwork, TextRecordIsSealedAtOnceWithoutAcks) {
    test::ScopedEnv confirm("ZOL_CONFIRM_PEERS", "2");
    TestNode a;
    // The only peer is unreachable, which shows that a text record does not wait for acks.
    a.peers({closed_port()});
    Transaction text = test::text_record("hello neighbours");
    ASSERT_TRUE(a.post_tx(encode_tx(text)));
    const int64_t now = now_seconds();
    // One idle cycle at a known time is enough, and the console line is then checked against that
    // time.
    a.node->idle_cycle(now);
    EXPECT_TRUE(sealed_in(a.chain().path, hex_encode(txid(text))));
    EXPECT_TRUE(a.con.err.empty()) << a.con.err.front();
    // The console line: the time, two spaces, the height and the block's
    // hash shortened around an ellipsis (U+2026).
    const std::string tip = hex_encode(a.chain().tip);
    ASSERT_EQ(tip.size(), 64u);
    // Characters 0 to 5 and 58 to 63 of the 64-character hex tip, as short_hash gives them.
    EXPECT_EQ(a.con.out.back(), std::to_string(now) + "  seal height=1 " + tip.substr(0, 6) + "\xE2\x80\xA6" +
                                    tip.substr(58));
}

TEST(NodeNetwork, LinksUpDownAndSelf) {
    TestNode a, b;
    const std::string gone = closed_port();
    // The peers include a's own address, a live node and a closed port.
    a.peers({a.address(), b.address(), gone});
    a.cycle();
    const auto& links = a.chain().state.peer_link;
    EXPECT_EQ(links.at(a.address()), "self");
    EXPECT_EQ(links.at(b.address()), "up");
    EXPECT_EQ(links.at(gone), "down");
    // The links are also written to the saved node state.
    EXPECT_EQ(load_node_state(a.chain().state_path)->peer_link, links);

    // A node that stops is marked down at the next exchange.
    const std::string b_address = b.address();
    // Destroying b's Node closes its listener, so the next exchange finds nobody there.
    b.node.reset();
    a.cycle();
    EXPECT_EQ(a.chain().state.peer_link.at(b_address), "down");

    // A peer that answers but not with a status document counts as down.
    auto help = start_listener([](const Request&) { return make_reply(200, "text/plain", "ZOL node 19191\n"); },
                               ListenerConfig{.host = "127.0.0.1", .port = 0, .announce = false});
    ASSERT_TRUE(help);
    // A listener that answers every request with plain text. The new peer list replaces the old
    // one, so the link map holds only this peer.
    const std::string odd = "127.0.0.1:" + std::to_string(help->port());
    a.peers({odd});
    a.cycle();
    EXPECT_EQ(a.chain().state.peer_link, (std::map<std::string, std::string>{{odd, "down"}}));
}

TEST(NodeNetwork, SelfIsOnlyRecognisedByTheNodeId) {
    // Two nodes sharing an id would never exchange: that is why ids are
    // random and not taken from the common tip.
    TestNode a, b;
    // b gets a's id, saved and flushed so that its status reports the shared id. a then takes b
    // for itself.
    b.chain().state.node_id = a.chain().state.node_id;
    ASSERT_TRUE(save_state(b.chain()));
    ASSERT_TRUE(flush_state(b.chain()));
    a.peers({b.address()});
    a.cycle();
    EXPECT_EQ(a.chain().state.peer_link.at(b.address()), "self");
}

TEST(NodeNetwork, DropAfterAShortWindowPrintsItsLine) {
    // The drop pays the credited seconds plus the transfers sealed in the
    // window; "work=" shows the seconds alone.
    struct Case {
        uint32_t validated;
        const char* line;  // after the time
    };
    const Case cases[] = {
        {0, "  drop 0,00003 ZOL  supply=0,00003 ZOL  work=3s"},
        {2, "  drop 0,00005 ZOL  supply=0,00005 ZOL  work=3s"},
    };
    for (const Case& c : cases) {
        // A drop window of 3 seconds. The loop runs idle cycles at t0, t0+1, t0+2 and t0+3, and
        // the drop comes at t0+3.
        TestNode a("", 3);
        a.peers({closed_port()});
        const std::string address = encode_address(box_keypair().pk);
        ASSERT_TRUE(set_reward_address(a.chain(), address));
        // Each credited second pays 0,00001 ZOL and so does each validated transfer. For example,
        // 3 seconds plus 2 transfers make 5 units, which is 0,00005.
        a.chain().state.validated = c.validated;
        const int64_t t0 = now_seconds();
        for (int64_t t = t0; t <= t0 + 3; ++t) a.node->idle_cycle(t);
        ASSERT_FALSE(a.con.out.empty());
        EXPECT_EQ(a.con.out.back(), std::to_string(t0 + 3) + c.line);
        EXPECT_EQ(block_count(a.chain()), 2u);
        // After the drop, the work counters are zero again and the next window starts at the
        // drop's time.
        EXPECT_EQ(a.chain().state.work_seconds, 0u);
        EXPECT_EQ(a.chain().state.validated, 0u);
        EXPECT_EQ(a.chain().state.window_start, t0 + 3);
        EXPECT_TRUE(a.con.err.empty()) << a.con.err.front();
    }
}

TEST(NodeNetwork, DropWaitsForARewardAddress) {
    TestNode a("", 2);
    a.peers({closed_port()});
    const int64_t t0 = now_seconds();
    // Cycles run past the 2-second window, but with no reward address nothing is paid and only
    // genesis remains.
    for (int64_t t = t0; t <= t0 + 3; ++t) a.node->idle_cycle(t);
    EXPECT_EQ(a.con.err.back(), "work: No reward address \xE2\x80\x94 drop waiting.");
    EXPECT_EQ(block_count(a.chain()), 1u);
}

TEST(NodeNetwork, MessagesArrivingDuringThePauseAreHandledAtOnce) {
    TestNode a;
    Transaction text = test::text_record("during the pause");
    std::thread client([&] {
        // The short delay lets the request arrive while pause() is waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        http_request(a.address(), "POST", "/tx", "application/octet-stream", encode_tx(text), 5);
    });
    // A request that misses the first pause gets its busy reply after the verdict wait; the second
    // pause then still handles the queued message.
    a.node->pause();
    client.join();
    a.node->pause();  // the request may have arrived after the first pause
    EXPECT_EQ(a.chain().state.mempool.size(), 1u);
}

TEST(NodeNetwork, LargeTransactionReachesTheNodeAndOversizedIsRefused) {
    TestNode a;
    // 60000 bytes of text is under a record's cap.
    Transaction big = test::text_record(std::string(60000, 'x'));
    auto r = a.post_tx(encode_tx(big));
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), R"({"id":")" + hex_encode(txid(big)) + R"(","ok":true})");
    // Over the listener's body cap: refused before the node loop sees it.
    Bytes huge(2u << 20, 0);
    // A 2 MiB body (2,097,152 bytes) is refused by the listener with a bare ok:false, with no
    // reason given.
    r = http_request(a.address(), "POST", "/tx", "application/octet-stream", huge, 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), R"({"ok":false})");
    // Under it but over a record's cap: refused by validation, with the reason.
    r = a.post_tx(encode_tx(test::text_record(std::string(65535, 'y'))));
    ASSERT_TRUE(r);
    // 65535 bytes passes the listener but not validation, so the reply carries the validation
    // error.
    EXPECT_EQ(str(*r), R"({"error":"Transaction too large.","ok":false})");
    // Handles anything still queued, so that the check below sees every message the listener took
    // in.
    a.node->handle_queued();
    ASSERT_EQ(a.chain().state.mempool.size(), 1u);
    EXPECT_EQ(a.chain().state.mempool[0], encode_tx(big));
}

TEST(NodeNetwork, AnUnansweredTransactionGetsBusyAfterItsWait) {
    // Nothing pauses or handles messages here, so the POST waits the full verdict time.
    TestNode a;  // its loop is not running
    const auto start = std::chrono::steady_clock::now();
    auto r = http_request(a.address(), "POST", "/tx", "application/octet-stream",
                          encode_tx(test::text_record("waiting")), 5);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), R"({"error":"Node busy — try again later.","ok":false})");
    // The bounds allow 100 ms early and 1500 ms late around kTxVerdictWait for scheduling and
    // connection time.
    EXPECT_GE(took, kTxVerdictWait - std::chrono::milliseconds(100));
    EXPECT_LT(took, kTxVerdictWait + std::chrono::milliseconds(1500));
    // The message itself is still handled when the loop comes round.
    a.node->handle_queued();
    // The queued message is handled late, and the record still reaches the mempool.
    EXPECT_EQ(a.chain().state.mempool.size(), 1u);
}

TEST(NodeNetwork, AdminRequestsOnlyFromLoopback) {
    TempDir dir;
    NodeOptions o;
    // Binding every interface makes the node reachable through a non-loopback address as well.
    o.host = "0.0.0.0";
    o.port = 0;
    o.announce = false;
    Console con;
    o.console = con.sink();
    o.fetch_chain = [](const std::string&) { return std::optional<Bytes>(); };
    auto started = Node::start(test::open_or_die(dir.file("zol.chain")), o);
    ASSERT_TRUE(started) << started.error_text();
    Node& node = **started;
    const std::string address = encode_address(box_keypair().pk);
    const std::string body = R"({"address":")" + address + R"("})";
    const std::string port = std::to_string(node.port());

    // Runs only when the machine has an address other than loopback. Without one, only the
    // loopback half of the test runs.
    if (auto ip = outside_address()) {
        auto r = http_request(*ip + ":" + port, "POST", "/reward", "application/json", as_bytes(body), 3);
        ASSERT_TRUE(r);
        EXPECT_EQ(str(*r), R"({"ok":false})");
        r = http_request(*ip + ":" + port, "POST", "/peers", "application/json", as_bytes(R"({"peers":[]})"), 3);
        ASSERT_TRUE(r);
        EXPECT_EQ(str(*r), R"({"ok":false})");
        node.handle_queued();
        EXPECT_EQ(node.chain().state.reward_address, "");
        // Four lines means the banner only: neither refused request printed anything or changed
        // the reward address.
        EXPECT_EQ(con.out.size(), 4u);  // the banner only
    }
    auto r = http_request("127.0.0.1:" + port, "POST", "/reward", "application/json", as_bytes(body), 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), R"({"ok":true})");
    node.handle_queued();
    EXPECT_EQ(node.chain().state.reward_address, address);
    // From loopback the same request succeeds, and the node prints the new reward address.
    EXPECT_EQ(con.out.back(), "reward " + address);
}

TEST(NodeRun, ReturnsTheBindErrorWhenThePortIsTaken) {
    // Holds a loopback port so that run_node's bind on it fails.
    auto taken = start_listener([](const Request&) { return make_reply(200, "text/plain", ""); },
                                ListenerConfig{.host = "127.0.0.1", .port = 0, .announce = false});
    ASSERT_TRUE(taken);
    TempDir dir;
    NodeOptions o;
    o.host = "127.0.0.1";
    o.port = taken->port();
    o.announce = false;
    // run_node returns the failure instead of aborting. It happens before any node id is made or
    // any state is saved.
    auto r = run_node(test::open_or_die(dir.file("zol.chain")), o);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error_text().empty());
    // Nothing else happened: no id was given, no state written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("zol.node")));
}

}  // namespace
}  // namespace zol
