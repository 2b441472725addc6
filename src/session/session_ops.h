// The things a user does to the wallet session: the first-run screens,
// creating, importing, storing, opening and locking a wallet, receive
// addresses, sync, send and the node endpoints. Each runs under the session
// lock (the caller's with_session) and reports its outcome only through the
// session's flash and its effects on the session record; none fails to its
// caller.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "secret.h"
#include "wallet_session.h"

namespace zol {

using PeerTexts = std::array<std::string, 5>;

// Forgets imported words; warns when a wallet file would be replaced; goes
// to "setpass".
void new_wallet(WalletSession& s);

// Keeps the 13 normalised words of a phrase text, and where their scan is
// to start (import_start of start: a height, or a date turned into one
// through a node), and goes to "setpass"; or reports "Invalid seed — 13
// Latin words." or why the start cannot be used.
void import_words(WalletSession& s, const SecretString& text, std::string_view start = {});

// Checks the passphrase and its repeat, stores the imported words (or a new
// phrase) in a new wallet file, opens it on the "seed" screen and syncs it
// from scratch. A new phrase is born at the chosen node's tip, so that
// sync has nothing below it to scan; imported words start where the import
// said.
void set_passphrase(WalletSession& s, const SecretString& pass, const SecretString& repeat);

// Opens the wallet file, syncs, and reports "Wallet opened." (whatever the
// sync found), or reports why the file did not open.
void unlock_wallet(WalletSession& s, const SecretString& pass);

// Drops everything of the open wallet; the flash and the peer slots stay.
void lock_wallet(WalletSession& s);

// Hides the seed and goes to "main".
void seed_done(WalletSession& s);

// Shows or hides the seed words.
void set_show_seed(WalletSession& s, bool on);

// Adds the next receive address to the open wallet and makes it current.
void rotate_address(WalletSession& s);

// Makes the receive address with this index current.
void activate_address(WalletSession& s, uint64_t index);

// Syncs the open wallet (from scratch when full); quiet reports nothing
// and, without an open wallet, changes nothing at all.
void sync_wallet(WalletSession& s, bool full, bool quiet);

// Syncs, builds and signs a payment, submits it to the best node, records
// it and syncs again quietly.
void send_payment(WalletSession& s, std::string_view recipient, std::string_view amount, std::string_view memo);

// Sets the five slot texts; when saving, writes the normalised list (at
// least the public endpoint) to the peer list file and the open document;
// then probes the slots.
void set_peers(WalletSession& s, const PeerTexts& texts, bool save);

// The five slot texts of zol_set_peers' argument: the first five texts of
// a JSON array of texts (white space around it allowed), the rest empty;
// all five empty when the text is anything else.
PeerTexts parse_peer_argument(std::string_view json_text);

// Writes the last sync's history as a CSV file at path (history_csv.h) and
// reports "History saved to {path}.", or "Open a wallet first.", "Sync
// with a node first.", "Choose a file first." (empty path) or the system's
// error text.
void export_history(WalletSession& s, const std::string& path);

// Asks every non-blank slot for its status, one thread per slot, and sets
// each slot "online" with the node's height or "offline"; blank slots, and
// slots whose query could not run, end "empty". Returns after all answered.
void probe_peers(WalletSession& s);

}  // namespace zol
