/*
 * Keeps the mempool and the acknowledgement lists within their bounds. submit_tx and record_ack
 * read the mempool index through mempool_index, which rebuilds the txid set and byte total only
 * when the mempool's size differs from the size last indexed; submit_tx then updates that index in
 * place. An acknowledgement for a txid not yet in the mempool also enters the early pool, an
 * oldest-first deque whose overflow takes the matching ack lists with it, and submit_tx takes a
 * txid out of that pool when its transaction arrives. tidy_acks derives the pool again after the
 * mempool changed elsewhere.
 */
#include "mempool.h"

#include <algorithm>
#include <cstdlib>

#include "validation.h"

namespace zol {

namespace {

// Accepts exactly 64 hex digits in either case; callers lower them afterwards, so both cases map
// to one key.
bool is_txid_text(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Stricter form used by tidy_acks: keys loaded from the state file must already be lower case,
// because record_ack only stores lowered ones.
bool is_lower_txid(std::string_view s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Printable ASCII from space (0x20) to tilde (0x7E), 1 to kMaxNodeIdLength characters; a
// 65-character id or one holding a tab is refused.
bool is_node_id(std::string_view s) {
    return !s.empty() && s.size() <= kMaxNodeIdLength &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Only A to F need lowering, because callers pass text already checked by is_txid_text.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Removes every copy of id from the early pool; the ack list itself stays in state.acks.
void forget_early(Chain& chain, const std::string& id) {
    auto& early = chain.early_acks;
    early.erase(std::remove(early.begin(), early.end(), id), early.end());
}

// Drops the oldest early txids beyond the pool's size, with their lists.
void trim_early(Chain& chain) {
    while (chain.early_acks.size() > kEarlyAckPool) {
        // The list is erased before the txid leaves the pool, so no list outlives its place in the
        // pool.
        chain.state.acks.erase(chain.early_acks.front());
        chain.early_acks.pop_front();
    }
}

}  // namespace

const Chain::MempoolIndex& mempool_index(Chain& chain) {
    Chain::MempoolIndex& index = chain.pool_index;
    // SIZE_MAX never equals a real size, so seal setting entries to it forces the rebuild below.
    if (index.entries == chain.state.mempool.size()) return index;
    index.ids.clear();
    index.bytes = 0;
    for (const Bytes& entry : chain.state.mempool) {
        index.bytes += entry.size();
        // An entry that fails to decode still counts toward bytes but adds no id.
        if (auto decoded = decode_tx(entry)) index.ids.insert(hex_encode(txid(decoded->tx)));
    }
    index.entries = chain.state.mempool.size();
    return index;
}

Result<std::string> submit_tx(Chain& chain, const Transaction& tx) {
    if (auto valid = validate_tx(chain, tx, false); !valid) return valid.error();
    std::string id = hex_encode(txid(tx));
    // Refreshes the index first, so the duplicate test and the byte sum below see the current
    // mempool.
    const Chain::MempoolIndex& index = mempool_index(chain);
    if (index.ids.count(id)) return fail("Transaction already known.");
    Bytes encoded = encode_tx(tx);
    // Example: with 800 bytes of room left, an 801-byte encoding is refused even when the count is
    // far below kMempoolMaxTxs.
    if (chain.state.mempool.size() >= kMempoolMaxTxs || index.bytes + encoded.size() > kMempoolMaxBytes) {
        return fail("Mempool full.");
    }
    // The index is updated in place and entries set to the new size, so the next mempool_index
    // call does not rebuild it.
    chain.pool_index.bytes += encoded.size();
    chain.pool_index.ids.insert(id);
    chain.state.mempool.push_back(std::move(encoded));
    chain.pool_index.entries = chain.state.mempool.size();
    // Acknowledgements that came first now belong to the transaction.
    forget_early(chain, id);
    if (auto saved = save_state(chain); !saved) return saved.error();
    return id;
}

std::string own_node_id(const NodeState& state) {
    if (!state.node_id.empty()) return state.node_id;
    if (!state.reward_address.empty()) return state.reward_address;
    return "anonymous";
}

Result<uint64_t> record_ack(Chain& chain, std::string_view txid_hex, std::string_view node_id) {
    auto count = [&](const std::string& key) {
        auto it = chain.state.acks.find(key);
        return it == chain.state.acks.end() ? uint64_t{0} : uint64_t{it->second.size()};
    };
    // An empty node id is a read-only query: a malformed txid then yields 0 instead of an error.
    if (node_id.empty()) return is_txid_text(txid_hex) ? count(lower(txid_hex)) : uint64_t{0};
    if (!is_txid_text(txid_hex)) return fail("Invalid transaction id.");
    if (!is_node_id(node_id)) return fail("Invalid node id.");
    const std::string key = lower(txid_hex);
    // Our own id is never stored; the caller only gets the current count.
    if (node_id == own_node_id(chain.state)) return count(key);

    auto found = chain.state.acks.find(key);
    if (found != chain.state.acks.end()) {
        auto& list = found->second;
        // A full list or a repeated acknowledger returns the current size without saving.
        if (list.size() >= kMaxAcksPerTx || std::find(list.begin(), list.end(), node_id) != list.end()) {
            return uint64_t{list.size()};
        }
        list.emplace_back(node_id);
    } else {
        chain.state.acks[key].emplace_back(node_id);
        // An acknowledgement may come just before its transaction: it waits
        // in the early pool, whose oldest txid goes first when it is full.
        if (!mempool_index(chain).ids.count(key)) {
            chain.early_acks.push_back(key);
            trim_early(chain);
        }
    }
    if (auto saved = save_state(chain); !saved) return saved.error();
    return count(key);
}

void tidy_acks(Chain& chain) {
    const Chain::MempoolIndex& index = mempool_index(chain);
    auto& acks = chain.state.acks;
    // The early pool keeps its order; ids it does not know yet (from the
    // file) join it behind the ones it has.
    std::deque<std::string> early;
    // Keeps only early txids that still have a list and are still not in the mempool, in their old
    // order.
    for (const std::string& id : chain.early_acks)
        if (acks.count(id) && !index.ids.count(id)) early.push_back(id);
    for (auto it = acks.begin(); it != acks.end();) {
        // Keys that are not lower case are dropped, not lowered.
        if (!is_lower_txid(it->first)) {
            it = acks.erase(it);
            continue;
        }
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(), [](const std::string& n) { return !is_node_id(n); }),
                   list.end());
        // Keeps the first kMaxAcksPerTx acknowledgers left after invalid ids are removed.
        if (list.size() > kMaxAcksPerTx) list.resize(kMaxAcksPerTx);
        if (list.empty()) {
            it = acks.erase(it);
            continue;
        }
        // Lists of txids outside the mempool that the pool lacks join its back; trim_early drops
        // from the front, so with 300 such txids the 44 oldest lose their lists.
        if (!index.ids.count(it->first) && std::find(early.begin(), early.end(), it->first) == early.end()) {
            early.push_back(it->first);
        }
        ++it;
    }
    chain.early_acks = std::move(early);
    trim_early(chain);
}

uint64_t parse_confirm_peers(const char* value) {
    constexpr uint64_t fallback = 2;
    if (value == nullptr) return fallback;
    std::string_view s(value);
    // A single leading plus is allowed; "+" alone leaves nothing and gives the fallback.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return fallback;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return fallback;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Refuses a digit that would take n past UINT64_MAX: "18446744073709551616" returns 2, not
        // a wrapped value.
        if (n > (UINT64_MAX - digit) / 10) return fallback;
        n = n * 10 + digit;
    }
    // 0 is a valid result; seal then asks no acknowledgements of transfers.
    return n;
}

uint64_t confirm_peers() { return parse_confirm_peers(std::getenv("ZOL_CONFIRM_PEERS")); }

}  // namespace zol
