// The node's chain file and the ledger state derived from it.
//
// File: magic "ZOL" 0x01, then block records back to back in height order,
// the genesis block first. Record: length L (u32 little-endian), the L
// bytes of encode_block, BLAKE2b-256 of those L bytes. No index, no
// trailer; the file is only ever appended to.
//
// A Chain is owned by the node loop, the only writer of the file and of the
// node state. Readers on other threads use read_blocks_json, which opens
// the file by path. A block counts as sealed once append_block returns:
// its record is then flushed to disk.
#pragma once

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codec.h"
#include "fileio.h"
#include "state.h"

namespace zol {

inline constexpr std::string_view kChainMagic{"ZOL\x01", 4};

struct Chain {
    std::string path;
    UniqueFd file;                  // read and write
    std::vector<uint64_t> offsets;  // file offset of the record of each height
    Hash32 tip{};                   // hash of the last block
    std::unordered_map<Hash32, PublicKey, Hash32Hasher> unspent;  // note id -> auth_pk
    std::unordered_set<Hash32, Hash32Hasher> spent;               // nullifiers
    uint64_t supply = 0;            // sum of all work-reward amounts
    NodeState state;
    std::string state_path;

    // Not persisted; kept by mempool.h.
    struct MempoolIndex {
        std::unordered_set<std::string> ids;  // lower-case hex txids of the entries that decode
        std::size_t bytes = 0;                // sum of the entries' lengths
        std::size_t entries = SIZE_MAX;       // mempool size when built; SIZE_MAX: build again
    } pool_index;
    std::deque<std::string> early_acks;       // acknowledged txids not in the mempool, oldest first

    // With batch_saves set, save_state only marks the state unsaved and the
    // node loop writes it once per cycle with flush_state.
    bool batch_saves = false;
    bool unsaved = false;
};

// The three texts of the genesis records, labelled "meaning", "function"
// and "aim". Every node of a network must use these exact bytes: they fix
// the genesis block's hash.
const std::vector<std::string_view>& genesis_texts();

// The genesis block (height 0, no proof of work).
Block genesis_block();

// Opens or creates the chain at path, loads its node state and its blocks,
// and appends the genesis block to a chain without blocks. Fails with
// "not a ZOL chain file (magic ZOL\x01)", "Block checksum mismatch — file
// corrupt.", a block decode error or the system's description of a read or
// write error. An incomplete last record (an append cut short by a crash)
// is cut off, with a line on standard error.
Result<Chain> open_chain(const std::string& path);

// Writes the block's record at the end of the file, flushes it to disk, then
// applies the block and refreshes the state's mirrors (without saving the
// state). On failure the file, the ledger and the offsets are as before.
Result<void> append_block(Chain& chain, const Block& block);

// Adds work rewards to the supply, spends the inputs' notes and records
// their nullifiers, and adds every output as an unspent note.
void apply_block(Chain& chain, const std::vector<Transaction>& txs);

// Number of blocks in the chain; the next block's height.
inline uint64_t block_count(const Chain& chain) { return chain.offsets.size(); }

// Copies height, tip and supply into the node state.
void refresh_state_mirrors(Chain& chain);

// Saves the chain's node state to its file, or with batch_saves set marks
// it for the next flush_state.
Result<void> save_state(Chain& chain);

// Writes the state when a batched save is pending; it stays pending when
// the write fails, so the next flush tries again.
Result<void> flush_state(Chain& chain);

// Size of the chain file in bytes; 0 when it cannot be inspected.
uint64_t file_size(const Chain& chain);

// The most text a block page's blocks take (their compact JSON, with a
// comma each). A wallet reads replies of up to 64 MiB; a page of this size
// leaves it a wide margin, and a block sealed under kMaxBlockBytes (see
// sealing.h) always fits in one page on its own.
inline constexpr std::size_t kPageBudget = 16u << 20;

struct BlockPage {
    std::vector<nlohmann::json> blocks;  // block_json of each block collected
    int64_t last_height = -1;            // -1 when the file holds no block
    std::string last_hash;               // hex; empty when no block
    std::size_t bytes = 0;               // compact JSON text of blocks, a comma each
    bool cut = false;                    // the byte budget ended the page
};

// Adds a block's JSON to the page unless that would take the page's blocks
// over budget bytes of text; the first block is always added. False when
// the block was left out (the page is then complete).
bool add_to_page(BlockPage& page, nlohmann::json block, std::size_t budget);

// Reads the chain file at path on its own handle (never through a symbolic
// link) and collects up to limit blocks of height >= first, fewer when the
// next would take them over budget bytes of JSON text (at least one). A
// record whose checksum does not match, or an incomplete last record still
// being written, ends the reading quietly. Fails with the magic text, a
// decode error, symlink_refused or a read error's text.
Result<BlockPage> read_blocks_json(const std::string& path, uint64_t first, uint64_t limit,
                                   std::size_t budget = kPageBudget);

}  // namespace zol
