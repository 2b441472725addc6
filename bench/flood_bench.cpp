// A real `zol node` process on this machine's port 19191 under the floods an
// outsider can send: how many GET /status requests per second it answers
// while four clients flood it with acknowledgements, how long a text record
// posted during a flood of records takes to be sealed, and the node's
// resident memory (now and at its peak) after each flood. Each benchmark
// starts a fresh node in a scratch directory; the port must be free.
//   build/bench/flood_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "codec.h"
#include "fixture.h"
#include "keys.h"
#include "net.h"
#include "state.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
const std::string kNode = "127.0.0.1:19191";

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

bool answers() {
    auto r = http_request(kNode, "GET", "/status", "application/json", ByteView{}, 1);
    return r && json::parse(str(*r), nullptr, false).is_object();
}

// A `zol node` child with its own files, paying drops every 2 seconds.
class NodeProcess {
public:
    explicit NodeProcess(const std::string& name) {
        dir_ = scratch_dir() + "/" + name;
        std::filesystem::create_directories(dir_);
        NodeState s;
        s.peers = {kNode};
        s.reward_address = encode_address(box_keypair().pk);
        if (!save_node_state(s, dir_ + "/zol.node")) fatal("save_node_state");
        std::vector<std::string> env = {"HOME=" + dir_, "ZOL_CHAIN_PATH=" + dir_ + "/zol.chain",
                                        "ZOL_DROP_WINDOW=2", "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log = dir_ + "/node.log";
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execle(ZOL_EXE, "zol", "node", static_cast<char*>(nullptr), envp.data());
            ::_exit(127);
        }
        for (int i = 0; i < 150 && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~NodeProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // VmRSS or VmHWM of the node, in MiB.
    double mib(const char* which) const {
        const std::string s = read_text("/proc/" + std::to_string(pid_) + "/status");
        const auto at = s.find(which);
        return at == std::string::npos ? -1 : std::stod(s.substr(at + std::strlen(which))) / 1024.0;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// Calls f on n threads until the returned object is destroyed.
class Flood {
public:
    Flood(int n, std::function<void(int, uint64_t)> f) : f_(std::move(f)) {
        for (int t = 0; t < n; ++t) {
            threads_.emplace_back([this, t] {
                for (uint64_t i = 0; !stop_; ++i) {
                    f_(t, i);
                    ++calls_;
                }
            });
        }
    }
    ~Flood() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    uint64_t calls() const { return calls_; }

private:
    std::function<void(int, uint64_t)> f_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> calls_{0};
    std::vector<std::thread> threads_;
};

void report(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_StatusUnderAckFlood(benchmark::State& state) {
    if (answers()) {
        state.SkipWithError("port 19191 is taken");
        return;
    }
    NodeProcess node("ack-flood");
    auto flood = std::make_unique<Flood>(4, [](int t, uint64_t i) {
        const std::string body =
            json{{"node_id", "flood-" + std::to_string(t) + "-" + std::to_string(i % 40)}, {"txid", hex_encode(random_bytes(32))}}
                .dump();
        (void)http_request(kNode, "POST", "/ack", "application/json", as_bytes(body), 3);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> us;
    const uint64_t acks_before = flood->calls();
    const auto start = Clock::now();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = http_request(kNode, "GET", "/status", "application/json", ByteView{}, 3);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!r) state.SkipWithError("no reply");
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["status_rps"] = static_cast<double>(state.iterations()) / secs;
    state.counters["ack_rps"] = static_cast<double>(flood->calls() - acks_before) / secs;
    flood.reset();
    report(state, us);
    state.counters["node_rss_mib"] = node.mib("VmRSS:");
    state.counters["node_peak_mib"] = node.mib("VmHWM:");
}
BENCHMARK(BM_StatusUnderAckFlood)->Unit(benchmark::kMicrosecond)->MinTime(5)->UseRealTime();

// Whether txid is in a block at or above height `from`.
bool sealed_since(uint64_t from, const std::string& id) {
    for (;;) {
        auto r = http_request(kNode, "GET", "/blocks?from=" + std::to_string(from) + "&limit=128", "application/json",
                              ByteView{}, 15);
        if (!r) return false;
        json page = json::parse(str(*r), nullptr, false);
        if (!page.is_object() || page["blocks"].empty()) return false;
        for (const json& b : page["blocks"])
            for (const json& tx : b["txs"])
                if (tx["id"] == id) return true;
        from = page["next"];
    }
}

void BM_SealLatencyUnderTxFlood(benchmark::State& state) {
    if (answers()) {
        state.SkipWithError("port 19191 is taken");
        return;
    }
    NodeProcess node("tx-flood");
    auto flood = std::make_unique<Flood>(4, [](int t, uint64_t i) {
        Transaction tx;
        tx.type = TX_TEXT;
        tx.timestamp = 1;
        const std::string text = "flood " + std::to_string(t) + " " + std::to_string(i) + std::string(600, 'f');
        tx.data.assign(text.begin(), text.end());
        // Relayed as a peer does, without waiting for the verdict.
        (void)http_request(kNode, "POST", "/tx?wait=0", "application/octet-stream", encode_tx(tx), 5);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the mempool is full by now
    uint64_t n = 0;
    for (auto _ : state) {
        auto st = http_request(kNode, "GET", "/status", "application/json", ByteView{}, 5);
        json doc = st ? json::parse(str(*st), nullptr, false) : json();
        const uint64_t height = doc.is_object() ? doc["height"].get<uint64_t>() : 0;
        Transaction marker;
        marker.type = TX_TEXT;
        marker.timestamp = 2;
        const std::string text = "marker " + std::to_string(n++);
        marker.data.assign(text.begin(), text.end());
        const std::string id = hex_encode(txid(marker));
        // Posted as a wallet would, again while the mempool is full: the
        // time counts from the first try.
        bool in = false;
        const auto first_try = Clock::now();
        while (!in && Clock::now() - first_try < std::chrono::seconds(30)) {
            auto r = http_request(kNode, "POST", "/tx", "application/octet-stream", encode_tx(marker), 5);
            in = r && str(*r).find(R"("ok":true)") != std::string::npos;
            if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        while (in && !sealed_since(height, id)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!in) state.SkipWithError("the marker never got into the mempool");
    }
    state.counters["flood_tx_requests"] = static_cast<double>(flood->calls());
    flood.reset();
    state.counters["node_rss_mib"] = node.mib("VmRSS:");
    state.counters["node_peak_mib"] = node.mib("VmHWM:");
}
BENCHMARK(BM_SealLatencyUnderTxFlood)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace zol


