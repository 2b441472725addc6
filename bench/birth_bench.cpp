// A new wallet against a local node with a long chain: the time from the
// create call to a synced wallet, Argon2id of the file and the first sync
// included (the operations the desktop's and terminal wallet's "save
// passphrase" run), for a wallet born at the node's tip and, for
// comparison, for one that scans the whole chain as every wallet did
// before births were kept.
//
// The node runs in this process (its listener on a free port) and serves a
// chain file of realistic blocks (one transfer with two outputs each)
// written into the temporary directory once per size.
#include <benchmark/benchmark.h>

#include <chrono>

#include "fixture.h"
#include "wallet_ops.h"

using namespace zol;

namespace {

void create_and_sync(benchmark::State& state, bool born) {
    crypto_init();
    const int blocks = static_cast<int>(state.range(0));
    auto node = idle_node(chain_fixture(blocks));
    const std::vector<std::string> peers = {"127.0.0.1:" + std::to_string(node->port())};
    const NodeCalls calls = network_calls();
    const std::string path = scratch_dir() + "/birth-bench.wallet";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::optional<WalletBirth> birth = born ? birth_now(peers, calls) : std::nullopt;
        auto made = create_wallet(path, generate_phrase(), SecretString("bench passphrase"), birth);
        if (!made) {
            state.SkipWithError(made.error_text().c_str());
            return;
        }
        auto synced = sync_and_store(*made, peers, true, calls);
        if (!synced || !synced->stored) {
            state.SkipWithError("sync failed");
            return;
        }
        if (synced_height(made->document) != blocks - 1) state.SkipWithError("did not reach the tip");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_NewWalletReadyAtTheTip(benchmark::State& state) { create_and_sync(state, true); }
void BM_NewWalletScanningTheWholeChain(benchmark::State& state) { create_and_sync(state, false); }

}  // namespace

BENCHMARK(BM_NewWalletReadyAtTheTip)->Arg(10000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewWalletScanningTheWholeChain)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
