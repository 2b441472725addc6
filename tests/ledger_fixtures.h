// Small fixtures for the node ledger tests: a scratch directory, notes whose
// spend keys the test holds, signed transfers, and blocks appended without
// a proof-of-work search (loading never checks it).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chain.h"
#include "notes.h"
#include "test_util.h"

namespace zol::test {

// A fresh directory under the system's temp directory, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        std::string base = std::filesystem::temp_directory_path().string() + "/zol-ledger-XXXXXX";
        if (!::mkdtemp(base.data())) fatal("mkdtemp");
        path = base;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An output whose spend key the test keeps. The ciphertext is random bytes:
// the ledger never opens outputs.
struct OwnedNote {
    TxOutput out;
    SignKeyPair keys;
    Hash32 note_id{};
};

inline OwnedNote owned_note() {
    OwnedNote n;
    n.keys = sign_keypair();
    n.out.stealth_tag = random_array<16>();
    n.out.eph_pub = random_array<32>();
    n.out.auth_pk = n.keys.pk;
    n.out.ciphertext = random_bytes(24 + 60 + 16);
    n.note_id = compute_note_id(n.out);
    return n;
}

inline TxOutput random_output() { return owned_note().out; }

inline Transaction text_record(std::string_view text, int64_t timestamp = 1) {
    Transaction tx;
    tx.type = TX_TEXT;
    tx.timestamp = timestamp;
    tx.data.assign(text.begin(), text.end());
    return tx;
}

// A transfer spending the notes with correct nullifiers and signatures.
inline Transaction transfer(const std::vector<const OwnedNote*>& notes, std::size_t n_outputs = 2,
                            int64_t timestamp = 1000) {
    Transaction tx;
    tx.type = TX_TRANSFER;
    tx.timestamp = timestamp;
    for (const OwnedNote* n : notes) {
        TxInput in;
        in.note_id = n->note_id;
        in.nullifier = compute_nullifier(n->note_id, n->keys.pk);
        tx.inputs.push_back(in);
    }
    for (std::size_t i = 0; i < n_outputs; ++i) tx.outputs.push_back(random_output());
    Bytes body = encode_tx_body(tx);
    for (std::size_t i = 0; i < notes.size(); ++i) tx.inputs[i].signature = sign_spend(body, notes[i]->note_id, notes[i]->keys.sk);
    return tx;
}

// The next block of txs with a correct header except for the proof of work.
inline Block next_block(const Chain& chain, std::vector<Transaction> txs, uint64_t timestamp = 1) {
    Block b;
    b.txs = std::move(txs);
    std::vector<Hash32> ids;
    for (const auto& tx : b.txs) ids.push_back(txid(tx));
    b.header.height = block_count(chain);
    b.header.timestamp = timestamp;
    b.header.prev = chain.tip;
    b.header.tx_root = tx_root(ids);
    b.hash = block_hash(b.header);
    return b;
}

inline void append_txs(Chain& chain, std::vector<Transaction> txs) {
    auto r = append_block(chain, next_block(chain, std::move(txs)));
    if (!r) fatal("append_block failed in a fixture");
}

// Appends one block holding a text record with n fresh notes of ours.
inline std::vector<OwnedNote> fund(Chain& chain, std::size_t n) {
    std::vector<OwnedNote> notes;
    Transaction tx = text_record("funding");
    for (std::size_t i = 0; i < n; ++i) {
        notes.push_back(owned_note());
        tx.outputs.push_back(notes.back().out);
    }
    append_txs(chain, {tx});
    return notes;
}

inline Chain open_or_die(const std::string& path) {
    auto c = open_chain(path);
    if (!c) fatal(("open_chain failed in a fixture: " + c.error_text()).c_str());
    return std::move(*c);
}

// Sets an environment variable for the life of the object.
struct ScopedEnv {
    std::string name;
    ScopedEnv(const char* n, const char* value) : name(n) {
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// Runs f with the process's file-size limit lowered to `limit` bytes, so a
// write stops part-way as it would on a full disk, and returns its result.
template <class F>
auto with_file_size_limit(uint64_t limit, F f) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tight = old;
    tight.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &tight);
    auto result = f();
    setrlimit(RLIMIT_FSIZE, &old);
    return result;
}

}  // namespace zol::test
