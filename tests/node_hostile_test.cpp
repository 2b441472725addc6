// A `zol node` process on this machine's port 19191 against what an outsider
// can throw at it: floods of acknowledgements and transactions, fat records,
// forged chains from a stand-in peer, requests a web page could make,
// hoarded connections, bad transfers and a symbolic link at its state file.
// The figures each test reaches are written as test properties (see
// --gtest_output=json). These tests hold the port19191 resource lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ledger_fixtures.h"
#include "mempool.h"
#include "net.h"
#include "net_util.h"
#include "node_api.h"
#include "sealing.h"
#include "validation.h"
#include "work.h"

namespace zol {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::str;

// raw_request and the idle-connection test connect to kNodePort instead, so they reach the same
// node only while kNodePort is 19191.
const std::string kNode = "127.0.0.1:19191";

// A missing or unreadable file gives an empty string, which is how out() and err() read before the
// child has written anything.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls every 50 ms. It checks once more after the deadline, so a condition that turns true at the
// very end still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// With no reply the result is null, and with a body that is not JSON it is a discarded value.
// Neither is an object, which is what port_is_free tests.
json get_json(const std::string& path, int timeout = 3) {
    auto r = http_request(kNode, "GET", path, "application/json", ByteView{}, timeout);
    return r ? json::parse(str(*r), nullptr, false) : json();
}

// A `zol node` child with its chain and state in a scratch directory.
struct NodeProcess {
    test::TempDir dir;
    // Both paths sit in the scratch directory, so each NodeProcess has its own chain and state,
    // removed with the directory.
    std::string chain = dir.file("zol.chain");
    std::string state = dir.file("zol.node");
    // Stays -1 while no child runs. exited() resets it once the child is reaped.
    pid_t pid = -1;
    // Exit code, or 128 plus the signal number. It is set only by exited().
    int status = -1;

    // Writes a state that lists `peers` (itself when empty, so that no
    // name is looked up) and pays drops to a fresh address.
    void provision(std::vector<std::string> peers = {}, bool reward = true) {
        NodeState s;
        // With no peers given, the node's own address is listed, so start-up never resolves a
        // name.
        s.peers = peers.empty() ? std::vector<std::string>{kNode} : std::move(peers);
        if (reward) s.reward_address = encode_address(box_keypair().pk);
        if (!save_node_state(s, state)) fatal("save_node_state");
    }

    // HOME points at the scratch directory, so the node touches nothing in the user's home. PATH
    // is fixed. The envp pointers refer into `env`, which stays alive until execle runs in the
    // child.
    void start(std::vector<std::string> env = {}) {
        env.push_back("HOME=" + dir.path);
        env.push_back("ZOL_CHAIN_PATH=" + chain);
        env.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = dir.file("out.log"), err = dir.file("err.log");
        pid = ::fork();
        // In the child, stdout and stderr go to out.log and err.log. _exit(127) keeps a failed
        // exec from running the rest of the test in a second process.
        if (pid == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execle(ZOL_EXE, "zol", "node", static_cast<char*>(nullptr), envp.data());
            ::_exit(127);
        }
    }
    // Whether this node answers (another node on the port does not count)
    // and has finished its start-up (the banner's last line is out).
    bool started() {
        // Gives up after 15 s. Matching "file" against this chain path rejects a different node
        // answering on the port. An exit during start-up returns false even if the banner
        // appeared.
        return wait_for(
                   [&] {
                       return exited() || (out().find("Ctrl+C to stop.\n") != std::string::npos &&
                                           get_json("/status")["file"] == chain);
                   },
                   15s) &&
               !exited();
    }
    // Non-blocking: it returns false while the child still runs. Once reaped, pid becomes -1, so
    // later calls return true at once and status keeps the first result.
    bool exited() {
        if (pid <= 0) return true;
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid = -1;
        return true;
    }
    // The exit status after SIGTERM; -1 when it did not end in 10 s.
    int stop(int sig = SIGTERM) {
        // Already reaped or never started: return what exited() recorded.
        if (pid <= 0) return status;
        ::kill(pid, sig);
        // If the child is still alive after 10 s it is killed and reaped, and the -1 makes the
        // test's EXPECT_EQ(…, 0) fail.
        if (!wait_for([&] { return exited(); }, 10s)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
            return -1;
        }
        return status;
    }
    // Kills any child still running, so a failed assertion does not leave a node holding port
    // 19191 for the next test.
    ~NodeProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string out() const { return read_text(dir.file("out.log")); }
    std::string err() const { return read_text(dir.file("err.log")); }
    // Peak and current resident memory of the node, in MiB.
    double memory_mib(const char* which = "VmHWM:") const {
        std::string s = read_text("/proc/" + std::to_string(pid) + "/status");
        auto at = s.find(which);
        if (at == std::string::npos) return -1;
        return std::stod(s.substr(at + std::strlen(which))) / 1024.0;
    }
};

// Any JSON object answering within one second means something already serves the port.
bool port_is_free() { return !get_json("/status", 1).is_object(); }

// Skips rather than fails, since another node on the port would receive every request meant for
// this one.
#define REQUIRE_FREE_PORT() \
    if (!port_is_free()) GTEST_SKIP() << "another node already listens on port 19191"

// Runs f on n threads until stop is set; returns the number of calls.
uint64_t flood(int n, const std::atomic<bool>& stop, const std::function<void(int, uint64_t)>& f) {
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            for (uint64_t i = 0; !stop; ++i) {
                f(t, i);
                ++calls;
            }
        });
    }
    for (auto& th : threads) th.join();
    return calls;
}

// The milliseconds of the slowest of `n` GET /status requests.
double slowest_status_ms(int n) {
    // A failed request returns 1e9 at once, so any time threshold then fails.
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        auto r = http_request(kNode, "GET", "/status", "application/json", ByteView{}, 3);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!r) return 1e9;
        worst = std::max(worst, ms);
    }
    return worst;
}

// Every txid in the node's blocks, with the largest page seen.
std::vector<std::string> sealed_txids(std::size_t* largest_page = nullptr) {
    std::vector<std::string> ids;
    uint64_t from = 0;
    for (;;) {
        auto r = http_request(kNode, "GET", "/blocks?from=" + std::to_string(from) + "&limit=128",
                              "application/json", ByteView{}, 15);
        if (!r) return ids;
        if (largest_page) *largest_page = std::max(*largest_page, r->size());
        json page = json::parse(str(*r), nullptr, false);
        if (!page.is_object() || page["blocks"].empty()) return ids;
        for (const json& b : page["blocks"])
            for (const json& tx : b["txs"]) ids.push_back(tx["id"]);
        from = page["next"];
    }
}

// Sixty-four random hex digits, so every flooded acknowledgement names a new txid.
std::string random_hex32() { return hex_encode(random_bytes(32)); }

/*---- Floods ----*/

TEST(HostileNode, AnAcknowledgementFloodLeavesTheStateSmallAndStatusFast) {
    REQUIRE_FREE_PORT();
    NodeProcess node;
    node.provision();
    node.start();
    ASSERT_TRUE(node.started()) << node.err();

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    // Twenty posts whose body is over a megabyte, alongside the small flood.
    std::thread fat([&] {
        // Ids of a megabyte, as far as the request cap lets them through.
        const std::string big(1000 * 1000, 'a');
        for (int i = 0; i < 20 && !stop; ++i) {
            const std::string body = R"({"node_id":"x","txid":")" + big + R"("})";
            (void)http_request(kNode, "POST", "/ack", "application/json", as_bytes(body), 3);
        }
    });
    std::thread timer([&] {
        std::this_thread::sleep_for(3s);
        stop = true;
    });
    // Four threads run for the 3 s the timer allows. Node ids repeat modulo 40 per thread, so
    // there are at most 160 distinct senders while each txid is new.
    const uint64_t calls = flood(4, stop, [&](int t, uint64_t i) {
        const std::string body = json{{"node_id", "flood-" + std::to_string(t) + "-" + std::to_string(i % 40)},
                                      {"txid", random_hex32()}}
                                     .dump();
        if (http_request(kNode, "POST", "/ack", "application/json", as_bytes(body), 3)) ++sent;
    });
    timer.join();
    fat.join();
    EXPECT_GT(calls, 2000u) << "the flood was too slow to mean anything";
    // A cycle later everything has been handled and saved.
    std::this_thread::sleep_for(2500ms);
    // Read after the 2.5 s wait, so the node has had time to save what the flood left.
    const auto state_bytes = std::filesystem::file_size(node.state);
    EXPECT_LT(state_bytes, kStateFileBound);
    EXPECT_LT(state_bytes, 256u << 10) << "early acknowledgements are a small pool";
    const double worst_ms = slowest_status_ms(20);
    EXPECT_LT(worst_ms, 50.0);
    const double mem = node.memory_mib();
    EXPECT_LT(mem, 1024.0);
    RecordProperty("ack_requests", std::to_string(calls));
    RecordProperty("state_file_bytes", std::to_string(state_bytes));
    RecordProperty("status_worst_ms", std::to_string(worst_ms));
    RecordProperty("node_peak_mib", std::to_string(mem));
    EXPECT_EQ(node.stop(), 0) << node.err();
}

TEST(HostileNode, ATransactionFloodFillsTheMempoolToItsCapWhileSealsAndDropsGoOn) {
    REQUIRE_FREE_PORT();
    NodeProcess node;
    node.provision();
    // The existing comment before the drop count gives this variable's meaning.
    node.start({"ZOL_DROP_WINDOW=2"});
    ASSERT_TRUE(node.started()) << node.err();

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> full{0}, accepted{0};
    std::thread flooder([&] {
        (void)flood(4, stop, [&](int t, uint64_t i) {
            // The thread and call numbers make every text different, so no record repeats one
            // already sent. The 600-character pad makes each one larger.
            Transaction tx = test::text_record("flood " + std::to_string(t) + " " + std::to_string(i) + " " +
                                               std::string(600, 'f'));
            // Three clients relay as a peer does, without waiting for the
            // verdict (the fastest way in); one waits like a wallet.
            const std::string path = t == 0 ? "/tx" : "/tx?wait=0";
            auto r = http_request(kNode, "POST", path, "application/octet-stream", encode_tx(tx), 5);
            if (!r) return;
            const std::string reply = str(*r);
            if (reply.find("Mempool full.") != std::string::npos) ++full;
            if (reply.find(R"("ok":true)") != std::string::npos) ++accepted;
        });
    });
    std::this_thread::sleep_for(3s);
    // A record posted in the middle of the flood: a wallet would retry
    // when the mempool is full; it must be sealed within seconds.
    Transaction marker = test::text_record("posted mid-flood");
    const std::string marker_id = hex_encode(txid(marker));
    const auto posted = Clock::now();
    bool in = false;
    // Reposts for up to 10 s while the mempool refuses it.
    while (!in && Clock::now() - posted < 10s) {
        auto r = http_request(kNode, "POST", "/tx", "application/octet-stream", encode_tx(marker), 5);
        in = r && str(*r).find(R"("ok":true)") != std::string::npos;
    }
    ASSERT_TRUE(in) << "the mid-flood record never got into the mempool";
    std::size_t largest_mempool = 0;
    bool sealed = false;
    // Each poll records the largest mempool seen and looks for the marker among sealed ids, for up
    // to 15 s from the first post.
    while (!sealed && Clock::now() - posted < 15s) {
        json st = get_json("/status", 5);
        if (st.is_object()) largest_mempool = std::max(largest_mempool, st["mempool"].size());
        auto ids = sealed_txids();
        sealed = std::find(ids.begin(), ids.end(), marker_id) != ids.end();
    }
    // Measured from the first post attempt, so retry time for a full mempool is included.
    const double seal_s = std::chrono::duration<double>(Clock::now() - posted).count();
    // The flood goes on; drops must too (a 2-second window: a few of them
    // within seconds).
    auto drop_count = [&] {
        const std::string out = node.out();
        std::size_t n = 0;
        // Searching again from at + 1 counts every occurrence of "  drop " in stdout.
        for (auto at = out.find("  drop "); at != std::string::npos; at = out.find("  drop ", at + 1)) ++n;
        return n;
    };
    (void)wait_for([&] { return drop_count() >= 3; }, 12s);
    stop = true;
    flooder.join();
    EXPECT_TRUE(sealed) << "the mid-flood record was not sealed";
    EXPECT_LT(seal_s, 10.0);
    EXPECT_LE(largest_mempool, kMempoolMaxTxs);
    EXPECT_GT(accepted.load(), 0u);
    // Drops kept coming during the flood: with a 2-second window, several.
    EXPECT_GE(drop_count(), 3u) << node.out().substr(0, 2000);
    const double mem = node.memory_mib();
    EXPECT_LT(mem, 1024.0);
    RecordProperty("tx_accepted", std::to_string(accepted.load()));
    RecordProperty("tx_refused_full", std::to_string(full.load()));
    RecordProperty("largest_mempool_seen", std::to_string(largest_mempool));
    RecordProperty("mid_flood_seal_seconds", std::to_string(seal_s));
    RecordProperty("node_peak_mib", std::to_string(mem));
    EXPECT_EQ(node.stop(), 0) << node.err();
}

TEST(HostileNode, FatRecordsStayWithinTheirCapsPagesAndMemory) {
    REQUIRE_FREE_PORT();
    NodeProcess node;
    node.provision();
    node.start();
    ASSERT_TRUE(node.started()) << node.err();

    // The old attack: a record of about a megabyte of tiny outputs.
    Transaction tiny = test::text_record("tiny outputs");
    // Outputs carrying only a random stealth tag are added until the encoding reaches 900 KiB.
    while (encoded_tx_size(tiny) < 900 * 1024) {
        TxOutput o;
        o.stealth_tag = random_array<16>();
        tiny.outputs.push_back(o);
    }
    auto r = http_request(kNode, "POST", "/tx", "application/octet-stream", encode_tx(tiny), 5);
    ASSERT_TRUE(r);
    // The whole reply is compared, so the member order (error before ok) is part of what is
    // checked.
    EXPECT_EQ(str(*r), R"({"error":"Transaction too large.","ok":false})");
    // 150 of the fattest records allowed: 16 outputs of large ciphertexts
    // each, whose hex makes every block's JSON about twice its bytes, so
    // that the chain's JSON is larger than a page may be.
    std::atomic<int> ok{0}, pages{0};
    std::vector<std::thread> posters;
    // Ten threads of 15 records each give the 150 that ok must reach.
    for (int t = 0; t < 10; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                Transaction fat = test::text_record("fat " + std::to_string(t) + " " + std::to_string(i));
                for (std::size_t k = 0; k < kMaxTxOutputs; ++k) {
                    TxOutput o = test::random_output();
                    // Each output's ciphertext takes an equal share of kMaxTxBytes less 400, minus
                    // 82 more bytes. All 150 records must be accepted, so each must stay within
                    // the size the node allows.
                    o.ciphertext = random_bytes((kMaxTxBytes - 400) / kMaxTxOutputs - 82);
                    fat.outputs.push_back(o);
                }
                // A full mempool is waited out, as a wallet would retry.
                for (int attempt = 0; attempt < 100; ++attempt) {
                    auto reply = http_request(kNode, "POST", "/tx", "application/octet-stream", encode_tx(fat), 5);
                    if (reply && str(*reply).find(R"("ok":true)") != std::string::npos) {
                        ++ok;
                        break;
                    }
                    std::this_thread::sleep_for(200ms);
                }
            }
        });
    }
    for (auto& p : posters) p.join();
    EXPECT_EQ(ok.load(), 150);
    std::size_t largest_page = 0;
    // Waits up to 30 s for at least 153 sealed txids before walking the pages, so the walk sees
    // the fat blocks.
    ASSERT_TRUE(wait_for([&] { return sealed_txids().size() >= 3 + 150; }, 30s));
    uint64_t from = 0;
    for (;;) {
        auto r = http_request(kNode, "GET", "/blocks?from=" + std::to_string(from) + "&limit=128",
                              "application/json", ByteView{}, 15);
        ASSERT_TRUE(r);
        largest_page = std::max(largest_page, r->size());
        json page = json::parse(str(*r), nullptr, false);
        ASSERT_TRUE(page.is_object());
        if (page["blocks"].empty()) break;
        ++pages;
        for (const json& b : page["blocks"]) EXPECT_LE(b.dump().size(), 3 * kMaxBlockBytes);
        from = page["next"];
    }
    EXPECT_GE(pages.load(), 2) << "the chain's JSON fits one page: the budget was never tested";
    // A page may exceed kPageBudget by at most 4096 bytes.
    EXPECT_LE(largest_page, kPageBudget + 4096);
    auto status = http_request(kNode, "GET", "/status", "application/json", ByteView{}, 3);
    ASSERT_TRUE(status);
    const double mem = node.memory_mib();
    EXPECT_LT(mem, 1024.0);
    RecordProperty("largest_page_bytes", std::to_string(largest_page));
    RecordProperty("pages", std::to_string(pages.load()));
    RecordProperty("status_bytes", std::to_string(status->size()));
    RecordProperty("node_peak_mib", std::to_string(mem));
    EXPECT_EQ(node.stop(), 0) << node.err();
}

/*---- Forged chains ----*/

Block remined(Block b) {
    // Counts the nonce up from 0 until the header hash meets kBlockDifficulty, then stores that
    // hash, so the block passes the proof-of-work check.
    b.header.nonce = 0;
    while (!meets_difficulty(block_hash(b.header), kBlockDifficulty)) ++b.header.nonce;
    b.hash = block_hash(b.header);
    return b;
}

// blocks must not be empty. The new block's height equals the count so far, its timestamp is 1000
// plus that count, and prev is the last hash. For example, on top of {genesis} it is height 1 with
// timestamp 1001.
std::vector<Block> plus_block(std::vector<Block> blocks, std::vector<Transaction> txs) {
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

// The chain file format: the magic, then for each block a 4-byte little-endian length, the encoded
// block and its BLAKE2b-256 sum. For example, a 300-byte body is preceded by 2c 01 00 00.
Bytes file_of(const std::vector<Block>& blocks) {
    Bytes f(kChainMagic.begin(), kChainMagic.end());
    for (const Block& b : blocks) {
        Bytes body = encode_block(b);
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
        f.insert(f.end(), body.begin(), body.end());
        Hash32 sum = blake2b_256(body);
        f.insert(f.end(), sum.begin(), sum.end());
    }
    return f;
}

TEST(HostileNode, ForgedLongerChainsAreRefusedAndAValidOneIsAdopted) {
    REQUIRE_FREE_PORT();
    // Our chain: genesis and a block that makes three notes.
    std::vector<test::OwnedNote> notes;
    Transaction funding = test::text_record("funding");
    for (int i = 0; i < 3; ++i) {
        notes.push_back(test::owned_note());
        funding.outputs.push_back(notes.back().out);
    }
    // Three blocks, heights 0 to 2. Each longer offer adds two blocks, so it reaches height 4.
    const std::vector<Block> ours =
        plus_block(plus_block({genesis_block()}, {funding}), {test::text_record("three blocks")});
    Transaction spend = test::transfer({&notes[0]});
    Transaction forged = test::transfer({&notes[1]});
    // Flipping one bit of the signature is enough to break it.
    forged.inputs[0].signature[9] ^= 1;
    const test::OwnedNote stranger = test::owned_note();
    // A work reward of 10^15 units for 86400 seconds, refused as paying more than its seconds.
    Transaction reward;
    reward.type = TX_WORK;
    reward.data = {'w', 'o', 'r', 'k'};
    reward.outputs.push_back(test::random_output());
    reward.amount = 1000000000000000;
    reward.work_seconds = 86400;

    struct Offer {
        const char* what;
        Bytes chain;
        const char* refusal;  // nullptr: no line (not longer) or adopted
    };
    // The first offer has only two blocks, so it is shorter and never a candidate. In the double
    // spend, the first spend of notes[0] in block 3 is valid, so the refusal names block 4.
    const std::vector<Offer> offers = {
        {"fewer blocks, more bytes", file_of(plus_block({genesis_block()}, {test::text_record(std::string(60000, 'b'))})),
         nullptr},
        {"a bad signature", file_of(plus_block(plus_block(ours, {forged}), {test::text_record("pad")})),
         "block 3: Bad spend signature."},
        {"a note that never existed", file_of(plus_block(plus_block(ours, {test::transfer({&stranger})}), {})),
         "block 3: Unknown or spent note."},
        {"a double spend across two blocks",
         file_of(plus_block(plus_block(ours, {spend}), {test::transfer({&notes[0]}, 1, 5000)})),
         "block 4: Unknown or spent note."},
        {"a reward of 10^15 units", file_of(plus_block(plus_block(ours, {reward}), {})),
         "block 3: Work reward pays other than its seconds and transfers."},
        {"a valid longer chain", file_of(plus_block(plus_block(ours, {spend}), {test::text_record("valid")})), nullptr},
    };
    // The stand-in peers, one per offer, on another loopback address.
    std::vector<Listener> peers;
    std::vector<std::string> addresses;
    std::atomic<int> asked{0};
    // The handler keeps a pointer into offers. offers is declared before peers and is destroyed
    // after the listeners, so the pointer stays valid while they run.
    for (const Offer& o : offers) {
        const Bytes* chain = &o.chain;
        auto l = start_listener(
            [chain, &asked](const Request& r) {
                if (r.line.starts_with("GET /chain")) {
                    ++asked;
                    return Reply{200, "application/octet-stream", *chain};
                }
                return make_reply(200, "application/json", R"({"ok":true,"node_id":"stand-in","mempool":[]})");
            },
            ListenerConfig{.host = "127.0.0.2", .port = 0, .announce = false});
        ASSERT_TRUE(l) << l.error_text();
        addresses.push_back("127.0.0.2:" + std::to_string(l->port()));
        peers.push_back(std::move(*l));
    }

    NodeProcess node;
    test::write_bytes(node.chain, file_of(ours));
    node.provision(addresses, false);
    node.start();
    ASSERT_TRUE(node.started()) << node.err();
    // Every peer, the shorter one included, has been asked for its chain once by the time start-up
    // ends.
    EXPECT_EQ(asked.load(), static_cast<int>(offers.size()));
    const std::string err = node.err();
    for (std::size_t i = 0; i < offers.size(); ++i) {
        if (!offers[i].refusal) continue;
        EXPECT_NE(err.find("sync: chain of " + addresses[i] + " refused: " + offers[i].refusal), std::string::npos)
            << offers[i].what << "\n" << err;
    }
    EXPECT_EQ(err.find(addresses[0]), std::string::npos) << "a shorter chain is no candidate at all";
    EXPECT_NE(node.out().find("chain fetched from peer"), std::string::npos);
    json st = get_json("/status");
    // Height 4 is the valid five-block chain. The chain file on disk must equal the offered file
    // byte for byte.
    EXPECT_EQ(st["height"], 4);
    EXPECT_EQ(test::read_bytes(node.chain), offers.back().chain);
    EXPECT_EQ(node.stop(), 0) << node.err();
}

/*---- Admin requests, hoarded connections, bad transfers ----*/

// Sends a raw request and returns the whole reply.
std::string raw_request(const std::string& request) {
    // Returns an empty string when the connection fails. It reads until 3 s pass without data or
    // the peer closes, so a reply the node keeps open shows up only after that pause.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kNodePort);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "";
    }
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 3000) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

TEST(HostileNode, BrowserStyleAdminRequestsAreRefusedAndCurlWorks) {
    REQUIRE_FREE_PORT();
    NodeProcess node;
    node.provision({}, false);
    node.start();
    ASSERT_TRUE(node.started()) << node.err();
    const std::string address = encode_address(box_keypair().pk);
    const std::string body = R"({"address":")" + address + R"("})";
    // Builds a raw POST /reward with the given headers. Connection: close lets the node end the
    // connection, so the read loop stops without waiting out its timeout.
    auto post = [&](const std::string& headers) {
        return raw_request("POST /reward HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body);
    };
    const std::string refused[] = {
        "Host: 127.0.0.1:19191\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n",
        "Host: 127.0.0.1:19191\r\nContent-Type: text/plain\r\n",
        "Host: 127.0.0.1:19191\r\nContent-Type: application/x-www-form-urlencoded\r\n",
        "Host: evil.example:19191\r\nContent-Type: application/json\r\n",
        "Host: 127.0.0.1.evil.example\r\nContent-Type: application/json\r\n",
    };
    for (const std::string& h : refused) {
        const std::string reply = post(h);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 ERR\r\n")) << h << reply;
        EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"ok\":false}")) << reply;
        EXPECT_EQ(reply.find("Access-Control-Allow-Origin"), std::string::npos) << reply;
    }
    // Gives the node time to apply any change a refused request might have made before the address
    // is checked.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(get_json("/status")["reward_address"], "");
    // What curl -H 'Content-Type: application/json' -d sends.
    const std::string ok = post("Host: 127.0.0.1:19191\r\nUser-Agent: curl/8.0\r\nAccept: */*\r\n"
                                "Content-Type: application/json\r\n");
    EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n")) << ok;
    EXPECT_EQ(ok.find("Access-Control-Allow-Origin"), std::string::npos) << ok;
    EXPECT_TRUE(wait_for([&] { return get_json("/status")["reward_address"] == address; }, 5s));
    EXPECT_EQ(node.stop(), 0) << node.err();
}

TEST(HostileNode, SixHundredIdleConnectionsFromOneAddressDoNotHoldOthers) {
    REQUIRE_FREE_PORT();
    NodeProcess node;
    node.provision();
    node.start();
    ASSERT_TRUE(node.started()) << node.err();
    std::vector<int> idle;
    for (int i = 0; i < 600; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src{}, dst{};
        src.sin_family = dst.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &src.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        dst.sin_port = htons(kNodePort);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
            idle.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    EXPECT_GE(idle.size(), 500u);
    std::this_thread::sleep_for(300ms);
    const double worst_ms = slowest_status_ms(5);
    EXPECT_LT(worst_ms, 1000.0);
    RecordProperty("status_worst_ms_with_600_idle", std::to_string(worst_ms));
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(node.stop(), 0) << node.err();
}

TEST(HostileNode, ABadTransferIsAnsweredWithItsReason) {
    REQUIRE_FREE_PORT();
    NodeProcess node;
    std::vector<test::OwnedNote> notes;
    {
        // The block ends before start(), so this Chain object is destroyed before the node process
        // opens the same file.
        Chain c = test::open_or_die(node.chain);
        Transaction funding = test::text_record("funding");
        notes.push_back(test::owned_note());
        funding.outputs.push_back(notes.back().out);
        if (!build_block(c, {funding}, 1000)) fatal("build_block");
    }
    node.provision();
    node.start();
    ASSERT_TRUE(node.started()) << node.err();
    const test::OwnedNote stranger = test::owned_note();
    Transaction forged = test::transfer({&notes[0]});
    forged.inputs[0].signature[3] ^= 1;
    struct Case {
        Bytes body;
        std::string want;
    };
    const Transaction good = test::transfer({&notes[0]});
    // Each reply is compared whole: an unknown note, a broken signature, and a valid spend
    // answered with its txid.
    const Case cases[] = {
        {encode_tx(test::transfer({&stranger})), R"({"error":"Unknown or spent note.","ok":false})"},
        {encode_tx(forged), R"({"error":"Bad spend signature.","ok":false})"},
        {encode_tx(good), R"({"id":")" + hex_encode(txid(good)) + R"(","ok":true})"},
    };
    for (const Case& c : cases) {
        auto r = http_request(kNode, "POST", "/tx", "application/octet-stream", c.body, 5);
        ASSERT_TRUE(r);
        EXPECT_EQ(str(*r), c.want);
    }
    // A leading byte followed by junk must be answered with the decode error rather than a dropped
    // connection.
    auto junk = http_request(kNode, "POST", "/tx", "application/octet-stream", as_bytes("\x02junk"), 5);
    ASSERT_TRUE(junk);
    EXPECT_TRUE(str(*junk).starts_with(R"({"error":"Transaction does not decode)")) << str(*junk);
    EXPECT_EQ(node.stop(), 0) << node.err();
}

/*---- Files and stopping ----*/

TEST(HostileNode, ASymbolicLinkAtTheStatePathIsRefusedAndItsTargetUntouched) {
    REQUIRE_FREE_PORT();
    NodeProcess node;
    // The state path is a link to a file that must keep its contents. No provision() is run, so
    // the node meets the link at start-up.
    const std::string target = node.dir.file("precious");
    test::write_bytes(target, as_bytes("do not overwrite"));
    ASSERT_EQ(::symlink(target.c_str(), node.state.c_str()), 0);
    node.start();
    // The node is expected to exit on its own within 10 s.
    ASSERT_TRUE(wait_for([&] { return node.exited(); }, 10s));
    EXPECT_EQ(node.status, 1);
    EXPECT_EQ(node.err(), "zol node: " + node.chain + ": " + node.state + " is a symbolic link; refused.\n");
    EXPECT_EQ(read_text(target), "do not overwrite");
}

TEST(HostileNode, StopsCleanlyOnSigtermAndSigintWithItsStateSaved) {
    REQUIRE_FREE_PORT();
    // A fresh node for each signal; both must end with status 0 within 5 s.
    for (int sig : {SIGTERM, SIGINT}) {
        NodeProcess node;
        node.provision();
        node.start();
        ASSERT_TRUE(node.started()) << node.err();
        // A record accepted just before the signal is not lost.
        Transaction tx = test::text_record("just before the end");
        auto r = http_request(kNode, "POST", "/tx", "application/octet-stream", encode_tx(tx), 5);
        ASSERT_TRUE(r && str(*r).find(R"("ok":true)") != std::string::npos);
        const auto t0 = Clock::now();
        EXPECT_EQ(node.stop(sig), 0) << node.err();
        EXPECT_LT(Clock::now() - t0, 5s);
        auto state = load_node_state(node.state);
        ASSERT_TRUE(state);
        Chain chain = test::open_or_die(node.chain);
        // Kept counts either as the record's encoding in the saved mempool, or as a chain longer
        // than one block, meaning it was sealed.
        bool kept = std::find(state->mempool.begin(), state->mempool.end(), encode_tx(tx)) != state->mempool.end() ||
                    block_count(chain) > 1;
        EXPECT_TRUE(kept) << "the accepted record was lost";
        // Journal-friendly: one line per event, no control characters.
        const std::string out = node.out();
        EXPECT_TRUE(out.ends_with("  stopped, state saved\n")) << out;
        for (char c : out + node.err()) {
            // Each byte must be a newline or at least 0x20, so tabs, carriage returns and escape
            // sequences fail.
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
        }
    }
}

}  // namespace
}  // namespace zol
