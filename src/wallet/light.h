// The light client: what the wallet learns about the ledger from nodes over
// HTTP (node_client.h asks them). It pages through the best node's blocks
// from where the wallet stopped, recognises the wallet's own notes by trial
// decryption with its receive keys, notices spends, keeps a history and
// shows mempool transfers as pending. It keeps no state of its own: the sync state lives in
// the wallet document's "sync" object
//   {"height": last scanned height or -1, "tip": that block's hash,
//    "notes": [note entries], "history": ["in"/"out" entries]}
// and is written back only after a sync went through without error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "keys.h"
#include "node_client.h"
#include "notes.h"
#include "result.h"
#include "walletdb.h"

namespace zol {

// One line of the wallet's history. dir is "in", "out" or "pending"; only
// pending entries carry acks and need, and they have height 0 and time 0.
struct HistoryEntry {
    std::string dir;
    std::string memo;
    std::string txid;
    std::string from;
    std::string to;
    int64_t amount = 0;
    int64_t height = 0;
    uint64_t time = 0;  // the block's timestamp, 0 when unknown
    uint64_t acks = 0;
    uint64_t need = 0;
};

// The result of a sync. history holds the pending entries in the order of
// the node's mempool, then the stored entries by height, highest first.
struct SyncView {
    std::vector<Note> spendable;  // owned notes no pending transfer spends
    std::vector<HistoryEntry> history;
    int64_t balance = 0;   // sum of the spendable notes
    int64_t reserved = 0;  // sum of the owned notes pending transfers spend
};

/*---- Keys ----*/

// Keys tried beyond the highest index in use.
inline constexpr uint64_t kKeyLookahead = 20;
// The largest address index ever scanned for. Real wallets stay far below
// it (each new address costs a memory-hard derivation); a document that
// claims more would otherwise make a sync derive keys without end.
inline constexpr uint64_t kMaxScanIndex = 100000;

// The longest a whole sync may take, page requests and trial decryption
// together. A fresh sync of a 100,000-block chain takes a few minutes on a
// two-core machine; a node that keeps sending blocks past that is stopped
// (ZOL_SYNC_BUDGET, in seconds, sets another budget).
inline constexpr std::chrono::seconds kSyncBudget{600};

// kSyncBudget, or ZOL_SYNC_BUDGET when that is a whole number of seconds
// from 1 to one week.
std::chrono::seconds sync_budget();

/*---- Notes ----*/

// What a note's plaintext may carry: a sender's memo limit, and the length
// of an address text for the sender.
inline constexpr std::size_t kMaxNoteMemoChars = 280;
inline constexpr std::size_t kMaxNoteSenderBytes = 59;

// open_output, kept only for a note the wallet can spend and that its
// sender's wallet could have made: a positive amount, an auth_sk whose
// key pair is the output's auth_pk, and a sender text that is not empty
// and no longer than an address. A longer memo is cut to its first 280 characters. Everything
// else is not the wallet's (nothing).
std::optional<Note> open_own_note(const WalletKeys& keys, const TxOutput& out, uint64_t height, std::string_view txid);

/*---- Sync ----*/

// Empties the document's sync state: height -1, empty tip, notes, history.
void reset_sync(nlohmann::json& document);

// The sync state while a sync works on it (a copy of the document's).
struct SyncState {
    int64_t height = -1;
    std::string tip;
    std::map<std::string, Note> notes;  // owned unspent notes by note id
    std::vector<HistoryEntry> history;  // stored "in"/"out" entries, in order
    std::set<uint64_t> used;            // indices that received a note in this sync
};

// The document's "/sync/height": the last block its sync state covers, -1
// when there is none or it is not a signed 64-bit integer.
int64_t synced_height(const nlohmann::json& document);

// The sync state stored in a document; entries that do not read back are
// skipped, a missing or odd height counts as -1.
SyncState load_sync_state(const nlohmann::json& document);

// The receive keys a scan tries, derived from the master seed as they are
// first needed, and the remembered sends it reads.
class ScanKeys {
public:
    // next_index is the document's "next_index" when a positive integer,
    // else 0.
    ScanKeys(const MasterSeed& master, uint64_t next_index, std::map<std::string, SendRecord> sends);

    // The highest index tried for a block that starts with this state:
    // 20 + the larger of the highest used index and next_index - 1.
    uint64_t limit(const SyncState& state) const;
    // The keys of indices 0 to limit, deriving any still missing.
    const std::vector<WalletKeys>& upto(uint64_t limit);
    const std::map<std::string, SendRecord>& sends() const { return sends_; }

private:
    const MasterSeed& master_;
    uint64_t next_index_ = 0;
    std::vector<WalletKeys> keys_;
    std::map<std::string, SendRecord> sends_;
};

// Scans one block of a page: spends, received notes, history entries, then
// height and tip.
void scan_block(SyncState& state, const PageBlock& block, ScanKeys& keys);

// scan_block for every block of a page in order, with the trial decryption
// of all its outputs spread over `threads` threads (0: one per core). The
// result is exactly that of the blocks scanned one by one.
void scan_page(SyncState& state, std::span<const PageBlock> blocks, ScanKeys& keys, unsigned threads = 0);

// What a sync found, besides the view: the node it read and whether it
// changed anything in the document (an unchanged document need not be
// stored again).
struct SyncOutcome {
    SyncView view;
    NodeStatus node;
    bool changed = false;
};

// Syncs the document from the best node: consistency check (a replaced
// chain or a stale cache starts over from nothing), pages of new blocks up
// to the height the node reported, address book, sync state, pending
// transfers, view. master, when given, must be the master seed of the
// document's "mnemonic"; otherwise it is derived once, when first needed.
// Fails with "Wallet has no seed.", choose_node's or fetch_blocks' error,
// or an error naming the node when its pages go backwards or repeat, come
// too slowly, are too large, or the whole sync outlasts sync_budget(); the
// document is then unchanged.
Result<SyncOutcome> sync_document(const std::vector<std::string>& peers, nlohmann::json& document,
                                  const MasterSeed* master = nullptr);

// sync_document's work with the node already chosen (its status gives the
// height, tip and mempool the sync goes by).
Result<SyncOutcome> sync_with_node(const NodeStatus& node, nlohmann::json& document,
                                   const MasterSeed* master = nullptr);

// sync_document's view alone.
Result<SyncView> full_sync(const std::vector<std::string>& peers, nlohmann::json& document);

}  // namespace zol
