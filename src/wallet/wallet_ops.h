// The wallet's operations, written once for both front-ends (the desktop's
// session and the terminal wallet): create or import and store, open,
// store, sync and save, new receive address, use an address, send, save
// peers, and the parallel probe of node endpoints.
//
// Each returns a Result and reports nothing itself: a front-end keeps its
// own texts, screens and the order of its steps. Where the two front-ends
// really differ (what a failed store of a new address does, what an empty
// peer list saves) a parameter says which way.
//
// An open wallet whose file could not be written carries `unsaved`: the
// next sync stores the document even when it finds nothing new, so a
// payment recorded while the disk was full is not lost at the next quit.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "birth.h"
#include "keys.h"
#include "light.h"
#include "result.h"
#include "secret.h"
#include "seed.h"
#include "walletdb.h"

namespace zol {

/*---- Nodes ----*/

// The network calls the operations make. network_calls() gives the real
// ones (query_status, sync_document, submit_to_node, choose_node); tests put
// stand-ins here.
struct NodeCalls {
    std::function<std::optional<NodeStatus>(std::string_view peer)> query_status;
    std::function<Result<SyncOutcome>(const std::vector<std::string>& peers, nlohmann::json& document,
                                      const MasterSeed* master)>
        sync;
    std::function<Result<std::string>(const std::vector<std::string>& peers, const Transaction& tx)> submit;
    std::function<Result<NodeStatus>(const std::vector<std::string>& peers)> choose;
};

NodeCalls network_calls();

// What one endpoint answered to a probe.
struct Probe {
    enum class Outcome : uint8_t { blank, up, down, failed };
    Outcome outcome = Outcome::blank;  // failed: the query itself broke
    std::optional<NodeStatus> status;  // when up
};

// Asks every endpoint whose trimmed text is not blank for its status, all at
// once (one thread each; in turn when no thread can be had), and returns
// when all have answered. One result per text, in order.
std::vector<Probe> probe_nodes(const std::vector<std::string>& texts, const NodeCalls& calls);

/*---- The open wallet ----*/

// A wallet as a front-end holds it while it is open. The document holds the
// seed phrase and the note keys in plain JSON and is wiped when the record
// goes; every other secret wipes itself.
struct OpenWallet {
    std::string path;                  // the wallet file
    nlohmann::json document;
    SecretString passphrase;           // empty: the document is never stored
    Words seed_words;                  // the document's 13 words
    std::optional<MasterSeed> master;  // of the document's phrase, derived once per open
    std::vector<WalletKeys> keyring;   // index 0 and every address index, ascending
    bool unsaved = false;              // the file lacks a change the document holds

    OpenWallet() = default;
    OpenWallet(OpenWallet&& o) noexcept;
    OpenWallet& operator=(OpenWallet&& o) noexcept;
    OpenWallet(const OpenWallet&) = delete;
    OpenWallet& operator=(const OpenWallet&) = delete;
    ~OpenWallet();

    // The keys transfers are sent from: the first of the key ring (index 0).
    const WalletKeys* sender() const { return keyring.empty() ? nullptr : &keyring.front(); }
};

// The record of a document: the master seed of its "mnemonic" derived once
// (none without one) and the key ring from it.
OpenWallet make_open_wallet(std::string path, nlohmann::json document, Words words, SecretString passphrase);

// Rebuilds the key ring from the master seed and the address book.
void refresh_keyring(OpenWallet& wallet);

// A new wallet of these words, stored under the passphrase at path with an
// empty sync state (and its birth, when given). save_wallet_file's errors;
// nothing is written then.
Result<OpenWallet> create_wallet(const std::string& path, const Words& words, const SecretString& passphrase,
                                 const std::optional<WalletBirth>& birth = std::nullopt);

// The birth of a wallet made from new words now: the first block after the
// chosen node's tip. None when no node answers; the wallet then scans from
// the beginning, as one made before births were kept.
std::optional<WalletBirth> birth_now(const std::vector<std::string>& peers, const NodeCalls& calls);

// Where an import starts, from the text the user gave (parse_start_text):
// none for the empty text, a height as given, a date through the chosen
// node's block times. kBadStart, or the node's error for a date.
Result<std::optional<WalletBirth>> import_start(std::string_view text, const std::vector<std::string>& peers,
                                                const NodeCalls& calls);

// The wallet file at path opened with the passphrase. load_wallet_file's
// and seed_from_document's errors.
Result<OpenWallet> open_wallet(const std::string& path, const SecretString& passphrase);

// Writes the document when a passphrase is held (and does nothing
// otherwise). A failure sets `unsaved`; a success clears it.
Result<void> store_wallet(OpenWallet& wallet);

/*---- Sync ----*/

struct WalletSync {
    SyncOutcome outcome;
    Result<void> stored;  // how writing the file went, when it was written
};

// Syncs the document (after reset_sync when from_scratch) through
// calls.sync, then stores it when the sync changed it or the file was
// behind, and rebuilds the key ring. Fails with the sync's error; the sync
// state is then as before (empty after from_scratch, and `unsaved` set).
Result<WalletSync> sync_and_store(OpenWallet& wallet, const std::vector<std::string>& peers, bool from_scratch,
                                  const NodeCalls& calls);

/*---- Receive addresses ----*/

// What a new address does when the file cannot be written: keep it in the
// open document (the next sync stores it), or take it back so that file and
// document agree.
enum class FailedStore : uint8_t { keep, roll_back };

// Adds the next receive address, makes it current, stores the document and
// rebuilds the key ring. add_receive_address's errors; with roll_back also
// the store's error (the document is then as before).
Result<NewAddress> new_receive_address(OpenWallet& wallet, FailedStore rule);

// Makes the address with this index current and stores the document (a
// failed store leaves `unsaved` set). select_address's errors.
Result<std::string> use_receive_address(OpenWallet& wallet, uint64_t index);

/*---- Payments ----*/

struct SentPayment {
    std::string txid;
    int64_t amount = 0;
    Result<void> stored;  // how writing the record of it went
};

// A payment from the open wallet (null: none) with what the last good sync
// found. In this order it fails with "no wallet" (no sender keys), "Amount
// not understood.", "Sync with a node first." (no sync result),
// "Insufficient balance.", build_transfer's errors (recipient and memo
// trimmed first) and the submission's errors. Once the node has taken the
// transfer it is recorded in the document and stored; `stored` says
// whether that worked.
Result<SentPayment> submit_payment(OpenWallet* wallet, const std::optional<SyncView>& view,
                                 const std::vector<std::string>& peers, std::string_view recipient,
                                 std::string_view amount_text, std::string_view memo, const NodeCalls& calls);

/*---- Peers ----*/

// What saving no endpoint at all saves.
enum class EmptyPeers : uint8_t { keep_empty, public_node };

// The list a save writes: each text trimmed, blank ones skipped, normalised
// (the first that fails gives its error), repeats skipped, at most five;
// then, when empty and the rule says so, the public node endpoint alone.
Result<std::vector<std::string>> peer_list_to_save(const std::vector<std::string>& texts, EmptyPeers rule);

struct SavedPeers {
    std::vector<std::string> list;
    Result<void> stored;  // how storing the open document went (none open: success)
};

// Writes peer_list_to_save(texts) as the peer list file of wallet_path and,
// with a wallet open, as its document's "nodes", then stores that. Fails
// with the list's error or the peer file's write error (nothing changed).
Result<SavedPeers> save_peers(const std::string& wallet_path, OpenWallet* wallet,
                              const std::vector<std::string>& texts, EmptyPeers rule);

}  // namespace zol
