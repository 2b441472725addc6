// Wallet storage: the encrypted wallet file and the small edits the wallet
// makes to its document. Where the file lives is paths.h's wallet_path().
//
// Wallet file text (ASCII, no final line break):
//   "zolw1" "." hex(salt, 16 bytes) "." hex(nonce 24 || ciphertext || tag 16)
// file key = Argon2id(passphrase, salt, 32 bytes); the ciphertext is
// XChaCha20-Poly1305 of the document text with the associated data
// "zol-wallet". A save draws a new salt and nonce every time.
//
// Wallet document: a JSON object written as compact JSON with the members of
// every object in ascending byte order:
//   addresses      [{address, created, index, label}] in creation order
//   current_index  index of the address shown for receiving
//   mnemonic       the phrase text
//   next_index     index the next new address gets
//   nfts           [] (kept, never read)
//   nodes          peer texts the user saved (absent until then)
//   sends          {txid: {amount, memo, to, ts}}
//   sync           {height, history, notes, tip}, the light client's cache
// Members this module does not know are kept through load and save.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json_fields.h"
#include "keys.h"
#include "paths.h"
#include "result.h"
#include "secret.h"
#include "seed.h"

namespace zol {

// Whether wallet_path() names an existing regular file.
bool wallet_exists();

/*---- Wallet file ----*/

// The file text of a document text. Fails with "Passphrase must be at least
// 8 characters." for a passphrase under 8 bytes, "Argon2id failed.".
Result<std::string> seal_wallet_text(std::string_view document_text, std::string_view passphrase);

// The document text of a file text (white space around it is ignored).
// Fails with "Invalid wallet file." (format), "Argon2id failed.", "Wrong
// passphrase." (tag does not verify) or "Wallet corrupted." (not UTF-8).
Result<SecretString> open_wallet_text(std::string_view file_text, std::string_view passphrase);

// The document of the file at path: "No wallet file." when it is missing,
// unreadable or not UTF-8; open_wallet_text's errors; "Wallet corrupted."
// when the text is not JSON; "Wallet has no seed." without a text
// "mnemonic".
Result<nlohmann::json> load_wallet_file(const std::string& path, std::string_view passphrase);

// Seals the document and replaces the file at path with it (mode 0600,
// atomically; parent directories are created). Fails with seal_wallet_text's
// errors or the operating system's error text; the old file is then intact.
Result<void> save_wallet_file(const std::string& path, const nlohmann::json& document, std::string_view passphrase);

// The same at wallet_path().
Result<nlohmann::json> load_wallet(std::string_view passphrase);
Result<void> save_wallet(const nlohmann::json& document, std::string_view passphrase);

/*---- Wallet document ----*/

// A new wallet document for a phrase text, with address index 0 (one
// Argon2id run). Never fails.
nlohmann::json new_wallet_document(std::string_view phrase_text);

struct DocumentSeed {
    SecretString phrase;  // the "mnemonic" text as stored
    Words words;          // its 13 normalised words
};
// "Wallet has no seed." without a text "mnemonic"; "Seed in file is
// invalid." when it is not a valid phrase.
Result<DocumentSeed> seed_from_document(const nlohmann::json& document);

struct NewAddress {
    uint64_t index = 0;
    std::string address;
};
// Appends the address of "next_index" (1 when unusable) and makes it
// current (one Argon2id run). "Wallet has no seed." without a "mnemonic".
Result<NewAddress> add_receive_address(nlohmann::json& document);

// Makes the entry with this index current and returns its address. "No
// addresses." when "addresses" is not an array, "Address not in this
// wallet." when no entry has the index and a text address; the document is
// unchanged on failure.
Result<std::string> select_address(nlohmann::json& document, uint64_t index);

// The address of the entry whose index is "current_index", else of the last
// entry; empty when there is none.
std::string current_address(const nlohmann::json& document);

// The keys of index 0 and of every index in "addresses", ascending and
// without duplicates (one Argon2id run); empty without a "mnemonic".
std::vector<WalletKeys> wallet_keyring(const nlohmann::json& document);

// The same ring from the document's master seed, already at hand: no
// memory-hard derivation.
std::vector<WalletKeys> wallet_keyring(const nlohmann::json& document, const MasterSeed& master);

// Remembers a payment under its transaction id, replacing an earlier one.
void record_send(nlohmann::json& document, std::string_view txid, int64_t amount, std::string_view memo,
                 std::string_view to);

struct SendRecord {
    std::string memo;
    std::string to;
    int64_t ts = 0;
};
// The remembered payments by transaction id.
std::map<std::string, SendRecord> read_sends(const nlohmann::json& document);

// Overwrites every text in the value with zero bytes and leaves it null.
// The document holds the seed phrase and note keys, so holders wipe it
// when they drop it.
void wipe_json(nlohmann::json& value);

}  // namespace zol
