// The wallet through its C interface against nodes that try to crash, hang
// or trick it: deep JSON, a chain without end, a reply one byte at a time,
// 64 MiB of junk, and a node that refuses a transfer. Each test runs in a
// process of its own (one CTest case each), so the peak memory it reads is
// its own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "codec.h"
#include "fileio.h"
#include "hostile_node.h"
#include "keys.h"
#include "notes.h"
#include "seed.h"
#include "wallet_env.h"
#include "walletdb.h"
#include "zol.h"

namespace zol {
namespace {

using nlohmann::json;
using test::HostileNode;
using namespace std::chrono_literals;

constexpr const char* kPass = "hostile-pass";
const std::string kHash(64, 'c');

json take(char* doc) {
    EXPECT_NE(doc, nullptr);
    json v = json::parse(doc ? doc : "{}");
    zol_free(doc);
    return v;
}

bool is_status(const std::string& line) { return line.rfind("GET /status", 0) == 0; }

// A status document of a node at height 0.
std::string good_status() {
    return json{{"ok", true}, {"height", 0}, {"tip", kHash}, {"supply", 0}, {"mempool", json::array()}}.dump();
}

class HostileNodeTest : public test::WalletEnv {
protected:
    void SetUp() override {
        WalletEnv::SetUp();
        ::unsetenv("ZOL_SYNC_BUDGET");
        ASSERT_EQ(zol_init(), 0);
    }
    void TearDown() override {
        ::unsetenv("ZOL_SYNC_BUDGET");
        WalletEnv::TearDown();
    }

    // A wallet whose saved peer list is just this node, made (and synced
    // once, however that went) through the first-run screens from imported
    // words without a start, so that its syncs read the node's chain from
    // the beginning (new words would be born at the node's tip).
    json create_wallet(const std::string& peer) {
        take(zol_set_peers(("[\"" + peer + "\"]").c_str(), 1));
        const SecretString words = join_phrase(generate_phrase());
        take(zol_import(std::string(words.view()).c_str()));
        json v = take(zol_set_passphrase(kPass, kPass));
        EXPECT_EQ(v["exists"], true);
        take(zol_seed_done());
        return v;
    }

    std::string file_bytes() { return read_file(wallet_).value_or("<missing>"); }

    static double seconds_since(std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
};

TEST_F(HostileNodeTest, DeepJsonInStatusNeitherCrashesNorChangesTheFile) {
    // A mempool entry nested a million arrays deep (2 MB).
    const std::string deep = R"({"ok":true,"height":3,"mempool":[)" + HostileNode::deep_array(1000000) + "]}";
    HostileNode node([&](HostileNode&, int fd, const std::string&, const std::string&) { HostileNode::reply(fd, deep); });
    create_wallet(node.peer());
    const std::string before = file_bytes();

    json v = take(zol_set_peers(("[\"" + node.peer() + "\"]").c_str(), 0));  // the peer probe
    EXPECT_EQ(v["peers"][0]["status"], "offline");
    take(zol_lock());
    v = take(zol_unlock(kPass));
    EXPECT_EQ(v["flash"], "Wallet opened.");
    v = take(zol_sync(0));
    EXPECT_EQ(v["flash_ok"], false);
    EXPECT_GE(node.requests("GET /status"), 3);
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(HostileNodeTest, DeepJsonInABlockPageIsABadPage) {
    const std::string page =
        R"({"ok":true,"blocks":[{"height":0,"txs":)" + HostileNode::deep_array(1000000) + "}]}";
    HostileNode node([&](HostileNode&, int fd, const std::string& line, const std::string&) {
        HostileNode::reply(fd, is_status(line) ? good_status() : page);
    });
    create_wallet(node.peer());
    const std::string before = file_bytes();
    json v = take(zol_sync(0));
    EXPECT_EQ(v["flash"], "Bad /blocks response.");
    EXPECT_EQ(v["flash_ok"], false);
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(HostileNodeTest, EndlessNodeEndsWithinTheBudget) {
    HostileNode node([](HostileNode&, int fd, const std::string& line, const std::string&) {
        if (is_status(line)) {
            HostileNode::reply(fd, json{{"ok", true}, {"height", 1000000000000}, {"tip", kHash}}.dump());
            return;
        }
        const uint64_t from = std::stoull(line.substr(line.find("from=") + 5));
        json blocks = json::array();
        for (uint64_t h = from; h < from + 32; ++h)
            blocks.push_back(json{{"height", h}, {"hash", kHash}, {"timestamp", h}, {"txs", json::array()}});
        HostileNode::reply(fd, json{{"ok", true}, {"height", 1000000000000}, {"blocks", blocks}}.dump());
    });
    ::setenv("ZOL_SYNC_BUDGET", "3", 1);
    create_wallet(node.peer());
    const std::string before = file_bytes();
    const auto t0 = std::chrono::steady_clock::now();
    json v = take(zol_sync(0));
    const double took = seconds_since(t0);
    EXPECT_EQ(v["flash"], "Sync with node " + node.peer() +
                              " took longer than 3 seconds and was stopped; nothing was stored.");
    EXPECT_EQ(v["flash_ok"], false);
    // The budget, plus the status queries around the sync.
    EXPECT_LT(took, 3 + 10.0);
    EXPECT_EQ(file_bytes(), before);
    std::printf("endless node: zol_sync returned after %.1f s, %d pages read\n", took,
                node.requests("GET /blocks"));
}

TEST_F(HostileNodeTest, TricklingNodeEndsWithinTheCallDeadline) {
    // A page of 5,000 bytes at one byte every 20 ms would take 100 s.
    const std::string page = R"({"ok":true,"blocks":[],"pad":")" + std::string(5000, 'x') + "\"}";
    std::atomic<bool> slow{false}, slow_status{false};
    HostileNode node([&](HostileNode& self, int fd, const std::string& line, const std::string&) {
        if (is_status(line) && slow_status)
            self.trickle(fd, good_status(), 50ms);
        else if (is_status(line))
            HostileNode::reply(fd, good_status());
        else if (slow)
            self.trickle(fd, page, 20ms);
        else
            HostileNode::reply(fd, page);
    });
    create_wallet(node.peer());
    slow = true;
    const std::string before = file_bytes();
    const auto t0 = std::chrono::steady_clock::now();
    json v = take(zol_sync(0));
    const double took = seconds_since(t0);
    EXPECT_EQ(v["flash"], "Node " + node.peer() + " was too slow to send its blocks.");
    // One page request's deadline (30 s) and the status queries.
    EXPECT_LT(took, 30 + 10.0);
    EXPECT_GT(took, 25.0);
    EXPECT_EQ(file_bytes(), before);

    // A status document at 20 bytes a second: each query gives up after
    // its 6 s, the one that picks the node and the peer probe after it.
    slow_status = true;
    const auto t1 = std::chrono::steady_clock::now();
    v = take(zol_sync(0));
    const double took_status = seconds_since(t1);
    EXPECT_EQ(v["flash"], "No node reachable. Start `zol node` or set [P] Peers.");
    EXPECT_EQ(v["peers"][0]["status"], "offline");
    EXPECT_LT(took_status, 2 * 6 + 5.0);
    EXPECT_EQ(file_bytes(), before);
}

long peak_rss_mib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Just under 64 MiB: `{"ok":true,"blocks":[<prefix>{},{},…<suffix>]}`.
std::string junk_page(const std::string& prefix, const std::string& element, const std::string& suffix) {
    const std::size_t cap = (64u << 20) - 4096;
    std::string s = R"({"ok":true,"blocks":[)" + prefix;
    s.reserve(cap + 64);
    while (s.size() + element.size() + 1 + suffix.size() + 3 < cap) {
        s += element;
        s += ',';
    }
    s += element + suffix + "]}";
    return s;
}

TEST_F(HostileNodeTest, JunkPagesOf64MiBKeepMemoryLow) {
    struct Case {
        const char* what;
        std::string prefix, element, suffix;
        const char* flash;  // after the sync; null: it syncs
    };
    const Case cases[] = {
        {"empty blocks", "", "{}", "", "Bad /blocks response."},
        {"empty transactions", R"({"height":0,"txs":[)", "{}", "]}", nullptr},
        {"inputs that are no ids", R"({"height":0,"txs":[{"id":")" + kHash + R"(","inputs":[)", "\"\"", "]}]}", nullptr},
        {"empty outputs", R"({"height":0,"txs":[{"id":")" + kHash + R"(","outputs":[)", "{}", "]}]}", nullptr},
    };
    std::string page = R"({"ok":true,"blocks":[]})";
    HostileNode node([&](HostileNode&, int fd, const std::string& line, const std::string&) {
        HostileNode::reply(fd, is_status(line) ? good_status() : page);
    });
    create_wallet(node.peer());
    for (const Case& c : cases) {
        page = junk_page(c.prefix, c.element, c.suffix);
        json v = take(zol_sync(1));
        if (c.flash)
            EXPECT_EQ(v["flash"], c.flash) << c.what;
        else
            EXPECT_EQ(v["flash"], "Synced to height 0.") << c.what;
        EXPECT_LT(peak_rss_mib(), 1024) << c.what;
    }
    std::printf("peak memory after four 64 MiB junk pages: %ld MiB\n", peak_rss_mib());
}

TEST_F(HostileNodeTest, RefusedTransferShowsTheReasonAndRecordsNoSend) {
    std::string block_page;
    HostileNode node([&](HostileNode&, int fd, const std::string& line, const std::string&) {
        if (is_status(line))
            HostileNode::reply(fd, good_status());
        else if (line.rfind("GET /blocks", 0) == 0)
            HostileNode::reply(fd, block_page);
        else  // POST /tx
            HostileNode::reply(fd, json{{"ok", false}, {"error", "Bad spend signature.\n"}}.dump());
    });
    // The wallet's first sync finds a note of 1 ZOL in block 0.
    block_page = json{{"ok", true}, {"height", 0}, {"blocks", json::array()}}.dump();
    const std::string address = create_wallet(node.peer())["recv"];
    auto view_pk = parse_address(address);
    ASSERT_TRUE(view_pk);
    Transaction tx;
    tx.type = TX_TRANSFER;
    auto out = make_output("zol1friend", *view_pk, 100000, "gift");
    ASSERT_TRUE(out);
    tx.outputs.push_back(*out);
    block_page = json{{"ok", true},
                      {"height", 0},
                      {"blocks", {json{{"height", 0}, {"hash", kHash}, {"timestamp", 1}, {"txs", {tx_json(tx)}}}}}}
                     .dump();
    json v = take(zol_sync(1));
    ASSERT_EQ(v["flash"], "Synced to height 0.");
    ASSERT_EQ(v["balance"], "1,00000 ZOL");

    v = take(zol_send(address.c_str(), "0,5", "for you"));
    EXPECT_EQ(v["flash"], "Node did not accept the transaction. Bad spend signature.");
    EXPECT_EQ(v["flash_ok"], false);
    EXPECT_EQ(node.requests("POST /tx"), 1);
    auto doc = load_wallet_file(wallet_, kPass);
    ASSERT_TRUE(doc) << doc.error_text();
    EXPECT_TRUE(!doc->contains("sends") || (*doc)["sends"].empty()) << (*doc)["sends"];
    wipe_json(*doc);
}

}  // namespace
}  // namespace zol
