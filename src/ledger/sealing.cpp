/*
 * Chooses eligible mempool entries for a block, then builds, mines and appends it. seal walks the
 * mempool once, marking each entry keep, drop or select, and passes the selection to build_block;
 * only after that succeeds does it rebuild the mempool from the kept entries, forget the ack lists
 * of sealed and dropped txids, and save. build_block fills the header from the chain's tip and
 * block count, searches a nonce below kNonceLimit and hands the block to append_block.
 */
#include "sealing.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "mempool.h"
#include "validation.h"

namespace zol {

namespace {

constexpr const char* kNothingToSeal = "Nothing to seal — mempool empty.";
// Where the nonce sits in the encoded header (u64 little-endian).
constexpr std::size_t kNonceOffset = 80;

}  // namespace

Result<SealedBlock> seal(Chain& chain, int64_t now) {
    const std::vector<Bytes>& entries = chain.state.mempool;
    if (entries.empty()) return fail(kNothingToSeal);

    // Read once per call, so a change of ZOL_CONFIRM_PEERS takes effect at the next seal.
    const uint64_t needed = confirm_peers();
    enum Fate { keep, drop_it, select };
    std::vector<Fate> fate(entries.size(), keep);
    std::vector<Transaction> selected;
    uint32_t transfers = 0;
    bool any_dropped = false;
    // Validation only sees the ledger of the last block, so two mempool
    // transfers spending one note would both pass; the notes and nullifiers
    // taken by this block keep the second one out.
    std::unordered_set<Hash32, Hash32Hasher> taken_notes, taken_nullifiers;

    // The ids whose acknowledgements leave with their transactions.
    std::vector<std::string> dropped_ids, selected_ids;
    // The running size starts from the header and two more bytes before any transaction is
    // counted.
    std::size_t block_bytes = kHeaderSize + 2;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // This break, like the size check, leaves every later entry marked keep, an invalid one
        // included.
        if (selected.size() >= kMaxBlockTxs) break;
        auto decoded = decode_tx(entries[i]);
        if (!decoded || !validate_tx(chain, decoded->tx, true)) {
            fate[i] = drop_it;
            any_dropped = true;
            // An entry that no longer decodes has no txid, so it adds no id whose acknowledgements
            // would be forgotten.
            if (decoded) dropped_ids.push_back(hex_encode(txid(decoded->tx)));
            continue;
        }
        Transaction& tx = decoded->tx;
        const std::size_t size = encoded_tx_size(tx);
        // Example: at 1,048,000 bytes, a 700-byte transaction ends the walk instead of being
        // skipped, which keeps mempool order.
        if (block_bytes + size > kMaxBlockBytes) break;
        if (tx.type == TX_TRANSFER && needed > 0) {
            auto acks = chain.state.acks.find(hex_encode(txid(tx)));
            // A transfer short of acknowledgements stays in the mempool and takes no notes, so a
            // later transfer spending the same note may still be selected.
            if (acks == chain.state.acks.end() || acks->second.size() < needed) continue;
        }
        bool conflict = std::any_of(tx.inputs.begin(), tx.inputs.end(), [&](const TxInput& in) {
            return taken_notes.count(in.note_id) || taken_nullifiers.count(in.nullifier);
        });
        if (conflict) continue;
        for (const TxInput& in : tx.inputs) {
            taken_notes.insert(in.note_id);
            taken_nullifiers.insert(in.nullifier);
        }
        if (tx.type == TX_TRANSFER) ++transfers;
        block_bytes += size;
        selected_ids.push_back(hex_encode(txid(tx)));
        fate[i] = select;
        selected.push_back(std::move(tx));
    }

    // With keep_selected true, the selection stays in the mempool for a later try.
    auto remaining = [&](bool keep_selected) {
        std::vector<Bytes> rest;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (fate[i] == keep || (keep_selected && fate[i] == select)) rest.push_back(entries[i]);
        }
        return rest;
    };

    auto forget_acks = [&](const std::vector<std::string>& ids) {
        for (const std::string& id : ids) chain.state.acks.erase(id);
    };

    // Invalid entries are still removed and saved when nothing is sealed, so they are not
    // validated again.
    if (selected.empty()) {
        if (any_dropped) {
            forget_acks(dropped_ids);
            chain.state.mempool = remaining(false);
            // The mempool was replaced as a whole, so the index is marked stale for mempool_index
            // to rebuild.
            chain.pool_index.entries = SIZE_MAX;
            if (auto saved = save_state(chain); !saved) return saved.error();
        }
        return fail(kNothingToSeal);
    }

    // The block is written before the selected transactions leave the
    // mempool: a failed or interrupted seal must not lose them.
    auto sealed = build_block(chain, selected, now);
    // On a build failure only the dropped entries leave; the save result is not checked, so the
    // build error is what the caller sees.
    if (!sealed) {
        if (any_dropped) {
            forget_acks(dropped_ids);
            chain.state.mempool = remaining(true);
            chain.pool_index.entries = SIZE_MAX;
            (void)save_state(chain);
        }
        return sealed.error();
    }
    forget_acks(dropped_ids);
    forget_acks(selected_ids);
    chain.state.mempool = remaining(false);
    chain.pool_index.entries = SIZE_MAX;
    // Summed in 64 bits and clamped: 4,294,967,290 plus 10 transfers stores 4,294,967,295.
    uint64_t validated = uint64_t{chain.state.validated} + transfers;
    chain.state.validated = static_cast<uint32_t>(std::min<uint64_t>(validated, std::numeric_limits<uint32_t>::max()));
    // A save failure is returned although the block is already appended.
    if (auto saved = save_state(chain); !saved) return saved.error();
    return sealed;
}

Result<SealedBlock> build_block(Chain& chain, const std::vector<Transaction>& txs, int64_t now) {
    Block block;
    block.txs = txs;
    std::vector<Hash32> ids;
    ids.reserve(txs.size());
    for (const Transaction& tx : txs) ids.push_back(txid(tx));

    BlockHeader& h = block.header;
    h.height = block_count(chain);
    // A negative clock reading becomes timestamp 0.
    h.timestamp = now < 0 ? 0 : static_cast<uint64_t>(now);
    h.prev = chain.tip;
    h.tx_root = tx_root(ids);
    h.nonce = 0;
    // The genesis block at height 0 gets difficulty 0 and skips the nonce search.
    h.difficulty = h.height > 0 ? kBlockDifficulty : 0;

    if (h.difficulty > 0) {
        // Encode once and only rewrite the nonce bytes for each try.
        Bytes header = encode_header(h);
        bool found = false;
        for (uint64_t nonce = 0; nonce < kNonceLimit; ++nonce) {
            // Writes the nonce little-endian into bytes kNonceOffset to kNonceOffset + 7 of the
            // encoded header.
            for (std::size_t i = 0; i < 8; ++i) header[kNonceOffset + i] = static_cast<uint8_t>(nonce >> (8 * i));
            if (meets_difficulty(blake2b_256(header), h.difficulty)) {
                h.nonce = nonce;
                found = true;
                break;
            }
        }
        // After kNonceLimit failed tries nothing is appended and the chain stays as it was.
        if (!found) return fail("Proof-of-work not found.");
    }
    block.hash = block_hash(h);
    // block_hash must agree with the hash of the patched encoding, or the nonce found would not
    // hold for the stored block.
    if (!meets_difficulty(block.hash, h.difficulty)) fatal("block header layout changed under the nonce search");

    if (auto appended = append_block(chain, block); !appended) return appended.error();
    return SealedBlock{h.height, hex_encode(block.hash)};
}

}  // namespace zol
