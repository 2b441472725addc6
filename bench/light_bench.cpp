// A fresh wallet syncing a chain of 10,000 and of 100,000 blocks from a
// local node, every block holding one transfer with two outputs that are
// not the wallet's. Almost all of the work is trial decryption: each output
// against the 21 receive keys of a fresh wallet, one X25519 each. The crypto
// floor is
//   outputs x keys tried x (one X25519, measured in the same run with
//   every core running them at once) / cores
// and the sync's total time is reported against it (ratio). ratio_single
// takes the X25519 measured on one core while the others idle instead; on
// a virtual machine the cores slow each other down by some per cent, so
// that floor is lower than any sync that keeps all cores busy can reach.
//
// Elapsed time on a shared machine is inflated by whatever else runs, the
// floor's measurement and the sync alike, but not always equally; the CPU
// time of the wallet's process against the floor's CPU time is reported
// too (cpu_ratio: 1.0 would be trial decryption and nothing else).
//
// The node runs in a child process (its listener on a free port) and
// serves a chain file written once into the temporary directory and reused
// by later runs; it shares the two cores with the wallet, as a local node
// does. The wallet's peak memory during the sync (peak_mib) is its
// process's high-water mark, reset just before the sync; node_cpu_s is the
// node's CPU time during the sync, and all_cpu_ratio both processes' CPU
// time against the floor's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "chain.h"
#include "fixture.h"
#include "light.h"
#include "node.h"
#include "walletdb.h"

using namespace zol;
using nlohmann::json;

namespace {

constexpr uint64_t kBlocks = 10000;
constexpr uint64_t kOutputsPerBlock = 2;

std::string chain_file(uint64_t blocks = kBlocks) {
    static std::map<uint64_t, std::string> made;
    if (auto it = made.find(blocks); it != made.end()) return it->second;
    const std::string path = [blocks] {
        const std::string dir = (std::filesystem::temp_directory_path() /
                                 ("zol-light-bench-v1" + (blocks == kBlocks ? std::string() : "-" + std::to_string(blocks))))
                                    .string();
        const std::string p = dir + "/zol.chain";
        if (std::filesystem::exists(p)) return p;
        std::filesystem::create_directories(dir);
        // Written directly, without proof of work or a flush per block: the
        // wallet reads blocks, it does not check how they were made.
        std::string bytes(kChainMagic);
        auto put_record = [&](const Block& b) { bytes += chain_record(b); };
        Block genesis = genesis_block();
        put_record(genesis);
        Hash32 prev = block_hash(genesis.header);
        const std::string from = encode_address(box_keypair().pk);
        for (uint64_t h = 1; h < blocks; ++h) {
            Transaction tx;
            tx.type = TX_TRANSFER;
            tx.timestamp = 1700000000 + static_cast<int64_t>(h);
            TxInput in;
            in.note_id = random_array<32>();
            in.nullifier = random_array<32>();
            tx.inputs.push_back(in);
            for (uint64_t o = 0; o < kOutputsPerBlock; ++o) {
                auto out = make_output(from, box_keypair().pk, 250000, "help with the garden");
                if (!out) fatal("make_output");
                tx.outputs.push_back(std::move(*out));
            }
            Block b;
            b.header.height = h;
            b.header.timestamp = 1700000000 + h;
            b.header.prev = prev;
            b.header.tx_root = tx_root({txid(tx)});
            b.txs.push_back(std::move(tx));
            prev = block_hash(b.header);
            put_record(b);
        }
        const std::string tmp = p + ".tmp";
        std::ofstream(tmp, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::filesystem::rename(tmp, p);
        return p;
    }();
    made[blocks] = path;
    return path;
}

double cpu_now(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds of one X25519 scalar multiplication: elapsed on one core alone,
// elapsed per operation while every core runs them at once (what the
// floor of a sync that keeps all cores busy is made of: on a shared or
// virtual machine the cores slow each other down), and the CPU time of the
// measuring thread (which other load on the machine does not inflate).
struct X25519Cost {
    double wall;
    double wall_all_cores;
    double cpu;
};
double x25519_loop(int n, double* cpu_out) {
    const BoxKeyPair a = box_keypair(), b = box_keypair();
    uint8_t out[32];
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_now(CLOCK_THREAD_CPUTIME_ID);
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(crypto_scalarmult(out, a.sk.data(), b.pk.data()));
    if (cpu_out) *cpu_out = (cpu_now(CLOCK_THREAD_CPUTIME_ID) - c0) / n;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}
X25519Cost x25519_cost() {
    // About a second of work each: steal from other guests of a virtual
    // machine comes in bursts that a shorter window magnifies.
    const int n = 30000;
    X25519Cost c{};
    c.wall = x25519_loop(n, &c.cpu);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < cores; ++i) threads.emplace_back([] { x25519_loop(n, nullptr); });
    for (std::thread& t : threads) t.join();
    // Elapsed per operation per core: cores x n operations took this long.
    c.wall_all_cores = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
    return c;
}

// A node in a child process, serving the chain file until killed.
struct ChildNode {
    pid_t pid = -1;
    uint16_t port = 0;
    explicit ChildNode(const std::string& chain) {
        int fds[2];
        if (::pipe(fds) != 0) fatal("pipe");
        pid = ::fork();
        if (pid < 0) fatal("fork");
        if (pid == 0) {
            ::close(fds[0]);
            auto node = idle_node(chain);
            const uint16_t p = node->port();
            if (::write(fds[1], &p, sizeof p) != sizeof p) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        if (::read(fds[0], &port, sizeof port) != sizeof port) fatal("child node");
        ::close(fds[0]);
    }
    ~ChildNode() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// CPU seconds a process has used so far (user and system).
double process_cpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses; utime and stime are
    // the 14th and 15th fields of the line.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory since the last reset, in MiB.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_memory_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void fresh_wallet_sync(benchmark::State& state, uint64_t blocks) {
    crypto_init();
    const std::string chain = chain_file(blocks);
    ChildNode node(chain);
    const std::string peer = "127.0.0.1:" + std::to_string(node.port);
    const json fresh = new_wallet_document("light bench phrase");

    double total = 0, floor = 0, floor_single = 0, cpu = 0, floor_cpu = 0, peak = 0, node_cpu = 0;
    const double trials = static_cast<double>((blocks - 1) * kOutputsPerBlock * (kKeyLookahead + 1));
    for (auto _ : state) {
        state.PauseTiming();
        json doc = fresh;
        const X25519Cost before = x25519_cost();
        reset_peak_memory();
        state.ResumeTiming();

        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_now(CLOCK_PROCESS_CPUTIME_ID);
        const double n0 = process_cpu(node.pid);
        auto status = query_status(peer);
        auto r = status ? sync_with_node(*status, doc) : Result<SyncOutcome>(fail("no status"));
        total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = cpu_now(CLOCK_PROCESS_CPUTIME_ID) - c0;
        node_cpu = process_cpu(node.pid) - n0;
        peak = peak_memory_mib();
        // The cost of one X25519 drifts with the machine's other load: it is
        // measured before and after the sync and the two averaged.
        state.PauseTiming();
        const X25519Cost after = x25519_cost();
        state.ResumeTiming();
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        floor = trials * (before.wall_all_cores + after.wall_all_cores) / 2 / cores;
        floor_single = trials * (before.wall + after.wall) / 2 / cores;
        floor_cpu = trials * (before.cpu + after.cpu) / 2;
        if (!r) {
            state.SkipWithError(r.error_text().c_str());
            return;
        }
        if (doc["sync"]["height"] != blocks - 1) state.SkipWithError("did not reach the tip");
    }
    state.counters["total_s"] = total;
    state.counters["floor_s"] = floor;
    state.counters["ratio"] = total / floor;
    // Against a floor taken from one core working alone, times the cores.
    state.counters["ratio_single"] = total / floor_single;
    state.counters["cpu_s"] = cpu;
    state.counters["floor_cpu_s"] = floor_cpu;
    state.counters["cpu_ratio"] = cpu / floor_cpu;
    // What both processes together cost against the floor: the ratio the
    // sync reaches on an otherwise idle machine when it keeps both cores
    // busy (the wall ratio above is only meaningful on such a machine).
    state.counters["node_cpu_s"] = node_cpu;
    state.counters["all_cpu_ratio"] = (cpu + node_cpu) / floor_cpu;
    state.counters["peak_mib"] = peak;
}

void BM_FreshWalletSync10k(benchmark::State& state) { fresh_wallet_sync(state, kBlocks); }
BENCHMARK(BM_FreshWalletSync10k)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FreshWalletSync100k(benchmark::State& state) { fresh_wallet_sync(state, 100000); }
BENCHMARK(BM_FreshWalletSync100k)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)->UseRealTime();

// Everything but the trial decryption: the node reading and encoding the
// 313 pages of the same chain, and the wallet receiving and parsing them.
void BM_FetchAllPages10k(benchmark::State& state) {
    crypto_init();
    auto node = idle_node(chain_file());
    const std::string peer = "127.0.0.1:" + std::to_string(node->port());
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = cpu_now(CLOCK_PROCESS_CPUTIME_ID);
        for (uint64_t from = 0; from < kBlocks; from += kPageBlocks) {
            auto page = fetch_blocks(peer, from);
            if (!page) state.SkipWithError(page.error_text().c_str());
            benchmark::DoNotOptimize(page);
        }
        cpu = cpu_now(CLOCK_PROCESS_CPUTIME_ID) - c0;
    }
    state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_FetchAllPages10k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Trial decryption alone: one output that is not ours against 21 keys.
void BM_TrialDecryptOutput21Keys(benchmark::State& state) {
    crypto_init();
    const MasterSeed master = master_seed("light bench phrase");
    std::vector<WalletKeys> keys;
    for (uint64_t i = 0; i <= kKeyLookahead; ++i) keys.push_back(derive_keys(master, i));
    auto out = make_output("zol1x", box_keypair().pk, 1, "memo");
    for (auto _ : state) {
        for (const WalletKeys& k : keys) benchmark::DoNotOptimize(open_output(k, *out, 0, ""));
    }
}
BENCHMARK(BM_TrialDecryptOutput21Keys);

void BM_X25519(benchmark::State& state) {
    crypto_init();
    const BoxKeyPair a = box_keypair(), b = box_keypair();
    uint8_t out[32];
    for (auto _ : state) benchmark::DoNotOptimize(crypto_scalarmult(out, a.sk.data(), b.pk.data()));
}
BENCHMARK(BM_X25519);

}  // namespace
