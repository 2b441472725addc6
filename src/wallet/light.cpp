#include "light.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <span>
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


// "10 minutes", "1 minute", "90 seconds".
std::string budget_text(std::chrono::seconds budget) {
    const auto s = budget.count();
    if (s % 60 == 0) return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Whether the 64-byte Ed25519 secret key (seed, then public key) is the
// secret half of pk: its seed derives pk and the public half it carries is
// pk (signing hashes that half, so a wrong one makes every signature fail).
bool auth_key_matches(const Secret<64>& sk, const PublicKey& pk) {
    const SignKeyPair derived = sign_seed_keypair(std::span<const uint8_t, 32>(sk.data(), 32));
    return derived.pk == pk && std::equal(pk.begin(), pk.end(), sk.data() + 32);
}

// The memo cut to the first kMaxNoteMemoChars characters.
void cut_memo(std::string& memo) {
    std::string_view rest = memo;
    std::size_t count = 0, bytes = 0;
    while (!rest.empty() && count < kMaxNoteMemoChars) {
        const auto c = utf8_next(rest);
        const std::size_t len = c ? c->len : 1;
        rest.remove_prefix(len);
        bytes += len;
        ++count;
    }
    memo.resize(bytes);
}

// Whether an opened note is one the wallet can spend; its memo is cut to
// length on the way.
bool keep_own_note(Note& note, const PublicKey& auth_pk) {
    // Every wallet and every node names the sender ("work" for rewards); an
    // "in" entry without one would also make every later sync start over
    // (it marks a cache from an older wallet).
    if (note.amount <= 0 || note.from.empty() || note.from.size() > kMaxNoteSenderBytes ||
        !auth_key_matches(note.auth_sk, auth_pk))
        return false;
    cut_memo(note.memo);
    return true;
}

}  // namespace

std::optional<Note> open_own_note(const WalletKeys& keys, const TxOutput& out, uint64_t height, std::string_view txid) {
    auto note = open_output(keys, out, height, txid);
    if (!note || !keep_own_note(*note, out.auth_pk)) return std::nullopt;
    return note;
}

namespace {

// The first of keys[from..to] that opens the output as a note the wallet
// can spend, with the note. Only one key can match an output's tag, so an
// output that opens but is not spendable ends the search.
struct Opened {
    uint64_t index = 0;
    Note note;
};
std::optional<Opened> try_keys(const std::vector<WalletKeys>& keys, uint64_t from, uint64_t to, const TxOutput& out,
                               uint64_t height, std::string_view txid) {
    for (uint64_t k = from; k <= to && k < keys.size(); ++k) {
        if (auto note = open_output(keys[k], out, height, txid)) {
            if (!keep_own_note(*note, out.auth_pk)) return std::nullopt;
            return Opened{k, std::move(*note)};
        }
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
    if (!hex_decode_into(sk->get_ref<const std::string&>(), n.auth_sk.span())) return std::nullopt;
    // A note the wallet could not spend (stored by an older wallet that
    // took any output it could open) is dropped like one that does not
    // read back.
    PublicKey auth_pk;
    if (*amount <= 0 || !hex_decode_into(pk->get_ref<const std::string&>(), auth_pk) || !auth_key_matches(n.auth_sk, auth_pk))
        return std::nullopt;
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

const json& array_or_empty(const json* v) {
    static const json empty = json::array();
    return v && v->is_array() ? *v : empty;
}

// An output of a page with what the trial decryption found for it.
struct PageOutput {
    std::optional<Opened> opened;  // found among the keys tried so far
    uint64_t tried_upto = 0;       // keys 0..tried_upto were tried (when any)
    bool tried = false;
};

// scan_block, given in `found` what the page's trial decryption already
// learnt about each of the block's outputs (in block order), or with null
// to decrypt every output here.
void scan_block_with(SyncState& state, const PageBlock& block, ScanKeys& keys, std::vector<PageOutput>* found) {
    const uint64_t limit = keys.limit(state);
    const std::vector<WalletKeys>& ring = keys.upto(limit);
    const std::string& primary = ring.front().address;

    std::size_t next_output = 0;
    for (const PageTx& tx : block.txs) {
        const std::string& id = tx.id;

        std::vector<Note> spent;
        for (const Hash32& input : tx.inputs) {
            if (state.notes.empty()) break;
            auto it = state.notes.find(hex_encode(input));
            if (it == state.notes.end()) continue;
            spent.push_back(std::move(it->second));
            state.notes.erase(it);
        }

        std::vector<Note> received;
        for (const TxOutput& out : tx.outputs) {
            std::optional<Opened> opened;
            if (found) {
                PageOutput& p = (*found)[next_output++];
                opened = std::move(p.opened);
                // Keys that joined since the page was tried: only they are
                // left, so the first key that opens is still found first.
                if (!opened) {
                    const uint64_t from = p.tried ? p.tried_upto + 1 : 0;
                    opened = try_keys(ring, from, limit, out, block.height, id);
                }
            } else {
                opened = try_keys(ring, 0, limit, out, block.height, id);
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
                h.height = static_cast<int64_t>(block.height);
                h.time = block.timestamp;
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
                h.height = static_cast<int64_t>(block.height);
                h.time = block.timestamp;
                state.history.push_back(std::move(h));
            }
        }
    }
    state.height = static_cast<int64_t>(block.height);
    state.tip = block.hash;
}

/*---- Sync steps ----*/

// The outputs of the blocks' transfers.
uint64_t page_outputs(std::span<const PageBlock> blocks) {
    uint64_t n = 0;
    for (const PageBlock& block : blocks)
        for (const PageTx& tx : block.txs) n += tx.outputs.size();
    return n;
}

struct Fetched {
    Result<BlocksReply> page;
    PageFailure why = PageFailure::none;
};
Fetched fetch_page(const std::string& peer, uint64_t from, std::chrono::milliseconds total) {
    Fetched f{fail(""), PageFailure::none};
    f.page = fetch_blocks(peer, from, &f.why, total);
    return f;
}
// fetch_blocks on a thread of its own; an invalid future when no thread
// can be started (the caller then fetches itself).
std::future<Fetched> fetch_ahead(const std::string& peer, uint64_t from, std::chrono::milliseconds total) {
    try {
        return std::async(std::launch::async, [peer, from, total] { return fetch_page(peer, from, total); });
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
    for (const MempoolEntry& entry : node.mempool) {
        int64_t spent = 0;
        for (const Hash32& input : entry.tx.inputs) {
            if (state.notes.empty()) break;
            auto it = state.notes.find(hex_encode(input));
            if (it == state.notes.end()) continue;
            spent = sat_add(spent, it->second.amount);
            reserved.insert(it->first);
        }
        if (spent == 0) continue;

        ScanKeys& keys = keys_fn();
        const std::vector<WalletKeys>& ring = keys.upto(keys.limit(state));
        const std::string& id = entry.tx.id;
        int64_t change = 0;
        std::string memo;
        for (const TxOutput& out : entry.tx.outputs) {
            auto opened = try_keys(ring, 0, ring.size() - 1, out, 0, id);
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
        h.acks = entry.acks.value_or(0);
        h.need = entry.need.value_or(node.confirm_peers);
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

void scan_block(SyncState& state, const PageBlock& block, ScanKeys& keys) {
    scan_block_with(state, block, keys, nullptr);
}

void scan_page(SyncState& state, std::span<const PageBlock> blocks, ScanKeys& keys, unsigned threads) {
    // Every output of the page with the keys the page's first block would
    // try. Later blocks may try more keys (a note arrived near the end of
    // the range); scan_block_with tries only those extra keys.
    struct Item {
        PageOutput* slot;
        const TxOutput* output;
        const std::string* txid;
        uint64_t height;
    };
    std::vector<std::vector<PageOutput>> per_block(blocks.size());
    std::vector<Item> work;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        std::size_t count = 0;
        for (const PageTx& tx : blocks[b].txs) count += tx.outputs.size();
        per_block[b].resize(count);
        std::size_t k = 0;
        for (const PageTx& tx : blocks[b].txs) {
            for (const TxOutput& o : tx.outputs) work.push_back({&per_block[b][k++], &o, &tx.id, blocks[b].height});
        }
    }
    const uint64_t limit = keys.limit(state);
    const std::vector<WalletKeys>& ring = keys.upto(limit);
    // Each output's keys are tried in slices of a few keys, each slice a
    // job of its own: with jobs this short the threads finish a page
    // together instead of one waiting for the other's last output.
    constexpr uint64_t kSlice = 3;
    const uint64_t slices = limit / kSlice + 1;
    struct SliceResult {
        std::optional<Opened> opened;
        bool failed = false;
    };
    std::vector<SliceResult> results(work.size() * slices);
    parallel_for(results.size(), worker_count(threads), [&](std::size_t j) {
        const Item& item = work[j / slices];
        const uint64_t first = (j % slices) * kSlice;
        try {
            results[j].opened =
                try_keys(ring, first, std::min(limit, first + kSlice - 1), *item.output, item.height, *item.txid);
        } catch (...) {
            results[j].failed = true;
        }
    });
    for (std::size_t i = 0; i < work.size(); ++i) {
        PageOutput& p = *work[i].slot;
        p.tried = true;
        p.tried_upto = limit;
        for (uint64_t c = 0; c < slices; ++c) {
            SliceResult& r = results[i * slices + c];
            if (r.failed) {
                // Left untried: the block's own scan tries it again from
                // key 0 on the calling thread, where a failure can be
                // reported.
                p.opened.reset();
                p.tried = false;
                break;
            }
            // The first key that opens the output counts, as when the keys
            // are tried in order.
            if (r.opened && !p.opened) p.opened = std::move(r.opened);
        }
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) scan_block_with(state, blocks[b], keys, &per_block[b]);
}

std::chrono::seconds sync_budget() {
    if (const char* env = std::getenv("ZOL_SYNC_BUDGET")) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(env, &end, 10);
        if (end && end != env && *end == '\0' && v > 0 && v <= 7 * 24 * 3600) return std::chrono::seconds(v);
    }
    return kSyncBudget;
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

    // Every page request gets what is left of the budget at most, so the
    // sync as a whole ends within it whatever the node does.
    using Clock = std::chrono::steady_clock;
    const std::chrono::seconds budget = sync_budget();
    const Clock::time_point deadline = Clock::now() + budget;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    auto over_budget = [&] {
        return fail("Sync with node " + node.peer + " took longer than " + budget_text(budget) +
                    " and was stopped; nothing was stored.");
    };
    // A failed page request, named after the node when the node is to blame.
    auto page_error = [&](const Fetched& f) -> Error {
        if (f.why == PageFailure::timed_out) {
            if (left().count() == 0) return over_budget();
            return fail("Node " + node.peer + " was too slow to send its blocks.");
        }
        if (f.why == PageFailure::too_large) return fail("Node " + node.peer + " sent a block page over 64 MiB.");
        return f.page.error();
    };

    if (state.height >= 0) {
        Fetched check = fetch_page(node.peer, static_cast<uint64_t>(state.height), left());
        if (!check.page) return page_error(check);
        bool disagrees = state.height < node.height;
        for (const PageBlock& b : check.page->blocks) {
            if (static_cast<int64_t>(b.height) == state.height) {
                disagrees = b.hash != state.tip;
                break;
            }
        }
        const bool stale = std::any_of(state.history.begin(), state.history.end(),
                                       [](const HistoryEntry& h) { return h.dir == "in" && h.from.empty(); });
        if (disagrees || node.height < state.height || stale) state = SyncState{};
    }

    // Paging goes up to the height the node reported when the sync began:
    // blocks above it (sealed since, or claimed by a node that never stops)
    // are left for the next sync. Each page must start above the last
    // block scanned and climb, so every page moves the sync forward. It
    // never starts below where the wallet's life began (its birth, or the
    // start of an import): the wallet cannot own a note there.
    uint64_t from = std::max(state.height >= 0 ? static_cast<uint64_t>(state.height) + 1 : 0, scan_start(document));
    // Readers of the progress see this sync from here until it returns.
    SyncProgressRun progress;
    progress.blocks(static_cast<int64_t>(from) - 1, node.height);
    Fetched fetched = fetch_page(node.peer, from, left());
    for (;;) {
        if (!fetched.page) return page_error(fetched);
        BlocksReply& page = *fetched.page;
        if (page.blocks.empty()) break;
        const std::size_t count = page.blocks.size();
        int64_t previous = state.height;
        std::size_t usable = 0;
        for (const PageBlock& b : page.blocks) {
            if (b.height > static_cast<uint64_t>(INT64_MAX) || static_cast<int64_t>(b.height) <= previous)
                return fail("Node " + node.peer + " sent blocks out of order.");
            previous = static_cast<int64_t>(b.height);
            if (previous <= node.height) ++usable;
        }
        const bool beyond = usable < count;
        const int64_t scanned = usable > 0 ? static_cast<int64_t>(page.blocks[usable - 1].height) : state.height;
        // A "next" behind the page would have us read the same blocks
        // again; the page itself always moves us past its last block.
        const uint64_t past_page = std::max(from + count, page.blocks.back().height + 1);
        from = page.next && *page.next > past_page ? *page.next : past_page;
        const int64_t top = page.height ? std::min(*page.height, node.height) : node.height;
        // Scanning sets the synced height to the last block's, so whether
        // another page follows is known before the scan, and the next page
        // is fetched while this one is decrypted.
        const bool last = beyond || scanned >= top || count < kPageBlocks;
        std::future<Fetched> ahead;
        if (!last) ahead = fetch_ahead(node.peer, from, left());
        if (usable > 0) scan_page(state, std::span<const PageBlock>(page.blocks.data(), usable), keys());
        progress.page(state.height, page_outputs(std::span<const PageBlock>(page.blocks.data(), usable)));
        if (last) break;
        if (left().count() == 0) return over_budget();
        fetched = ahead.valid() ? ahead.get() : fetch_page(node.peer, from, left());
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
