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
#include "mempool.h"
#include "notes.h"
#include "sealing.h"

namespace zol {
namespace {

// Fixture files live in one temp directory, removed when the program ends.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        crypto_init();
        path = std::filesystem::temp_directory_path().string() + "/zol-chain-bench-XXXXXX";
        if (!::mkdtemp(path.data())) fatal("mkdtemp");
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& scratch_dir() {
    static ScratchDir dir;
    return dir.path;
}

// About the size of a real output: the sealed plaintext carries the
// amount, a 128-digit key, the sender's address and a short memo.
TxOutput sized_output(const PublicKey& auth_pk) {
    TxOutput out;
    out.stealth_tag = random_array<16>();
    out.eph_pub = random_array<32>();
    out.auth_pk = auth_pk;
    out.ciphertext = random_bytes(24 + 260 + 16);
    return out;
}

// A chain file of `blocks` blocks, the genesis block and then one transfer
// with one input and two outputs per block, written directly: loading
// checks structure and checksums, not signatures or proofs of work.
std::string chain_fixture(int blocks) {
    static std::map<int, std::string> made;
    if (auto it = made.find(blocks); it != made.end()) return it->second;
    std::string path = scratch_dir() + "/chain-" + std::to_string(blocks) + ".chain";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(kChainMagic.data(), kChainMagic.size());
    Hash32 prev{};
    for (int h = 0; h < blocks; ++h) {
        Block b;
        if (h == 0) {
            b = genesis_block();
        } else {
            Transaction tx;
            tx.type = TX_TRANSFER;
            tx.timestamp = 1700000000 + h;
            TxInput in;
            in.note_id = random_array<32>();
            in.nullifier = random_array<32>();
            in.signature = random_array<64>();
            tx.inputs.push_back(in);
            tx.outputs.push_back(sized_output(random_array<32>()));
            tx.outputs.push_back(sized_output(random_array<32>()));
            b.txs.push_back(tx);
            b.header.height = static_cast<uint64_t>(h);
            b.header.timestamp = 1700000000 + static_cast<uint64_t>(h);
            b.header.prev = prev;
            b.header.tx_root = tx_root({txid(tx)});
            b.header.difficulty = 3;
            b.hash = block_hash(b.header);
        }
        Bytes body = encode_block(b);
        uint32_t len = static_cast<uint32_t>(body.size());
        char len_bytes[4] = {char(len), char(len >> 8), char(len >> 16), char(len >> 24)};
        file.write(len_bytes, 4);
        file.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
        Hash32 sum = blake2b_256(body);
        file.write(reinterpret_cast<const char*>(sum.data()), 32);
        prev = b.hash;
    }
    made[blocks] = path;
    return path;
}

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
