/*
 * Turns a node's uptime and validations into work rewards, and its mempool into sealed blocks.
 * beat credits up to two seconds per heartbeat into work_seconds (capped at kWorkCap). Once the
 * window has passed, it calls drop, which pays capped work seconds plus the validated count
 * through pay_work as a block holding only a TX_WORK transaction. seal picks valid, sufficiently
 * acknowledged and non-conflicting mempool transactions. build_block searches the nonce and
 * appends the block. Every change to the node state is followed by save_state.
 */
#include "sealing.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "keys.h"
#include "mempool.h"
#include "notes.h"
#include "text.h"

namespace zol {

namespace {

// This message is returned both for an empty mempool and when no entry could be selected.
constexpr const char* kNothingToSeal = "Nothing to seal — mempool empty.";
// Where the nonce sits in the encoded header (u64 little-endian).
constexpr std::size_t kNonceOffset = 80;

// now - since without overflow, for window starts read from a file.
int64_t elapsed(int64_t now, int64_t since) {
    // On overflow, a negative since means now lies far ahead, so the result saturates to the
    // maximum. A positive since means now lies far behind, so the result is 0. For example, now =
    // INT64_MAX and since = -1 gives INT64_MAX.
    int64_t d = 0;
    if (__builtin_sub_overflow(now, since, &d)) return since < 0 ? std::numeric_limits<int64_t>::max() : 0;
    return d;
}

// Work seconds above kWorkCap count only as kWorkCap; the validated count is added in full.
uint64_t pending_amount(const NodeState& s) { return std::min(s.work_seconds, kWorkCap) + s.validated; }

Result<void> save_or_error(const Chain& chain) { return save_state(chain); }

}  // namespace

// One optional '+' is accepted, then one to six digits between 1 and kWorkWindow. "+60" gives 60,
// while "0", "-5", "" and "1234567" give nothing.
std::optional<int64_t> parse_work_window(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string_view s(value);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Six digits already exceed the longest window; more could overflow.
    if (s.empty() || s.size() > 6) return std::nullopt;
    int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kWorkWindow) return std::nullopt;
    return n;
}

// An unset or invalid ZOL_DROP_WINDOW falls back to kWorkWindow.
int64_t work_window_seconds() { return parse_work_window(std::getenv("ZOL_DROP_WINDOW")).value_or(kWorkWindow); }

// An empty address after trimming clears the reward address without parsing. An unparsable one
// returns its error with the state unchanged.
Result<void> set_reward_address(Chain& chain, std::string_view text) {
    std::string address = unicode_lower(trim_ws(text));
    if (!address.empty()) {
        auto parsed = parse_address(address);
        if (!parsed) return parsed.error();
    }
    chain.state.reward_address = address;
    return save_or_error(chain);
}

// The very first beat (window_start 0) only opens the window and earns nothing. Later, a gap of 1
// to 30 seconds since the last beat earns min(gap, 2). The min before adding keeps work_seconds at
// or below kWorkCap without overflow. The credit is saved before the window check, so a failing
// drop does not lose it.
Result<uint64_t> beat(Chain& chain, int64_t now, int64_t window) {
    if (window < 1 || window > kWorkWindow) window = kWorkWindow;
    NodeState& s = chain.state;
    int64_t prev = s.last_beat;
    s.last_beat = now;
    if (s.window_start == 0) {
        s.window_start = now;
        if (auto saved = save_or_error(chain); !saved) return saved.error();
        return uint64_t{0};
    }
    if (prev > 0) {
        int64_t gap = elapsed(now, prev);
        // A gap above 30 seconds means the node was stopped or stalled, and
        // a clock that went backwards earns nothing either.
        if (gap >= 1 && gap <= 30) {
            uint64_t credit = static_cast<uint64_t>(std::min<int64_t>(gap, 2));
            s.work_seconds = std::min(s.work_seconds, kWorkCap - credit) + credit;
        }
    }
    if (auto saved = save_or_error(chain); !saved) return saved.error();
    if (elapsed(now, s.window_start) >= window) return drop(chain, now);
    return uint64_t{0};
}

// When nothing is pending, the window just restarts. Without an address, the counters are kept, so
// the amount waits for a later drop. After a paid block, both counters reset and the window
// restarts at now.
Result<uint64_t> drop(Chain& chain, int64_t now) {
    NodeState& s = chain.state;
    uint64_t amount = pending_amount(s);
    if (amount == 0) {
        s.window_start = now;
        s.work_seconds = 0;
        if (auto saved = save_or_error(chain); !saved) return saved.error();
        return uint64_t{0};
    }
    if (s.reward_address.empty()) return fail("No reward address — drop waiting.");
    auto paid = pay_work(chain, amount, std::min(s.work_seconds, kWorkCap), s.validated, now);
    if (!paid) return paid.error();
    s.work_seconds = 0;
    s.validated = 0;
    s.window_start = now;
    s.last_drop = now;
    if (auto saved = save_or_error(chain); !saved) return saved.error();
    return amount;
}

// The amount must fit in int64_t because make_output takes a signed value. work_seconds is clamped
// to 32 bits. The reward is built as the only transaction of its block, as check_fetched_chain
// demands.
Result<SealedBlock> pay_work(Chain& chain, uint64_t amount, uint64_t seconds, uint32_t validated, int64_t now) {
    const std::string& address = chain.state.reward_address;
    if (address.empty()) return fail("No reward address.");
    if (amount == 0) return fail("Nothing to pay out.");
    auto view_pk = parse_address(address);
    if (!view_pk) return view_pk.error();
    if (amount > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail("Amount too large.");
    auto out = make_output("work", *view_pk, static_cast<int64_t>(amount), "node-work");
    if (!out) return out.error();

    Transaction tx;
    tx.type = TX_WORK;
    tx.timestamp = now;
    tx.data = {'w', 'o', 'r', 'k'};
    tx.outputs.push_back(std::move(*out));
    tx.amount = amount;
    tx.work_seconds = static_cast<uint32_t>(std::min<uint64_t>(seconds, std::numeric_limits<uint32_t>::max()));
    tx.validated = validated;
    return build_block(chain, {tx}, now);
}

// Each entry ends up kept, dropped or selected. Undecodable or invalid entries are dropped. A
// transfer with fewer than confirm_peers() acknowledgements is kept for later, and so is an entry
// whose inputs clash with one already selected. Once kMaxBlockTxs entries are selected, the rest
// stay kept.
Result<SealedBlock> seal(Chain& chain, int64_t now) {
    const std::vector<Bytes>& entries = chain.state.mempool;
    if (entries.empty()) return fail(kNothingToSeal);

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

    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (selected.size() >= kMaxBlockTxs) break;
        auto decoded = decode_tx(entries[i]);
        if (!decoded || !validate_tx(chain, decoded->tx, true)) {
            fate[i] = drop_it;
            any_dropped = true;
            continue;
        }
        Transaction& tx = decoded->tx;
        if (tx.type == TX_TRANSFER && needed > 0) {
            auto acks = chain.state.acks.find(hex_encode(txid(tx)));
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
        fate[i] = select;
        selected.push_back(std::move(tx));
    }

    // keep_selected = true keeps the selected entries in the mempool as well, and is used when the
    // block could not be written.
    auto remaining = [&](bool keep_selected) {
        std::vector<Bytes> rest;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (fate[i] == keep || (keep_selected && fate[i] == select)) rest.push_back(entries[i]);
        }
        return rest;
    };

    // Even without a block, dropped entries are pruned and saved.
    if (selected.empty()) {
        if (any_dropped) {
            chain.state.mempool = remaining(false);
            if (auto saved = save_or_error(chain); !saved) return saved.error();
        }
        return fail(kNothingToSeal);
    }

    // The block is written before the selected transactions leave the
    // mempool: a failed or interrupted seal must not lose them.
    auto sealed = build_block(chain, selected, now);
    // The build error is what gets returned, so a save failure here is ignored.
    if (!sealed) {
        if (any_dropped) {
            chain.state.mempool = remaining(true);
            (void)save_or_error(chain);
        }
        return sealed.error();
    }
    chain.state.mempool = remaining(false);
    // The transfer count is added, saturating at the u32 maximum. For example, 10 already
    // validated plus 3 transfers sealed gives 13.
    uint64_t validated = uint64_t{chain.state.validated} + transfers;
    chain.state.validated = static_cast<uint32_t>(std::min<uint64_t>(validated, std::numeric_limits<uint32_t>::max()));
    if (auto saved = save_or_error(chain); !saved) return saved.error();
    return sealed;
}

// Height 0 gets difficulty 0 and skips the nonce search. Higher blocks try nonces 0 up to
// kNonceLimit, written little-endian at offset 80 of one header encoding. A negative now is stored
// as timestamp 0.
Result<SealedBlock> build_block(Chain& chain, const std::vector<Transaction>& txs, int64_t now) {
    Block block;
    block.txs = txs;
    std::vector<Hash32> ids;
    ids.reserve(txs.size());
    for (const Transaction& tx : txs) ids.push_back(txid(tx));

    BlockHeader& h = block.header;
    h.height = block_count(chain);
    h.timestamp = now < 0 ? 0 : static_cast<uint64_t>(now);
    h.prev = chain.tip;
    h.tx_root = tx_root(ids);
    h.nonce = 0;
    h.difficulty = h.height > 0 ? kBlockDifficulty : 0;

    if (h.difficulty > 0) {
        // Encode once and only rewrite the nonce bytes for each try.
        Bytes header = encode_header(h);
        bool found = false;
        for (uint64_t nonce = 0; nonce < kNonceLimit; ++nonce) {
            for (std::size_t i = 0; i < 8; ++i) header[kNonceOffset + i] = static_cast<uint8_t>(nonce >> (8 * i));
            if (meets_difficulty(blake2b_256(header), h.difficulty)) {
                h.nonce = nonce;
                found = true;
                break;
            }
        }
        if (!found) return fail("Proof-of-work not found.");
    }
    block.hash = block_hash(h);
    // block_hash re-encodes the header with the found nonce. A mismatch would mean offset 80 is no
    // longer where the nonce is encoded.
    if (!meets_difficulty(block.hash, h.difficulty)) fatal("block header layout changed under the nonce search");

    if (auto appended = append_block(chain, block); !appended) return appended.error();
    return SealedBlock{h.height, hex_encode(block.hash)};
}

// pending_drop uses the same formula as drop. rate shows format_amount(1) per second.
StatusSummary status_summary(const Chain& chain) {
    const NodeState& s = chain.state;
    StatusSummary out;
    out.reward_address = s.reward_address;
    out.rate = format_amount(1) + "/s";
    out.work_seconds = s.work_seconds;
    out.pending_drop = pending_amount(s);
    out.last_beat = s.last_beat;
    out.last_drop = s.last_drop;
    out.supply = chain.supply;
    out.validated = s.validated;
    return out;
}

}  // namespace zol
