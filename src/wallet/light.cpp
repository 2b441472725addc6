#include "light.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

#include "birth.h"
#include "clock.h"
#include "json_fields.h"
#include "net.h"
#include "parallel.h"
#include "peer_file.h"
#include "sync_progress.h"
#include "text.h"

namespace zol {

using nlohmann::json;

namespace {

// Sums of amounts that a hostile node or sender could push past the range
// stop at its ends instead of wrapping.
int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
int64_t sat_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}


int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex of exactly out.size() bytes into out; false for anything else.
bool hex_into(std::string_view hex, std::span<uint8_t> out) {
    if (hex.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit(static_cast<unsigned char>(hex[2 * i]));
        const int lo = hex_digit(static_cast<unsigned char>(hex[2 * i + 1]));
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// An output object of a block page or mempool entry; nothing when one of
// its four members does not decode.
std::optional<TxOutput> decode_output(const json& o) {
    if (!o.is_object()) return std::nullopt;
    const json* tag = member(o, "stealth_tag");
    const json* eph = member(o, "eph_pub");
    const json* auth = member(o, "auth_pk");
    const json* ct = member(o, "ciphertext");
    if (!tag || !eph || !auth || !ct || !tag->is_string() || !eph->is_string() || !auth->is_string() ||
        !ct->is_string())
        return std::nullopt;
    TxOutput out;
    if (!hex_into(tag->get_ref<const std::string&>(), out.stealth_tag)) return std::nullopt;
    if (!hex_into(eph->get_ref<const std::string&>(), out.eph_pub)) return std::nullopt;
    if (!hex_into(auth->get_ref<const std::string&>(), out.auth_pk)) return std::nullopt;
    const std::string& ct_hex = ct->get_ref<const std::string&>();
    if (ct_hex.size() % 2 != 0) return std::nullopt;
    out.ciphertext.resize(ct_hex.size() / 2);
    if (!hex_into(ct_hex, out.ciphertext)) return std::nullopt;
    return out;
}

// The first of keys[from..to] that opens the output, with the note.
struct Opened {
    uint64_t index = 0;
    Note note;
};
std::optional<Opened> try_keys(const std::vector<WalletKeys>& keys, uint64_t from, uint64_t to, const TxOutput& out,
                               uint64_t height, std::string_view txid) {
    for (uint64_t k = from; k <= to && k < keys.size(); ++k) {
        if (auto note = open_output(keys[k], out, height, txid)) return Opened{k, std::move(*note)};
    }
    return std::nullopt;
}

/*---- Stored entries ----*/

json note_json(const Note& n) {
    json j{{"amount", n.amount},
           {"auth_pk", n.auth_pk},
           {"auth_sk", ""},
           {"from", n.from},
           {"height", static_cast<int64_t>(n.height)},
           {"memo", n.memo},
           {"note_id", n.note_id},
           {"txid", n.txid}};
    // Moved in, so the only copy of the key's digits is the document's.
    j["auth_sk"].get_ref<std::string&>() = hex_encode(n.auth_sk.span());
    return j;
}

std::optional<Note> note_from_json(const json& e) {
    if (!e.is_object()) return std::nullopt;
    const json* sk = member(e, "auth_sk");
    const json* id = member(e, "note_id");
    const json* pk = member(e, "auth_pk");
    const json* txid = member(e, "txid");
    const auto amount = as_i64(member(e, "amount"));
    const auto height = as_i64(member(e, "height"));
    if (!sk || !sk->is_string() || !id || !id->is_string() || !pk || !pk->is_string() || !txid ||
        !txid->is_string() || !amount || !height)
        return std::nullopt;
    Note n;
    if (!hex_into(sk->get_ref<const std::string&>(), n.auth_sk.span())) return std::nullopt;
    n.note_id = id->get<std::string>();
    n.auth_pk = pk->get<std::string>();
    n.txid = txid->get<std::string>();
    n.amount = *amount;
    // Kept bit for bit, so a stored negative height is written back as it was.
    n.height = static_cast<uint64_t>(*height);
    n.memo = text_or_empty(member(e, "memo"));
    n.from = text_or_empty(member(e, "from"));
    return n;
}

json history_json(const HistoryEntry& h) {
    return json{{"amount", h.amount}, {"dir", h.dir},   {"from", h.from}, {"height", h.height},
                {"memo", h.memo},     {"time", h.time}, {"to", h.to},     {"txid", h.txid}};
}

std::optional<HistoryEntry> history_from_json(const json& e) {
    if (!e.is_object()) return std::nullopt;
    const json* dir = member(e, "dir");
    const json* txid = member(e, "txid");
    const auto amount = as_i64(member(e, "amount"));
    const auto height = as_i64(member(e, "height"));
    if (!dir || !dir->is_string() || !txid || !txid->is_string() || !amount || !height) return std::nullopt;
    HistoryEntry h;
    h.dir = dir->get<std::string>();
    h.txid = txid->get<std::string>();
    h.amount = *amount;
    h.height = *height;
    h.memo = text_or_empty(member(e, "memo"));
    h.from = text_or_empty(member(e, "from"));
    h.to = text_or_empty(member(e, "to"));
    h.time = as_u64(member(e, "time")).value_or(0);
    return h;
}

/*---- One block ----*/

// A block's members as the scan reads them.
struct BlockHead {
    uint64_t height = 0;
    uint64_t time = 0;
    std::string hash;
};
BlockHead block_head(const json& block) {
    return {as_u64(member(block, "height")).value_or(0), as_u64(member(block, "timestamp")).value_or(0),
            text_or_empty(member(block, "hash"))};
}

const json& array_or_empty(const json* v) {
    static const json empty = json::array();
    return v && v->is_array() ? *v : empty;
}

// An output of a page with what the trial decryption found for it.
struct PageOutput {
    std::optional<TxOutput> output;  // nothing: does not decode, skipped
    std::optional<Opened> opened;    // found among the keys tried so far
    uint64_t tried_upto = 0;         // keys 0..tried_upto were tried (when any)
    bool tried = false;
};

// scan_block, given in `found` what the page's trial decryption already
// learnt about each of the block's outputs (in block order), or with null
// to decrypt every output here.
void scan_block_with(SyncState& state, const json& block, ScanKeys& keys, std::vector<PageOutput>* found) {
    const BlockHead head = block_head(block);
    const uint64_t limit = keys.limit(state);
    const std::vector<WalletKeys>& ring = keys.upto(limit);
    const std::string& primary = ring.front().address;

    std::size_t next_output = 0;
    for (const json& tx : array_or_empty(member(block, "txs"))) {
        const std::string id = text_or_empty(member(tx, "id"));

        std::vector<Note> spent;
        for (const json& input : array_or_empty(member(tx, "inputs"))) {
            if (!input.is_string()) continue;
            auto it = state.notes.find(input.get_ref<const std::string&>());
            if (it == state.notes.end()) continue;
            spent.push_back(std::move(it->second));
            state.notes.erase(it);
        }

        std::vector<Note> received;
        for (const json& o : array_or_empty(member(tx, "outputs"))) {
            std::optional<Opened> opened;
            if (found) {
                PageOutput& p = (*found)[next_output++];
                if (!p.output) continue;
                opened = std::move(p.opened);
                // Keys that joined since the page was tried: only they are
                // left, so the first key that opens is still found first.
                if (!opened) {
                    const uint64_t from = p.tried ? p.tried_upto + 1 : 0;
                    opened = try_keys(ring, from, limit, *p.output, head.height, id);
                }
            } else {
                auto out = decode_output(o);
                if (!out) continue;
                opened = try_keys(ring, 0, limit, *out, head.height, id);
            }
            if (!opened) continue;
            state.used.insert(opened->index);
            received.push_back(opened->note);
            state.notes.insert_or_assign(opened->note.note_id, std::move(opened->note));
        }

        if (!spent.empty()) {
            int64_t sent = 0;
            for (const Note& n : spent) sent = sat_add(sent, n.amount);
            for (const Note& n : received) sent = sat_sub(sent, n.amount);
            if (sent >= 1) {
                HistoryEntry h;
                h.dir = "out";
                auto send = keys.sends().find(id);
                for (const Note& n : received) {
                    if (!n.memo.empty()) {
                        h.memo = n.memo;
                        break;
                    }
                }
                if (h.memo.empty() && send != keys.sends().end()) h.memo = send->second.memo;
                if (send != keys.sends().end()) h.to = send->second.to;
                h.from = primary;
                h.txid = id;
                h.amount = sent;
                h.height = static_cast<int64_t>(head.height);
                h.time = head.time;
                state.history.push_back(std::move(h));
            }
        } else {
            for (const Note& n : received) {
                HistoryEntry h;
                h.dir = "in";
                h.memo = n.memo;
                h.from = n.from;
                h.to = primary;
                h.txid = id;
                h.amount = n.amount;
                h.height = static_cast<int64_t>(head.height);
                h.time = head.time;
                state.history.push_back(std::move(h));
            }
        }
    }
    state.height = static_cast<int64_t>(head.height);
    state.tip = head.hash;
}

/*---- Sync steps ----*/

// fetch_blocks on a thread of its own; an invalid future when no thread
// can be started (the caller then fetches itself).
// The outputs of a page's transfers, counted without decoding them.
uint64_t page_outputs(const json& blocks) {
    uint64_t n = 0;
    for (const json& block : blocks)
        for (const json& tx : array_or_empty(member(block, "txs"))) n += array_or_empty(member(tx, "outputs")).size();
    return n;
}

std::future<Result<json>> fetch_ahead(const std::string& peer, uint64_t from) {
    try {
        return std::async(std::launch::async, [peer, from] { return fetch_blocks(peer, from); });
    } catch (const std::system_error&) {
        return {};
    }
}

uint64_t document_next_index(const json& document) {
    const auto n = as_u64(member(document, "next_index"));
    return n.value_or(0);
}

// Appends an address entry for every used index without one and raises
// "next_index" past the highest; true when the document changed.
bool register_used(json& document, const std::set<uint64_t>& used, ScanKeys& keys) {
    if (used.empty()) return false;
    json& addresses = document["addresses"];
    if (!addresses.is_array()) addresses = json::array();
    std::set<uint64_t> present;
    for (const json& e : addresses) {
        if (auto i = as_u64(member(e, "index"))) present.insert(*i);
    }
    bool changed = false;
    const std::vector<WalletKeys>& ring = keys.upto(*used.rbegin());
    for (uint64_t i : used) {
        if (present.count(i)) continue;
        addresses.push_back(json{{"address", ring[i].address},
                                 {"created", now_seconds()},
                                 {"index", i},
                                 {"label", i == 0 ? std::string("primary") : "recv-" + std::to_string(i)}});
        changed = true;
    }
    const uint64_t wanted = *used.rbegin() + 1;
    const json* next = member(document, "next_index");
    const auto current = as_u64(next);
    if (!current || *current < wanted) {
        document["next_index"] = wanted;
        changed = true;
    }
    return changed;
}

// Writes the state into the document's "sync" object; true when that
// changed anything.
bool store_sync_state(json& document, const SyncState& state) {
    json notes = json::array();
    for (const auto& [id, n] : state.notes) notes.push_back(note_json(n));
    json history = json::array();
    for (const HistoryEntry& h : state.history) history.push_back(history_json(h));

    json& sync = document["sync"];
    if (!sync.is_object()) sync = json::object();
    bool changed = false;
    auto put = [&](const char* key, json value) {
        auto it = sync.find(key);
        if (it != sync.end() && *it == value) {
            wipe_json(value);
            return;
        }
        if (it != sync.end()) wipe_json(*it);
        sync[key] = std::move(value);
        changed = true;
    };
    put("height", state.height);
    put("tip", state.tip);
    put("notes", std::move(notes));
    put("history", std::move(history));
    return changed;
}

// The pending entries of the node's mempool transfers that spend our notes,
// in mempool order, and the ids of the notes they spend.
std::vector<HistoryEntry> pending_entries(const NodeStatus& node, const SyncState& state,
                                          const std::function<ScanKeys&()>& keys_fn, std::set<std::string>& reserved) {
    std::vector<HistoryEntry> out;
    for (const json& entry : node.mempool) {
        const auto type = as_u64(member(entry, "type"));
        if (!type || *type != TX_TRANSFER) continue;
        int64_t spent = 0;
        for (const json& input : array_or_empty(member(entry, "inputs"))) {
            if (!input.is_string()) continue;
            auto it = state.notes.find(input.get_ref<const std::string&>());
            if (it == state.notes.end()) continue;
            spent = sat_add(spent, it->second.amount);
            reserved.insert(it->first);
        }
        if (spent == 0) continue;

        ScanKeys& keys = keys_fn();
        const std::vector<WalletKeys>& ring = keys.upto(keys.limit(state));
        const std::string id = text_or_empty(member(entry, "id"));
        int64_t change = 0;
        std::string memo;
        for (const json& o : array_or_empty(member(entry, "outputs"))) {
            auto out_rec = decode_output(o);
            if (!out_rec) continue;
            auto opened = try_keys(ring, 0, ring.size() - 1, *out_rec, 0, id);
            if (!opened) continue;
            change = sat_add(change, opened->note.amount);
            if (memo.empty()) memo = opened->note.memo;
        }

        HistoryEntry h;
        h.dir = "pending";
        h.memo = std::move(memo);
        h.txid = id;
        h.from = ring.front().address;
        const int64_t amount = sat_sub(spent, change);
        h.amount = amount > 0 ? amount : 0;
        h.acks = as_u64(member(entry, "acks")).value_or(0);
        h.need = as_u64(member(entry, "need")).value_or(node.confirm_peers);
        if (auto send = keys.sends().find(id); send != keys.sends().end()) {
            if (h.memo.empty()) h.memo = send->second.memo;
            h.to = send->second.to;
        }
        out.push_back(std::move(h));
    }
    return out;
}

SyncView make_view(const SyncState& state, std::vector<HistoryEntry> pending, const std::set<std::string>& reserved) {
    SyncView view;
    for (const auto& [id, n] : state.notes) {
        if (reserved.count(id)) {
            view.reserved = sat_add(view.reserved, n.amount);
        } else {
            view.balance = sat_add(view.balance, n.amount);
            view.spendable.push_back(n);
        }
    }
    std::vector<HistoryEntry> stored = state.history;
    std::stable_sort(stored.begin(), stored.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.height > b.height; });
    view.history = std::move(pending);
    view.history.insert(view.history.end(), std::make_move_iterator(stored.begin()),
                        std::make_move_iterator(stored.end()));
    return view;
}

}  // namespace

/*---- Sync ----*/

void reset_sync(json& document) {
    if (!document.is_object()) return;
    json& sync = document["sync"];
    if (sync.is_object()) {
        for (const char* key : {"notes", "history"}) {
            if (auto it = sync.find(key); it != sync.end()) wipe_json(*it);
        }
    }
    sync = json{{"height", -1}, {"history", json::array()}, {"notes", json::array()}, {"tip", ""}};
}

int64_t synced_height(const json& document) {
    const json* sync = member(document, "sync");
    return sync ? as_i64(member(*sync, "height")).value_or(-1) : -1;
}

SyncState load_sync_state(const json& document) {
    SyncState s;
    const json* sync = member(document, "sync");
    if (!sync) return s;
    s.height = as_i64(member(*sync, "height")).value_or(-1);
    s.tip = text_or_empty(member(*sync, "tip"));
    for (const json& e : array_or_empty(member(*sync, "notes"))) {
        if (auto n = note_from_json(e)) {
            std::string id = n->note_id;
            s.notes.insert_or_assign(std::move(id), std::move(*n));
        }
    }
    for (const json& e : array_or_empty(member(*sync, "history"))) {
        if (auto h = history_from_json(e)) s.history.push_back(std::move(*h));
    }
    return s;
}

ScanKeys::ScanKeys(const MasterSeed& master, uint64_t next_index, std::map<std::string, SendRecord> sends)
    : master_(master), next_index_(next_index), sends_(std::move(sends)) {}

uint64_t ScanKeys::limit(const SyncState& state) const {
    uint64_t highest = state.used.empty() ? 0 : *state.used.rbegin();
    if (next_index_ > 0) highest = std::max(highest, next_index_ - 1);
    return std::min(highest, kMaxScanIndex) + kKeyLookahead;
}

const std::vector<WalletKeys>& ScanKeys::upto(uint64_t limit) {
    while (keys_.size() <= limit) keys_.push_back(derive_keys(master_, keys_.size()));
    return keys_;
}

void scan_block(SyncState& state, const json& block, ScanKeys& keys) { scan_block_with(state, block, keys, nullptr); }

void scan_page(SyncState& state, const json& blocks, ScanKeys& keys, unsigned threads) {
    if (!blocks.is_array()) return;
    // Every output of the page, decoded, with the keys the page's first
    // block would try. Later blocks may try more keys (a note arrived near
    // the end of the range); scan_block_with tries only those extra keys.
    struct Item {
        std::size_t block;
        std::string txid;
        uint64_t height;
    };
    std::vector<std::vector<PageOutput>> per_block(blocks.size());
    std::vector<std::pair<PageOutput*, Item>> work;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const json& block = blocks[b];
        const uint64_t height = block_head(block).height;
        std::size_t count = 0;
        for (const json& tx : array_or_empty(member(block, "txs")))
            count += array_or_empty(member(tx, "outputs")).size();
        per_block[b].resize(count);
        std::size_t k = 0;
        for (const json& tx : array_or_empty(member(block, "txs"))) {
            const std::string id = text_or_empty(member(tx, "id"));
            for (const json& o : array_or_empty(member(tx, "outputs"))) {
                PageOutput& p = per_block[b][k++];
                p.output = decode_output(o);
                if (p.output) work.push_back({&p, Item{b, id, height}});
            }
        }
    }
    const uint64_t limit = keys.limit(state);
    const std::vector<WalletKeys>& ring = keys.upto(limit);
    parallel_for(work.size(), worker_count(threads), [&](std::size_t i) {
        PageOutput& p = *work[i].first;
        try {
            p.opened = try_keys(ring, 0, limit, *p.output, work[i].second.height, work[i].second.txid);
            p.tried = true;
            p.tried_upto = limit;
        } catch (...) {
            // Left untried: the block's own scan tries it again from key 0
            // on the calling thread, where a failure can be reported.
            p.opened.reset();
            p.tried = false;
        }
    });
    for (std::size_t b = 0; b < blocks.size(); ++b) scan_block_with(state, blocks[b], keys, &per_block[b]);
}

Result<SyncOutcome> sync_document(const std::vector<std::string>& peers, json& document, const MasterSeed* master) {
    const json* mnemonic = member(document, "mnemonic");
    if (!mnemonic || !mnemonic->is_string()) return fail("Wallet has no seed.");
    auto chosen = choose_node(peers);
    if (!chosen) return chosen.error();
    return sync_with_node(*chosen, document, master);
}

Result<SyncOutcome> sync_with_node(const NodeStatus& node, json& document, const MasterSeed* master) {
    const json* mnemonic = member(document, "mnemonic");
    if (!mnemonic || !mnemonic->is_string()) return fail("Wallet has no seed.");

    SyncState state = load_sync_state(document);

    // The master seed costs a memory-hard derivation: it is derived at most
    // once per sync, and only when keys are needed.
    std::optional<MasterSeed> own_master;
    std::optional<ScanKeys> scan_keys;
    auto keys = [&]() -> ScanKeys& {
        if (!scan_keys) {
            if (!master) master = &own_master.emplace(master_seed(mnemonic->get_ref<const std::string&>()));
            scan_keys.emplace(*master, document_next_index(document), read_sends(document));
        }
        return *scan_keys;
    };

    if (state.height >= 0) {
        auto page = fetch_blocks(node.peer, static_cast<uint64_t>(state.height));
        if (!page) return page.error();
        bool disagrees = state.height < node.height;
        for (const json& b : array_or_empty(member(*page, "blocks"))) {
            const auto h = as_i64(member(b, "height"));
            if (h && *h == state.height) {
                disagrees = text_or_empty(member(b, "hash")) != state.tip;
                break;
            }
        }
        const bool stale = std::any_of(state.history.begin(), state.history.end(),
                                       [](const HistoryEntry& h) { return h.dir == "in" && h.from.empty(); });
        if (disagrees || node.height < state.height || stale) state = SyncState{};
    }

    // Never below where the wallet's life began (its birth, or the start
    // of an import): it cannot own a note there.
    uint64_t from = std::max(state.height >= 0 ? static_cast<uint64_t>(state.height) + 1 : 0, scan_start(document));
    // Readers of the progress see this sync from here until it returns.
    SyncProgressRun progress;
    progress.blocks(static_cast<int64_t>(from) - 1, node.height);
    Result<json> page = fetch_blocks(node.peer, from);
    for (;;) {
        if (!page) return page.error();
        const json* blocks = member(*page, "blocks");
        if (!blocks || !blocks->is_array() || blocks->empty()) break;
        const std::size_t count = blocks->size();
        const int64_t scanned = static_cast<int64_t>(block_head(blocks->back()).height);
        // A node that names a "next" behind the page would have us read
        // the same blocks again (and record their history twice); the page
        // itself always moves us past its last block.
        const auto next = as_u64(member(*page, "next"));
        const uint64_t past_page = std::max(from + count, static_cast<uint64_t>(scanned) + 1);
        from = next && *next > past_page ? *next : past_page;
        const auto page_height = as_i64(member(*page, "height"));
        const int64_t top = page_height ? *page_height : node.height;
        // Scanning sets the synced height to the last block's, so whether
        // another page follows is known before the scan, and the next page
        // is fetched while this one is decrypted.
        const bool last = scanned >= top || count < kPageBlocks;
        std::future<Result<json>> ahead;
        if (!last) ahead = fetch_ahead(node.peer, from);
        // Blocks at or below the synced height were scanned already; only a
        // misbehaving node sends them again.
        const bool all_fresh = std::all_of(blocks->begin(), blocks->end(), [&](const json& b) {
            return static_cast<int64_t>(block_head(b).height) > state.height;
        });
        if (all_fresh) {
            scan_page(state, *blocks, keys());
        } else {
            json fresh = json::array();
            for (const json& b : *blocks)
                if (static_cast<int64_t>(block_head(b).height) > state.height) fresh.push_back(b);
            scan_page(state, fresh, keys());
        }
        progress.page(state.height, page_outputs(*blocks));
        if (last) break;
        page = ahead.valid() ? ahead.get() : fetch_blocks(node.peer, from);
    }

    if (node.height >= 0 && state.height == -1) {
        state.height = node.height;
        state.tip = node.tip;
    }

    bool changed = state.used.empty() ? false : register_used(document, state.used, keys());
    changed = store_sync_state(document, state) || changed;

    std::set<std::string> reserved;
    std::vector<HistoryEntry> pending = pending_entries(node, state, keys, reserved);
    SyncOutcome outcome;
    outcome.view = make_view(state, std::move(pending), reserved);
    outcome.node = node;
    outcome.changed = changed;
    return outcome;
}

Result<SyncView> full_sync(const std::vector<std::string>& peers, json& document) {
    auto r = sync_document(peers, document);
    if (!r) return r.error();
    return std::move(r->view);
}

}  // namespace zol
