// The cost of recognising outputs. A wallet offers every output of every
// scanned block to open_output once per receive key, so the foreign-output
// path must cost little more than its one X25519 multiplication per key.
#include <benchmark/benchmark.h>

#include "codec.h"
#include "notes.h"

using namespace zol;

namespace {

const bool g_ready = (crypto_init(), true);

WalletKeys random_keys(uint64_t index) {
    BoxKeyPair kp = box_keypair();
    WalletKeys k;
    k.index = index;
    k.view_pk = kp.pk;
    k.view_sk = kp.sk;
    return k;
}

TxOutput output_for(const PublicKey& pk) {
    auto out = make_output("zol1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", pk, 250000,
                           "Thanks for the help with the garden");
    if (!out) std::abort();
    return *out;
}

void BM_X25519(benchmark::State& state) {
    const BoxKeyPair a = box_keypair(), b = box_keypair();
    for (auto _ : state) benchmark::DoNotOptimize(x25519(a.sk, b.pk));
}
BENCHMARK(BM_X25519);

// An output that belongs to none of the keys: the path almost every output
// of a sync takes. One iteration tests one output against every key.
void BM_OpenForeign(benchmark::State& state) {
    std::vector<WalletKeys> ring;
    for (int64_t i = 0; i < state.range(0); ++i) ring.push_back(random_keys(static_cast<uint64_t>(i)));
    const TxOutput out = output_for(box_keypair().pk);
    for (auto _ : state) {
        for (const WalletKeys& k : ring) benchmark::DoNotOptimize(open_output(k, out, 1, "txid"));
    }
    state.SetItemsProcessed(state.iterations());  // outputs
    // Time per key tested, to set beside one X25519 multiplication.
    state.counters["per_key"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenForeign)->Arg(1)->Arg(21);

void BM_OpenOwn(benchmark::State& state) {
    const WalletKeys keys = random_keys(0);
    const TxOutput out = output_for(keys.view_pk);
    for (auto _ : state) benchmark::DoNotOptimize(open_output(keys, out, 1, "txid"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenOwn);

void BM_MakeOutput(benchmark::State& state) {
    const PublicKey pk = box_keypair().pk;
    for (auto _ : state) benchmark::DoNotOptimize(output_for(pk));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeOutput);

// A block of 100 transfers with two inputs and two outputs each.
Block sample_block() {
    const PublicKey pk = box_keypair().pk;
    const TxOutput out = output_for(pk);
    Block b;
    for (int t = 0; t < 100; ++t) {
        Transaction tx;
        tx.type = TX_TRANSFER;
        tx.timestamp = 1700000000 + t;
        for (int i = 0; i < 2; ++i) {
            TxInput in;
            in.note_id = random_array<32>();
            in.nullifier = random_array<32>();
            in.signature = random_array<64>();
            tx.inputs.push_back(in);
            tx.outputs.push_back(out);
        }
        b.txs.push_back(std::move(tx));
    }
    return b;
}

void BM_EncodeBlock(benchmark::State& state) {
    const Block b = sample_block();
    std::size_t bytes = 0;
    for (auto _ : state) {
        Bytes enc = encode_block(b);
        bytes = enc.size();
        benchmark::DoNotOptimize(enc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeBlock);

void BM_DecodeBlock(benchmark::State& state) {
    const Bytes enc = encode_block(sample_block());
    for (auto _ : state) benchmark::DoNotOptimize(decode_block(enc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * enc.size()));
}
BENCHMARK(BM_DecodeBlock);

}  // namespace
