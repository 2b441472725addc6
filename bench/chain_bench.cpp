// Costs of the node ledger: loading a chain at start-up (which rebuilds the
// ledger state from every block), reading the block page the listener
// serves, and sealing a full block of transfers with its proof of work and
// both flushes to disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "chain.h"
#include "fixture.h"
#include "mempool.h"
#include "notes.h"
#include "sealing.h"

namespace zol {
namespace {

void BM_OpenChain(benchmark::State& state) {
    std::string path = chain_fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto chain = open_chain(path);
        if (!chain) state.SkipWithError(chain.error_text().c_str());
        benchmark::DoNotOptimize(chain);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenChain)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadBlocksJson(benchmark::State& state) {
    std::string path = chain_fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The default page: 32 blocks from the middle; the whole file is read.
        auto page = read_blocks_json(path, static_cast<uint64_t>(state.range(0) / 2), 32);
        if (!page) state.SkipWithError(page.error_text().c_str());
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_ReadBlocksJson)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

struct SpendKey {
    Hash32 note_id;
    PublicKey pk;
    Secret<64> sk;
};

// One seal of 32 signed transfers (one input, two outputs each): selection
// with signature checks, the proof-of-work search, the flushed append and
// the flushed state save.
void BM_Seal32Transfers(benchmark::State& state) {
    ::setenv("ZOL_CONFIRM_PEERS", "0", 1);
    std::string path = scratch_dir() + "/seal.chain";
    std::filesystem::remove(path);
    std::filesystem::remove(node_state_path(path));
    auto opened = open_chain(path);
    if (!opened) {
        state.SkipWithError(opened.error_text().c_str());
        return;
    }
    Chain& chain = *opened;
    for (auto _ : state) {
        state.PauseTiming();
        // Fund 32 fresh notes, then fill the mempool with their transfers.
        std::vector<SpendKey> keys;
        Transaction funding;
        funding.type = TX_TEXT;
        for (int i = 0; i < 32; ++i) {
            SignKeyPair kp = sign_keypair();
            TxOutput out = sized_output(kp.pk);
            keys.push_back({compute_note_id(out), kp.pk, kp.sk});
            funding.outputs.push_back(out);
        }
        Block fund;
        fund.txs = {funding};
        fund.header.height = block_count(chain);
        fund.header.prev = chain.tip;
        fund.header.tx_root = tx_root({txid(funding)});
        if (!append_block(chain, fund)) state.SkipWithError("funding failed");
        for (const SpendKey& k : keys) {
            Transaction tx;
            tx.type = TX_TRANSFER;
            tx.timestamp = 1700000000;
            tx.inputs.push_back({Signature{}, k.note_id, compute_nullifier(k.note_id, k.pk)});
            tx.outputs.push_back(sized_output(random_array<32>()));
            tx.outputs.push_back(sized_output(random_array<32>()));
            tx.inputs[0].signature = sign_spend(encode_tx_body(tx), k.note_id, k.sk);
            chain.state.mempool.push_back(encode_tx(tx));
        }
        state.ResumeTiming();
        auto sealed = seal(chain);
        if (!sealed || !chain.state.mempool.empty()) state.SkipWithError("seal failed");
    }
}
BENCHMARK(BM_Seal32Transfers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zol
