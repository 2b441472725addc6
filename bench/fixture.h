// Fixture files shared by the benchmarks: one scratch directory per program
// and chain files of realistic blocks, written directly (loading checks
// structure and checksums, not signatures or proofs of work).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "chain.h"
#include "codec.h"
#include "crypto.h"
#include "node.h"

namespace zol {

struct ScratchDir {
    std::string path;
    ScratchDir() {
        crypto_init();
        path = std::filesystem::temp_directory_path().string() + "/zol-bench-XXXXXX";
        if (!::mkdtemp(path.data())) fatal("mkdtemp");
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Removed when the program ends.
inline const std::string& scratch_dir() {
    static ScratchDir dir;
    return dir.path;
}

// About the size of a real output: the sealed plaintext carries the
// amount, a 128-digit key, the sender's address and a short memo.
inline TxOutput sized_output(const PublicKey& auth_pk = random_array<32>()) {
    TxOutput out;
    out.stealth_tag = random_array<16>();
    out.eph_pub = random_array<32>();
    out.auth_pk = auth_pk;
    out.ciphertext = random_bytes(24 + 260 + 16);
    return out;
}

// One block as the chain file stores it: length, body, checksum.
inline std::string chain_record(const Block& b) {
    const Bytes body = encode_block(b);
    const auto len = static_cast<uint32_t>(body.size());
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(len >> (8 * i)));
    out.append(reinterpret_cast<const char*>(body.data()), body.size());
    const Hash32 sum = blake2b_256(body);
    out.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    return out;
}

// A chain file of `blocks` blocks: the genesis block, then one transfer with
// one input and two outputs per block. Made once per size.
inline std::string chain_fixture(int blocks) {
    static std::map<int, std::string> made;
    if (auto it = made.find(blocks); it != made.end()) return it->second;
    const std::string path = scratch_dir() + "/chain-" + std::to_string(blocks) + ".chain";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(kChainMagic.data(), kChainMagic.size());
    Hash32 prev{};
    for (int h = 0; h < blocks; ++h) {
        Block b = genesis_block();
        if (h > 0) {
            Transaction tx;
            tx.type = TX_TRANSFER;
            tx.timestamp = 1700000000 + static_cast<uint64_t>(h);
            tx.inputs.push_back(TxInput{random_array<64>(), random_array<32>(), random_array<32>()});
            tx.outputs = {sized_output(), sized_output()};
            b = Block{};
            b.txs = {tx};
            b.header.height = static_cast<uint64_t>(h);
            b.header.timestamp = 1700000000 + static_cast<uint64_t>(h);
            b.header.prev = prev;
            b.header.tx_root = tx_root({txid(tx)});
            b.header.difficulty = 3;
            b.hash = block_hash(b.header);
        }
        const std::string record = chain_record(b);
        file.write(record.data(), static_cast<std::streamsize>(record.size()));
        prev = b.hash;
    }
    made[blocks] = path;
    return path;
}

// A started node on 127.0.0.1 (its loop not running: an idle node), whose
// only peer is a port nothing listens on.
inline std::unique_ptr<Node> idle_node(const std::string& chain_path, uint16_t port = 0) {
    auto chain = open_chain(chain_path);
    if (!chain) fatal(chain.error_text().c_str());
    chain->state.peers = {"127.0.0.1:9"};
    NodeOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    o.announce = false;
    o.console = NodeConsole{[](const std::string&) {}, [](const std::string&) {}};
    o.fetch_chain = [](const std::string&) { return std::optional<Bytes>(); };
    auto node = Node::start(std::move(*chain), o);
    if (!node) fatal(node.error_text().c_str());
    return std::move(*node);
}

}  // namespace zol
