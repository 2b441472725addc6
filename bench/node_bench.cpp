// What a node costs the people who talk to it: the latency of GET /status on
// an idle node, of a block page near the tip of a short and of a long chain
// (the listener's index should make them cost the same), and how long a
// node takes from opening a 10,000-block chain to answering its first
// request.
//   build/bench/node_bench                        the benchmarks
//   build/bench/node_bench --serve PORT BLOCKS DIR  run an idle node on
//                                                 127.0.0.1:PORT, its files in DIR
//                                                 (bench/node_wrk.sh)
//   build/bench/node_bench --chain PATH BLOCKS    write a chain file of BLOCKS blocks
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "chain.h"
#include "fixture.h"
#include "net.h"
#include "node.h"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

// Times one request per iteration and reports the median and the 99th
// percentile besides the mean.
void time_requests(benchmark::State& state, const std::string& peer, const std::string& path) {
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = http_request(peer, "GET", path, "application/json", ByteView{}, 15);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!r) state.SkipWithError("no reply");
        benchmark::DoNotOptimize(r);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
}

void BM_StatusIdleNode(benchmark::State& state) {
    const std::string dir = scratch_dir() + "/status";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(chain_fixture(100), dir + "/zol.chain", std::filesystem::copy_options::overwrite_existing);
    auto node = idle_node(dir + "/zol.chain");
    time_requests(state, "127.0.0.1:" + std::to_string(node->port()), "/status");
}
BENCHMARK(BM_StatusIdleNode)->Unit(benchmark::kMicrosecond);

// The last full page (32 blocks) of a chain of range(0) + 1 blocks: what a
// wallet that is almost synced asks for.
void BM_BlocksPageNearTip(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const std::string dir = scratch_dir() + "/blocks-" + std::to_string(height);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(chain_fixture(height + 1), dir + "/zol.chain",
                               std::filesystem::copy_options::overwrite_existing);
    auto node = idle_node(dir + "/zol.chain");
    const std::string peer = "127.0.0.1:" + std::to_string(node->port());
    const std::string path = "/blocks?from=" + std::to_string(height - 31) + "&limit=32";
    // The first page builds the index; a wallet's sync pays that once.
    (void)http_request(peer, "GET", path, "application/json", ByteView{}, 15);
    time_requests(state, peer, path);
}
BENCHMARK(BM_BlocksPageNearTip)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same page read the plain way, without the index, for comparison.
void BM_BlocksPagePlainReading(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    const std::string path = chain_fixture(height + 1);
    for (auto _ : state) {
        auto page = read_blocks_json(path, static_cast<uint64_t>(height - 31), 32);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_BlocksPagePlainReading)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Start-up on a 10,000-block chain: opening it (which loads every block),
// starting the listener, preparing the state, and the first answer.
void BM_NodeStartUp10000Blocks(benchmark::State& state) {
    const std::string dir = scratch_dir() + "/startup";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(chain_fixture(10001), dir + "/zol.chain", std::filesystem::copy_options::overwrite_existing);
    for (auto _ : state) {
        auto node = idle_node(dir + "/zol.chain");
        auto r = http_request("127.0.0.1:" + std::to_string(node->port()), "GET", "/status", "application/json",
                              ByteView{}, 5);
        if (!r) state.SkipWithError("no reply");
        state.PauseTiming();
        node.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NodeStartUp10000Blocks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zol

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--chain") == 0) {
        std::filesystem::copy_file(zol::chain_fixture(std::atoi(argv[3])), argv[2],
                                   std::filesystem::copy_options::overwrite_existing);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--serve") == 0) {
        // The files go to the caller's directory: this mode ends by being
        // killed, and the caller removes them.
        const std::string dir = argv[4];
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(zol::chain_fixture(std::atoi(argv[3])), dir + "/zol.chain");
        std::error_code ec;
        std::filesystem::remove_all(zol::scratch_dir(), ec);
        auto node = zol::idle_node(dir + "/zol.chain", static_cast<uint16_t>(std::atoi(argv[2])));
        std::printf("serving on 127.0.0.1:%u\n", node->port());
        std::fflush(stdout);
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
