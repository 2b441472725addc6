// `zol node` processes on a small network: each node in its own network
// namespace on port 19191, joined by a bridge in a further namespace where
// this test itself runs and talks to them. Needs root (CI runs it so);
// skipped otherwise. Namespaces and node processes are removed when a test
// ends, also when it fails, and namespaces left behind by a test process
// that was killed are removed by the next run.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "chain.h"
#include "keys.h"
#include "mempool.h"
#include "net.h"
#include "net_util.h"
#include "notes.h"
#include "sealing.h"
#include "work.h"
#include "state.h"
#include "test_util.h"

namespace zol {
namespace {

using test::str;

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPrefix = "zolnetns-";
constexpr const char* kSubnet = "10.213.0.";
const std::string kHubIp = std::string(kSubnet) + "254";


bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return done();
}

bool process_gone(const std::string& name) {
    const pid_t owner = std::atoi(name.c_str() + std::strlen(kPrefix));
    return owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH;
}

// Namespaces and scratch directories of test processes that no longer run.
void remove_stale_leftovers() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(kPrefix) && process_gone(name)) sh("ip netns del " + name);
    }
    const auto tmp = std::filesystem::temp_directory_path();
    for (const auto& e : std::filesystem::directory_iterator(tmp, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(kPrefix) && process_gone(name)) std::filesystem::remove_all(e.path(), ec);
    }
}

struct NodeProc {
    std::string ns, ip, dir;
    pid_t pid = -1;
    std::string address() const { return ip + ":19191"; }
    std::string chain() const { return dir + "/zol.chain"; }
    std::string out() const { return read_text(dir + "/out.log"); }
    std::string err() const { return read_text(dir + "/err.log"); }
};

// A bridge in a hub namespace, one namespace per node with a veth pair to
// the bridge, and this test's thread moved into the hub.
class Network {
public:
    Network() {
        remove_stale_leftovers();
        tag_ = kPrefix + std::to_string(::getpid()) + "-";
        hub_ = tag_ + "hub";
        std::string base = std::filesystem::temp_directory_path().string() + "/" + tag_ + "XXXXXX";
        if (!::mkdtemp(base.data())) fatal("mkdtemp");
        root_ = base;
    }
    ~Network() {
        for (NodeProc& n : nodes_) stop(n);
        if (home_fd_ >= 0) {
            ::setns(home_fd_, CLONE_NEWNET);
            ::close(home_fd_);
        }
        for (const std::string& ns : namespaces_) sh("ip netns del " + ns);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // False when namespaces cannot be made here (not root, no ip tool).
    bool up(int node_count) {
        if (::geteuid() != 0) return false;
        if (!add_ns(hub_)) return false;
        if (!sh("ip -n " + hub_ + " link add br0 type bridge") || !sh("ip -n " + hub_ + " link set br0 up") ||
            !sh("ip -n " + hub_ + " addr add " + kHubIp + "/24 dev br0") || !sh("ip -n " + hub_ + " link set lo up")) {
            return false;
        }
        for (int i = 1; i <= node_count; ++i) {
            NodeProc n;
            n.ns = tag_ + std::to_string(i);
            n.ip = kSubnet + std::to_string(i);
            n.dir = root_ + "/n" + std::to_string(i);
            std::filesystem::create_directories(n.dir);
            const std::string veth = "h" + std::to_string(i);
            if (!add_ns(n.ns) ||
                !sh("ip -n " + hub_ + " link add " + veth + " type veth peer name eth0 netns " + n.ns) ||
                !sh("ip -n " + hub_ + " link set " + veth + " master br0 up") ||
                !sh("ip -n " + n.ns + " addr add " + n.ip + "/24 dev eth0") ||
                !sh("ip -n " + n.ns + " link set eth0 up") || !sh("ip -n " + n.ns + " link set lo up")) {
                return false;
            }
            nodes_.push_back(n);
        }
        home_fd_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int hub = ::open(("/run/netns/" + hub_).c_str(), O_RDONLY | O_CLOEXEC);
        bool joined = hub >= 0 && ::setns(hub, CLONE_NEWNET) == 0;
        if (hub >= 0) ::close(hub);
        return joined;
    }

    NodeProc& node(int i) { return nodes_.at(static_cast<std::size_t>(i - 1)); }
    std::string dir() const { return root_; }

    // Runs `zol node` in the node's namespace with its own HOME and chain.
    void start(NodeProc& n, const std::string& drop_window) {
        // Everything the child needs is made before fork: after it, only
        // system calls (other threads may hold the allocator's lock).
        const std::string ns_path = "/run/netns/" + n.ns;
        const std::string out = n.dir + "/out.log", err = n.dir + "/err.log";
        std::vector<std::string> env = {"HOME=" + n.dir, "ZOL_CHAIN_PATH=" + n.chain(), "ZOL_CONFIRM_PEERS=2",
                                        "ZOL_DROP_WINDOW=" + drop_window, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* exe = ZOL_EXE;
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(126);
            int fd = ::open(ns_path.c_str(), O_RDONLY);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(125);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0) ::_exit(124);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execle(exe, "zol", "node", static_cast<char*>(nullptr), envp.data());
            ::_exit(127);
        }
        n.pid = pid;
    }

    static void stop(NodeProc& n) {
        if (n.pid <= 0) return;
        ::kill(n.pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(n.pid, nullptr, WNOHANG) == n.pid) {
                n.pid = -1;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        ::kill(n.pid, SIGKILL);
        ::waitpid(n.pid, nullptr, 0);
        n.pid = -1;
    }

private:
    bool add_ns(const std::string& name) {
        if (!sh("ip netns add " + name)) return false;
        namespaces_.push_back(name);
        return true;
    }

    std::string tag_, hub_, root_;
    std::vector<std::string> namespaces_;
    std::vector<NodeProc> nodes_;
    int home_fd_ = -1;
};

/*---- Talking to the nodes ----*/

json status_of(const NodeProc& n) {
    auto r = http_request(n.address(), "GET", "/status", "application/json", ByteView{}, 3);
    return r ? json::parse(str(*r), nullptr, false) : json();
}

// Up, not merely starting: a starting node answers without a height.
bool answers(const NodeProc& n) { return status_of(n).contains("height"); }

// Every txid in the node's blocks.
std::vector<std::string> sealed_txids(const NodeProc& n) {
    std::vector<std::string> ids;
    uint64_t from = 0;
    for (;;) {
        auto r = http_request(n.address(), "GET", "/blocks?from=" + std::to_string(from) + "&limit=128",
                              "application/json", ByteView{}, 15);
        if (!r) return ids;
        json page = json::parse(str(*r), nullptr, false);
        if (!page.is_object() || page["blocks"].empty()) return ids;
        for (const json& b : page["blocks"])
            for (const json& tx : b["txs"]) ids.push_back(tx["id"]);
        from = page["next"];
    }
}

bool has_sealed(const NodeProc& n, const std::string& id) {
    auto ids = sealed_txids(n);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

/*---- The common chain ----*/

// The blocks of a chain file.
std::vector<Block> blocks_in(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Block> out;
    for (std::size_t off = 4; off + 4 <= f.size();) {
        uint32_t n = f[off] | f[off + 1] << 8 | f[off + 2] << 16 | static_cast<uint32_t>(f[off + 3]) << 24;
        auto b = decode_block(ByteView(f).subspan(off + 4, n));
        if (!b) fatal("chain fixture does not decode");
        out.push_back(*b);
        off += 4 + n + 32;
    }
    return out;
}

WalletKeys wallet_keys() {
    BoxKeyPair kp = box_keypair();
    WalletKeys k;
    k.index = 0;
    k.address = encode_address(kp.pk);
    k.view_sk = std::move(kp.sk);
    k.view_pk = kp.pk;
    return k;
}

// A chain whose block 1 is a drop of 0,86400 ZOL to the wallet, and that note.
struct CommonChain {
    std::string path;
    WalletKeys wallet = wallet_keys();
    std::optional<Note> note;
};

CommonChain make_common_chain(const std::string& dir) {
    CommonChain c;
    c.path = dir + "/common.chain";
    {
        auto chain = open_chain(c.path);
        if (!chain) fatal("open_chain");
        if (!set_reward_address(*chain, c.wallet.address)) fatal("set_reward_address");
        // A day's drop, as a node pays it: nodes that fetch this chain
        // replay it under the emission rules.
        if (!pay_work(*chain, 86400, 86400, 0, 1000)) fatal("pay_work");
    }
    std::filesystem::remove(node_state_path(c.path));
    const Block drop = blocks_in(c.path).at(1);
    const Transaction& tx = drop.txs.at(0);
    c.note = open_output(c.wallet, tx.outputs.at(0), 1, hex_encode(txid(tx)));
    if (!c.note) fatal("the drop is not the wallet's");
    return c;
}

// A signed transfer of the whole note: 0,2 ZOL to someone, the rest back.
Transaction spend(const CommonChain& c) {
    const Note& note = *c.note;
    Transaction tx;
    tx.type = TX_TRANSFER;
    tx.timestamp = 2000;
    Hash32 note_id = *hex32_parse(note.note_id);
    PublicKey auth_pk = *hex32_parse(note.auth_pk);
    tx.inputs.push_back(TxInput{Signature{}, note_id, compute_nullifier(note_id, auth_pk)});
    tx.outputs.push_back(*make_output("netns", box_keypair().pk, 20000, "garden work"));
    tx.outputs.push_back(*make_output("netns", c.wallet.view_pk, note.amount - 20000, "change"));
    tx.inputs[0].signature = sign_spend(encode_tx_body(tx), note_id, note.auth_sk);
    return tx;
}

// Puts the common chain and a prepared node state in the node's directory.
void provision(const NodeProc& n, const CommonChain& c, std::vector<std::string> peers, const std::string& reward) {
    std::filesystem::copy_file(c.path, n.chain());
    NodeState s;
    s.peers = std::move(peers);
    s.reward_address = reward;
    if (!save_node_state(s, node_state_path(n.chain()))) fatal("save_node_state");
}

/*---- Tests ----*/

TEST(NodeNetns, ThreeNodesSealATransferWithTwoAcksAndTrackTheirPeers) {
    Network net;
    if (!net.up(3)) GTEST_SKIP() << "network namespaces need root and the ip tool";
    CommonChain common = make_common_chain(net.dir());
    NodeProc &n1 = net.node(1), &n2 = net.node(2), &n3 = net.node(3);
    // n1 lists itself too; all three are paid their drops.
    provision(n1, common, {n1.address(), n2.address(), n3.address()}, common.wallet.address);
    provision(n2, common, {n1.address(), n3.address()}, common.wallet.address);
    provision(n3, common, {n1.address(), n2.address()}, common.wallet.address);
    for (NodeProc* n : {&n1, &n2, &n3}) net.start(*n, "4");
    for (NodeProc* n : {&n1, &n2, &n3}) ASSERT_TRUE(wait_for([&] { return answers(*n); }, 15s)) << n->err();

    const std::string id1 = status_of(n1)["node_id"], id2 = status_of(n2)["node_id"], id3 = status_of(n3)["node_id"];
    EXPECT_TRUE(id1.starts_with("seed-") && id1 != id2 && id2 != id3 && id1 != id3) << id1 << id2 << id3;

    // The admin endpoints refuse a client from another machine.
    auto refused = http_request(n2.address(), "POST", "/peers", "application/json", as_bytes(R"({"peers":[]})"), 3);
    ASSERT_TRUE(refused);
    EXPECT_EQ(str(*refused), R"({"ok":false})");

    // A transfer submitted to n1 needs the acknowledgements of n2 and n3,
    // and each of the three seals it into its own chain.
    Transaction tx = spend(common);
    const std::string txid_hex = hex_encode(txid(tx));
    auto accepted = http_request(n1.address(), "POST", "/tx", "application/octet-stream", encode_tx(tx), 5);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(str(*accepted), R"({"id":")" + txid_hex + R"(","ok":true})");
    EXPECT_TRUE(wait_for([&] { return has_sealed(n1, txid_hex) && has_sealed(n2, txid_hex) && has_sealed(n3, txid_hex); },
                         60s))
        << "n1:\n" << n1.out() << n1.err() << "\nn2:\n" << n2.out() << n2.err() << "\nn3:\n" << n3.out() << n3.err();
    const std::string log1 = n1.out();
    EXPECT_NE(log1.find("tx in mempool " + txid_hex + " (needs 2 acks)"), std::string::npos) << log1;
    EXPECT_NE(log1.find("ack " + txid_hex + " from " + id2), std::string::npos) << log1;
    EXPECT_NE(log1.find("ack " + txid_hex + " from " + id3), std::string::npos) << log1;

    // A text record needs no acknowledgements: n1 seals it by itself.
    Transaction text;
    text.type = TX_TEXT;
    text.timestamp = 3000;
    text.data = {'h', 'i'};
    ASSERT_TRUE(http_request(n1.address(), "POST", "/tx", "application/octet-stream", encode_tx(text), 5));
    EXPECT_TRUE(wait_for([&] { return has_sealed(n1, hex_encode(txid(text))); }, 20s)) << n1.out() << n1.err();

    json links = status_of(n1)["peer_link"];
    EXPECT_EQ(links[n1.address()], "self");
    EXPECT_EQ(links[n2.address()], "up");
    EXPECT_EQ(links[n3.address()], "up");

    // A stopped peer is marked down.
    Network::stop(n3);
    EXPECT_TRUE(wait_for([&] { return status_of(n1)["peer_link"][n3.address()] == "down"; }, 30s))
        << status_of(n1)["peer_link"].dump();
    EXPECT_EQ(status_of(n1)["peer_link"][n2.address()], "up");

    // The short work window drops the node's credit within seconds.
    EXPECT_TRUE(wait_for([&] { return n1.out().find("  drop 0,") != std::string::npos; }, 20s)) << n1.out();
}

TEST(NodeNetns, LateNodeRefusesAnInvalidLongerChainAndFetchesAValidOne) {
    Network net;
    if (!net.up(2)) GTEST_SKIP() << "network namespaces need root and the ip tool";
    CommonChain common = make_common_chain(net.dir());
    NodeProc &n1 = net.node(1), &late = net.node(2);
    provision(n1, common, {n1.address()}, common.wallet.address);
    net.start(n1, "2");
    ASSERT_TRUE(wait_for([&] { return answers(n1); }, 15s)) << n1.err();
    // Drops every two seconds make n1's chain longer than the common one.
    ASSERT_TRUE(wait_for([&] { return status_of(n1)["height"] >= 3; }, 30s)) << n1.out() << n1.err();

    // A peer in the hub serves n1's chain with one more block that does not
    // link to it: longer, with the magic, and invalid.
    auto fetched = http_request(n1.address(), "GET", "/chain", "application/octet-stream", ByteView{}, 3);
    ASSERT_TRUE(fetched);
    std::vector<Block> blocks;
    {
        const std::string copy = net.dir() + "/n1-copy.chain";
        std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(fetched->data()),
                                                    static_cast<std::streamsize>(fetched->size()));
        blocks = blocks_in(copy);
    }
    Block bad;
    bad.header.height = blocks.size();
    bad.header.timestamp = 5000;
    bad.header.prev = Hash32{};  // links to nothing
    bad.header.tx_root = tx_root({});
    bad.header.difficulty = kBlockDifficulty;
    while (!meets_difficulty(block_hash(bad.header), kBlockDifficulty)) ++bad.header.nonce;
    bad.hash = block_hash(bad.header);
    Bytes invalid = *fetched;
    Bytes body = encode_block(bad);
    for (int i = 0; i < 4; ++i) invalid.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
    invalid.insert(invalid.end(), body.begin(), body.end());
    Hash32 sum = blake2b_256(body);
    invalid.insert(invalid.end(), sum.begin(), sum.end());
    ListenerConfig cfg;
    cfg.host = kHubIp;
    cfg.announce = false;
    auto liar = start_listener(
        [&](const Request& r) {
            if (r.line.starts_with("GET /chain")) return Reply{200, "application/octet-stream", invalid};
            return make_reply(200, "text/plain; charset=utf-8", "not a node\n");
        },
        cfg);
    ASSERT_TRUE(liar) << liar.error_text();

    const std::string liar_address = kHubIp + ":19191";
    provision(late, common, {liar_address, n1.address()}, "");
    net.start(late, "86400");
    ASSERT_TRUE(wait_for([&] { return answers(late); }, 30s)) << late.err();
    const std::string out = late.out(), err = late.err();
    EXPECT_NE(err.find("sync: chain of " + liar_address + " refused: block " + std::to_string(blocks.size()) +
                       ": does not link to the block before it"),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("chain fetched from peer"), std::string::npos) << out;
    EXPECT_GE(status_of(late)["height"].get<int64_t>(), static_cast<int64_t>(blocks.size()) - 1);
    EXPECT_LT(out.find("chain fetched from peer"), out.find("ZOL node  file=")) << out;
    EXPECT_TRUE(wait_for([&] { return status_of(late)["peer_link"][liar_address] == "down"; }, 20s));
}

}  // namespace
}  // namespace zol
