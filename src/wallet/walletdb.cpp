/*
 * Turns a wallet JSON document into passphrase-sealed file text and back, and makes the small
 * edits the wallet applies to that document. To save, dump_document writes the text,
 * seal_wallet_text derives a key with Argon2id from a fresh salt and seals the text with a fresh
 * nonce, and write_file_atomic replaces the file. To load, read_file feeds open_wallet_text, whose
 * plaintext is parsed with parse_json_bounded and refused when it has no text "mnemonic". The
 * document helpers read members leniently and fall back to defaults when a member is missing or
 * mistyped. wipe_json zeroes every string before a document is dropped.
 */
#include "walletdb.h"

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "bounded_json.h"
#include "clock.h"
#include "crypto.h"
#include "fileio.h"
#include "text.h"

namespace zol {

using nlohmann::json;

namespace {

// open_wallet_text refuses the file unless its first dot-separated field is exactly this prefix.
constexpr std::string_view kFilePrefix = "zolw1";
// Sealing and opening must pass the same associated data, or the tag check fails.
constexpr std::string_view kFileAd = "zol-wallet";
// Read and write for the owner only.
constexpr mode_t kWalletMode = 0600;

// The document text, with every object's members in byte order (the
// default JSON object keeps them so). Invalid UTF-8 inside a text cannot be
// written as JSON and is reported rather than altered.
Result<std::string> dump_document(const json& document) {
    // dump() throws json::exception, for example on invalid UTF-8, and the error is returned as a
    // failed Result.
    try {
        return document.dump();
    } catch (const json::exception& e) {
        return json_error(e.what());
    }
}

// Zeroing the whole capacity also clears bytes beyond the current size that are left from earlier,
// longer contents; clear() then keeps the buffer but empties it.
void wipe_string(std::string& s) {
    sodium_memzero(s.data(), s.capacity());
    s.clear();
}

// "created" is read from the clock when the entry is built.
json address_entry(uint64_t index, const std::string& address, std::string label) {
    return json{{"address", address}, {"created", now_seconds()}, {"index", index}, {"label", std::move(label)}};
}

}  // namespace

// Only a regular file counts as a wallet.
bool wallet_exists() { return is_regular_file(wallet_path()); }

/*---- Wallet file ----*/

Result<std::string> seal_wallet_text(std::string_view document_text, std::string_view passphrase) {
    // Counted in bytes: the key derivation sees bytes, not characters.
    if (passphrase.size() < 8) return fail("Passphrase must be at least 8 characters.");
    // A new salt on every save gives a different key each time, even with an unchanged passphrase.
    const Salt16 salt = random_array<16>();
    auto derived = argon2id_hash(as_bytes(passphrase), salt, 32);
    if (!derived) return derived.error();
    // Argon2id was asked for 32 bytes, and the span takes exactly those.
    const Secret<32> key(std::span<const uint8_t, 32>(derived->data(), 32));
    const Nonce24 nonce = random_array<24>();
    // The nonce goes first so that open_wallet_text can take it from the first 24 bytes.
    Bytes sealed(nonce.begin(), nonce.end());
    // For a 100-byte document, ct is 100 + 16 = 116 bytes, so sealed is 140 bytes and becomes 280
    // hex characters.
    Bytes ct = aead_seal(as_bytes(document_text), as_bytes(kFileAd), nonce, key);
    sealed.insert(sealed.end(), ct.begin(), ct.end());
    // The 16-byte salt becomes 32 hex characters between the two dots.
    return std::string(kFilePrefix) + "." + hex_encode(salt) + "." + hex_encode(sealed);
}

Result<SecretString> open_wallet_text(std::string_view file_text, std::string_view passphrase) {
    // Trimming lets a trailing line break or surrounding spaces pass.
    const std::string_view text = trim_ws(file_text);
    const std::size_t dot1 = text.find('.');
    // The second dot is looked for only after a first one is found; otherwise dot2 stays npos and
    // the file is refused.
    const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
    // Exactly two dots are needed: "a.b.c" passes, while "a.b" and "a.b.c.d" are refused.
    if (dot2 == std::string_view::npos || text.find('.', dot2 + 1) != std::string_view::npos) {
        return fail("Invalid wallet file.");
    }
    if (text.substr(0, dot1) != kFilePrefix) return fail("Invalid wallet file.");
    auto salt_bytes = hex_decode(text.substr(dot1 + 1, dot2 - dot1 - 1));
    auto sealed = hex_decode(text.substr(dot2 + 1));
    // The sealed part must hold at least one byte after the 24-byte nonce; a short tag is left to
    // aead_open to reject.
    if (!salt_bytes || !sealed || salt_bytes->size() != 16 || sealed->size() <= 24) {
        return fail("Invalid wallet file.");
    }
    Salt16 salt;
    std::copy(salt_bytes->begin(), salt_bytes->end(), salt.begin());
    // The salt read from the file reproduces the key used when the file was sealed.
    auto derived = argon2id_hash(as_bytes(passphrase), salt, 32);
    if (!derived) return derived.error();
    const Secret<32> key(std::span<const uint8_t, 32>(derived->data(), 32));
    Nonce24 nonce;
    std::copy(sealed->begin(), sealed->begin() + 24, nonce.begin());
    // The bytes after the nonce are the ciphertext followed by its tag.
    auto plain = aead_open(ByteView(*sealed).subspan(24), as_bytes(kFileAd), nonce, key);
    // A wrong passphrase and a damaged file fail the same tag check.
    if (!plain) return fail("Wrong passphrase.");
    const std::string_view doc(reinterpret_cast<const char*>(plain->data()), plain->size());
    if (!is_valid_utf8(doc)) return fail("Wallet corrupted.");
    return SecretString(doc);
}

Result<json> load_wallet_file(const std::string& path, std::string_view passphrase) {
    auto file_text = read_file(path);
    // An unreadable file and a non-UTF-8 file are both reported as "No wallet file.".
    if (!file_text || !is_valid_utf8(*file_text)) return fail("No wallet file.");
    auto text = open_wallet_text(*file_text, passphrase);
    if (!text) return text.error();
    const std::string_view v = text->view();
    // The document nests four levels; a damaged file that nests far deeper
    // would be copied recursively later, so it is refused here.
    auto parsed = parse_json_bounded(v);
    if (!parsed) return fail("Wallet corrupted.");
    json document = std::move(*parsed);
    // A document that parsed but has no seed still holds other texts, so its strings are wiped
    // before the error is returned.
    if (!text_member(document, "mnemonic")) {
        wipe_json(document);
        return fail("Wallet has no seed.");
    }
    return document;
}

Result<void> save_wallet_file(const std::string& path, const json& document, std::string_view passphrase) {
    auto text = dump_document(document);
    if (!text) return text.error();
    auto sealed = seal_wallet_text(*text, passphrase);
    // The plaintext is wiped before the result is checked, so it is cleared on failure too.
    wipe_string(*text);
    if (!sealed) return sealed.error();
    create_parent_dirs(path);
    // The document is written only after sealing succeeded, so a failed save never touches the old
    // file.
    return write_file_atomic(path, *sealed, kWalletMode);
}

Result<json> load_wallet(std::string_view passphrase) { return load_wallet_file(wallet_path(), passphrase); }

Result<void> save_wallet(const json& document, std::string_view passphrase) {
    return save_wallet_file(wallet_path(), document, passphrase);
}

/*---- Wallet document ----*/

json new_wallet_document(std::string_view phrase_text) {
    // Only index 0 is derived, to make the "primary" entry.
    const WalletKeys keys = derive_keys(master_seed(phrase_text), 0);
    json sync{{"height", -1}, {"history", json::array()}, {"notes", json::array()}, {"tip", ""}};
    // next_index starts at 1 because index 0 is already in use.
    return json{{"addresses", json::array({address_entry(0, keys.address, "primary")})},
                {"current_index", 0},
                {"mnemonic", std::string(phrase_text)},
                {"next_index", 1},
                {"nfts", json::array()},
                {"sends", json::object()},
                {"sync", std::move(sync)}};
}

Result<DocumentSeed> seed_from_document(const json& document) {
    const std::string* m = text_member(document, "mnemonic");
    if (!m) return fail("Wallet has no seed.");
    auto words = parse_phrase(*m);
    if (!words) return fail("Seed in file is invalid.");
    // The phrase is kept exactly as stored, next to its parsed words.
    return DocumentSeed{SecretString(*m), std::move(*words)};
}

Result<NewAddress> add_receive_address(json& document) {
    const std::string* m = text_member(document, "mnemonic");
    if (!m) return fail("Wallet has no seed.");
    const json* next = member(document, "next_index");
    // A missing or unusable "next_index" gives n = 1; an entry with index 1 may then exist
    // already, and wallet_keyring's set still yields one key per index.
    const uint64_t n = next ? json_index(*next).value_or(1) : 1;
    const WalletKeys keys = derive_keys(master_seed(*m), n);
    json entry = address_entry(n, keys.address, "recv-" + std::to_string(n));
    // operator[] creates "addresses" when it is absent; a value that is not an array is replaced
    // by an empty array.
    json& addresses = document["addresses"];
    if (!addresses.is_array()) addresses = json::array();
    addresses.push_back(std::move(entry));
    document["next_index"] = n + 1;
    document["current_index"] = n;
    return NewAddress{n, keys.address};
}

Result<std::string> select_address(json& document, uint64_t index) {
    const json* addresses = member(document, "addresses");
    if (!addresses || !addresses->is_array()) return fail("No addresses.");
    // The first entry with a matching index decides the result.
    for (const json& entry : *addresses) {
        const json* i = member(entry, "index");
        if (!i || json_index(*i) != index) continue;
        const std::string* address = text_member(entry, "address");
        // A matching entry without a text address ends the search, and the call fails with the
        // document unchanged.
        if (!address) break;
        std::string out = *address;
        // The document is changed only on this success path.
        document["current_index"] = index;
        return out;
    }
    return fail("Address not in this wallet.");
}

std::string current_address(const json& document) {
    const json* addresses = member(document, "addresses");
    if (!addresses || !addresses->is_array() || addresses->empty()) return "";
    const json* current = member(document, "current_index");
    // When "current_index" is missing or unusable, the search is skipped and the last entry is
    // used.
    if (auto want = current ? json_index(*current) : std::nullopt) {
        for (const json& entry : *addresses) {
            const json* i = member(entry, "index");
            if (!i || json_index(*i) != *want) continue;
            // An entry without a text address falls back to the last entry.
            if (const std::string* a = text_member(entry, "address")) return *a;
            break;
        }
    }
    // For example, "current_index" 5 with no entry 5 returns the address of the last entry.
    const std::string* last = text_member(addresses->back(), "address");
    return last ? *last : "";
}

std::vector<WalletKeys> wallet_keyring(const json& document) {
    const std::string* m = text_member(document, "mnemonic");
    if (!m) return {};
    return wallet_keyring(document, master_seed(*m));
}

std::vector<WalletKeys> wallet_keyring(const json& document, const MasterSeed& master) {
    // Index 0 is always in the ring, even if "addresses" lacks it.
    std::set<uint64_t> indices{0};
    if (const json* addresses = member(document, "addresses"); addresses && addresses->is_array()) {
        for (const json& entry : *addresses) {
            const json* i = member(entry, "index");
            // Entries with a missing or unusable index are skipped.
            if (auto v = i ? json_index(*i) : std::nullopt) indices.insert(*v);
        }
    }
    std::vector<WalletKeys> out;
    out.reserve(indices.size());
    // The set keeps the indices ascending and unique: entries with indices 2, 1, 2 give keys for
    // 0, 1 and 2.
    for (uint64_t i : indices) out.push_back(derive_keys(master, i));
    return out;
}

void record_send(json& document, std::string_view txid, int64_t amount, std::string_view memo, std::string_view to) {
    // A document that is not an object is left unchanged.
    if (!document.is_object()) return;
    json& sends = document["sends"];
    // A "sends" value that is not an object is replaced, dropping what it held.
    if (!sends.is_object()) sends = json::object();
    // A second send with the same txid overwrites the first.
    sends[std::string(txid)] =
        json{{"amount", amount}, {"memo", std::string(memo)}, {"to", std::string(to)}, {"ts", now_seconds()}};
}

std::map<std::string, SendRecord> read_sends(const json& document) {
    std::map<std::string, SendRecord> out;
    const json* sends = member(document, "sends");
    if (!sends || !sends->is_object()) return out;
    for (auto it = sends->begin(); it != sends->end(); ++it) {
        // Entries that are not objects are skipped; a missing memo or to stays empty.
        if (!it->is_object()) continue;
        SendRecord r;
        if (const std::string* m = text_member(*it, "memo")) r.memo = *m;
        if (const std::string* t = text_member(*it, "to")) r.to = *t;
        const json* ts = member(*it, "ts");
        // ts is taken only when it is an integer that fits int64_t: 2^63 stored as unsigned leaves
        // ts at 0, while negative values are kept.
        if (ts && ts->is_number_integer() &&
            (!ts->is_number_unsigned() || ts->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))) {
            r.ts = ts->get<int64_t>();
        }
        out.emplace(it.key(), std::move(r));
    }
    return out;
}

void wipe_json(json& value) {
    // An explicit stack: a document read from a file may nest deeply.
    std::vector<json*> todo{&value};
    while (!todo.empty()) {
        json* v = todo.back();
        todo.pop_back();
        if (v->is_string()) {
            wipe_string(v->get_ref<std::string&>());
        } else if (v->is_array() || v->is_object()) {
            // No container is resized while the loop runs, so the stored child pointers stay
            // valid.
            for (json& child : *v) todo.push_back(&child);
        }
    }
    // Setting the value to null releases the emptied containers.
    value = nullptr;
}

}  // namespace zol
