// The wallet session: the one record per process that owns the open wallet,
// its keys and passphrase, the five editable node endpoints, the last sync
// result, the message for the user and the screen to show. After every
// operation it describes itself as a view document, a JSON object the
// front-end renders without keeping state of its own.
//
// View document members (all objects keep their keys in byte order):
//   addresses [{address, current, index}]  balance  exists  flash  flash_ok
//   gate  height  history [{acks, amount, dir, from, height, memo, need,
//   time, to, txid}]  node  ok  peers [{addr, height, status}] x 5  peers_n
//   peers_up  recv  reserved  seed  show_seed  synced
//
// All access goes through with_session, which holds one process-wide lock
// for the whole operation and the view that follows it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "light.h"
#include "result.h"
#include "secret.h"
#include "seed.h"
#include "wallet_ops.h"

namespace zol {

enum class Screen : uint8_t { welcome = 0, unlock = 1, import = 2, setpass = 3, seed = 4, main = 5 };

// "welcome", "unlock", "import", "setpass", "seed", "main".
const char* screen_name(Screen screen);
// The screen of an exact, case-sensitive name; nothing for any other text.
std::optional<Screen> screen_from_name(std::string_view name);

enum class PeerStatus : uint8_t { empty = 0, online = 1, offline = 2 };

// "empty", "online", "offline".
const char* peer_status_name(PeerStatus status);

// One editable node endpoint. The text is kept exactly as entered.
struct PeerSlot {
    std::string text;
    PeerStatus status = PeerStatus::empty;
    int64_t height = -1;  // -1 = unknown
};

// Whether a slot's text is empty after trimming white space.
bool is_blank(const PeerSlot& slot);

struct WalletSession {
    std::string wallet_path;
    // The open wallet: document, passphrase, seed words, master seed, key
    // ring (its first entry is the primary key set) and whether the file is
    // behind the document.
    std::optional<OpenWallet> wallet;
    std::array<PeerSlot, 5> peers;
    std::optional<Words> pending_words;
    std::optional<WalletBirth> pending_start;  // where the imported words' scan starts
    std::optional<SyncView> sync_view;
    std::optional<NodeStatus> last_status;
    std::optional<std::string> flash;
    bool flash_ok = false;
    bool show_seed = false;
    Screen screen = Screen::welcome;

    // A fresh session: wallet path resolved now, nothing open, screen
    // "unlock" when the wallet file exists else "welcome", peer slots filled.
    static WalletSession create();

    WalletSession() = default;
    WalletSession(WalletSession&&) = default;
    // Copies would duplicate the secrets.
    WalletSession(const WalletSession&) = delete;
    WalletSession& operator=(const WalletSession&) = delete;
    WalletSession& operator=(WalletSession&&) = delete;

    // Refills the five slot texts (statuses and heights stay): the peer list
    // file, replaced by the open document's "nodes" when that has entries,
    // else $ZOL_DEFAULT_PEERS, else default_peers(); the first five go into
    // slots 0-4 and the rest are emptied.
    void fill_peer_slots();

    // The endpoints for syncing and submitting, by the same sources as
    // fill_peer_slots (the slots themselves are not read). Never empty.
    std::vector<std::string> node_list() const;

    // Sets the screen; "welcome" also refills the peer slots.
    void set_screen(Screen s);

    // Replaces the message for the user; it stays until the next report.
    void set_flash(std::string text, bool ok);

    // Whether the wallet file exists now (checked anew every time).
    bool wallet_file_exists() const;

    // The receive address shown: the document's current address, else the
    // primary key set's address, else empty.
    std::string receive_address() const;

    // The document's "/sync/height" as a signed 64-bit integer, else -1.
    int64_t synced_height() const;

    // The view document of the session as it stands. Never fails.
    nlohmann::json build_view() const;

    // Opens a wallet, replacing (and wiping) the one held before.
    void install(OpenWallet opened);

    // Drops everything of the open wallet (document, keys, master seed, seed
    // and pending words, sync result, node status, passphrase, show_seed),
    // wiping the secrets. Screen, flash and peer slots stay.
    void drop_wallet();
};

// Runs one operation on the process-wide session under its lock, creating
// the session first when there is none, and returns the view document built
// under the same lock. An operation that throws leaves the session as it
// left it, the lock free, and its failure in the flash.
nlohmann::json with_session(const std::function<void(WalletSession&)>& operation);

// Replaces the process-wide session with a fresh one under the lock; the
// old one is wiped as it goes. Fails with "Out of memory." or similar when
// creating it throws, leaving the old session in place.
Result<void> replace_session();

}  // namespace zol
