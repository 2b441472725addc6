// The terminal wallet's state machine: one key press in, the state and the
// flash line out. Nothing here touches the terminal.
#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "text.h"
#include "transfer.h"
#include "tui.h"
#include "walletdb.h"

namespace zol {

using nlohmann::json;

namespace {

/*---- Flash ----*/

void good(TuiState& s, std::string text) {
    // good and bad differ only in flash_good, which tui_view passes on to the view along with the
    // text.
    s.flash = std::move(text);
    s.flash_good = true;
}

void bad(TuiState& s, std::string text) {
    s.flash = std::move(text);
    s.flash_good = false;
}

/*---- Keys and text fields ----*/

bool is_letter(const TuiKey& key, char lower) {
    // Matches either case of an ASCII letter. lower must be a lower-case letter, because the
    // upper-case form is computed from it.
    return key.code == TuiKeyCode::text && (key.ch == static_cast<char32_t>(lower) ||
                                            key.ch == static_cast<char32_t>(lower - 'a' + 'A'));
}

// The Q that leaves the list screens is taken in lower case only, so that
// a stray Shift+Q does not throw the user out of a long list.
bool is_lower_q(const TuiKey& key) { return key.code == TuiKeyCode::text && key.ch == U'q'; }

bool is_typable(char32_t c) {
    // Rejects C0 controls, DEL and the C1 range 0x80 to 0x9f, so Enter, Tab or escape bytes never
    // end up inside a field.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
    if (c >= 0xd800 && c <= 0xdfff) return false;  // surrogates are not characters
    return c <= 0x10ffff;
}

template <class Str>
void append_utf8(Str& s, char32_t c) {
    // Plain UTF-8 encoding. is_typable has already bounded c to 0x10ffff, so four bytes is the
    // most. Example: U+00E9 gives 0xC3 0xA9.
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xc0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        s.push_back(static_cast<char>(0xe0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        s.push_back(static_cast<char>(0xf0 | (c >> 18)));
        s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

// Removes the last character, not just its last byte.
template <class Str>
void pop_utf8(Str& s) {
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xc0) == 0x80) s.pop_back();
    // After the continuation bytes (10xxxxxx) are gone, this removes the lead byte. Example: "é"
    // (C3 A9) loses A9 and then C3.
    if (!s.empty()) s.pop_back();
}

// Applies a typing key to a field: a printable character is appended,
// Backspace deletes the last character, everything else is ignored.
// Returns whether the key was a typing key.
template <class Str>
bool edit_field(Str& field, const TuiKey& key) {
    if (key.code == TuiKeyCode::backspace) {
        pop_utf8(field);
        return true;
    }
    // A text key that is not typable still returns true. It counts as consumed even though it
    // changes nothing.
    if (key.code == TuiKeyCode::text) {
        if (is_typable(key.ch)) append_utf8(field, key.ch);
        return true;
    }
    return false;
}

// Edits the secret's own string through str(), with no copy of the secret made here.
bool edit_secret(SecretString& field, const TuiKey& key) { return edit_field(field.str(), key); }

// Moves a focus index over n fields, wrapping at both ends.
void move_focus(std::size_t& focus, std::size_t n, const TuiKey& key) {
    // A stale focus is reset to 0 before it moves. Example with n = 3: up from 0 goes to 2, and
    // down from 2 goes to 0.
    if (focus >= n) focus = 0;
    if (key.code == TuiKeyCode::up || key.code == TuiKeyCode::back_tab) {
        focus = focus == 0 ? n - 1 : focus - 1;
    } else if (key.code == TuiKeyCode::down || key.code == TuiKeyCode::tab) {
        focus = (focus + 1) % n;
    }
}

bool is_focus_key(const TuiKey& key) {
    return key.code == TuiKeyCode::up || key.code == TuiKeyCode::down || key.code == TuiKeyCode::tab ||
           key.code == TuiKeyCode::back_tab;
}

/*---- Wallet helpers ----*/

void go_back(TuiState& s) { s.screen = s.document ? TuiScreen::wallet : TuiScreen::welcome; }

bool wallet_file_exists(const TuiState& s) {
    // The error_code overload keeps a failing check from throwing. Any error counts as no file.
    std::error_code ec;
    return std::filesystem::is_regular_file(s.wallet_path, ec);
}

Result<void> store(const TuiState& s) {
    // Without a document or a passphrase, nothing is written and success is returned, so callers
    // can call store without checking first.
    if (!s.document || !s.passphrase) return ok();
    return save_wallet_file(s.wallet_path, *s.document, s.passphrase->view());
}

const std::string* mnemonic_of(const json& document) {
    // The returned pointer points into document and is valid only while the document is not
    // changed.
    if (!document.is_object()) return nullptr;
    auto it = document.find("mnemonic");
    return it != document.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The keys of index 0 and of every index in the address book, ascending:
// the same ring wallet_keyring gives, derived from the master seed the
// state already holds instead of running the memory-hard derivation again.
std::vector<WalletKeys> keyring_of(const json& document, const MasterSeed& master) {
    // The set sorts and removes duplicates and always holds 0, so keyring.front(), which
    // send_payment signs with, is index 0. Example: entries with index 2, 0 and 2 give keys for 0
    // and 2.
    std::set<uint64_t> indices{0};
    if (document.is_object()) {
        auto addresses = document.find("addresses");
        if (addresses != document.end() && addresses->is_array()) {
            for (const json& entry : *addresses) {
                if (!entry.is_object()) continue;
                auto i = entry.find("index");
                if (i == entry.end()) continue;
                // Entries whose index is missing or rejected by json_index are skipped.
                if (auto v = json_index(*i)) indices.insert(*v);
            }
        }
    }
    std::vector<WalletKeys> out;
    out.reserve(indices.size());
    for (uint64_t i : indices) out.push_back(derive_keys(master, i));
    return out;
}

void rebuild_keyring(TuiState& s) {
    if (!s.document) return;
    // The master seed is derived once and cached in the state. Later rebuilds reuse it.
    if (!s.master) {
        const std::string* m = mnemonic_of(*s.document);
        if (!m) {
            // With no mnemonic the keyring is emptied, and send_payment then refuses with "no
            // wallet".
            s.keyring.clear();
            return;
        }
        s.master = master_seed(*m);
    }
    s.keyring = keyring_of(*s.document, *s.master);
}

int64_t stored_sync_height(const json& document) {
    const json* h = nullptr;
    if (document.is_object()) {
        auto sync = document.find("sync");
        if (sync != document.end() && sync->is_object()) {
            auto it = sync->find("height");
            if (it != sync->end()) h = &*it;
        }
    }
    // -1 means no stored height. An unsigned value above INT64_MAX also gives -1, while a negative
    // signed value is returned as it is.
    if (!h) return -1;
    if (h->is_number_unsigned()) {
        const auto v = h->get<uint64_t>();
        return v > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(v);
    }
    if (h->is_number_integer()) return h->get<int64_t>();
    return -1;
}

// Makes a freshly loaded or created document the open wallet, replacing
// (and wiping) whatever was open before.
void adopt_wallet(TuiState& s, json document, SecretString passphrase, Words words, const SecretString& phrase) {
    // Closing first wipes the previous wallet and clears every input and any pending words, so the
    // new document starts with nothing left over.
    tui_close_wallet(s);
    s.document = std::move(document);
    s.passphrase = std::move(passphrase);
    s.seed_words = std::move(words);
    // The master seed comes from the phrase passed in. rebuild_keyring below therefore uses it
    // instead of reading the document's mnemonic.
    s.master = master_seed(phrase.view());
    rebuild_keyring(s);
    s.history_selection = 0;
}

void clamp_selection(TuiState& s) {
    // Keeps the selection a valid index of the history, or 0 when the history is empty.
    const std::size_t n = s.sync ? s.sync->history.size() : 0;
    if (n == 0) {
        s.history_selection = 0;
    } else if (s.history_selection >= n) {
        s.history_selection = n - 1;
    }
}

// Asks every non-blank peer field at once; the screen waits for all.
void refresh_reachable(TuiState& s, const TuiServices& services) {
    // Each thread writes only its own slot of up and reads only its own entry of peers. All
    // threads are joined before up is copied, so both arrays outlive every thread.
    std::array<std::string, kTuiPeerFields> peers;
    std::array<bool, kTuiPeerFields> up{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kTuiPeerFields; ++i) {
        peers[i] = std::string(trim_ws(s.peer_inputs[i]));
        if (peers[i].empty()) continue;
        auto ask = [&services, &peers, &up, i] {
            // The exception is caught inside the thread function, because one escaping a
            // std::thread function ends the program.
            try {
                up[i] = services.query_status(peers[i]).has_value();
            } catch (...) {
                up[i] = false;
            }
        };
        try {
            threads.emplace_back(ask);
        } catch (const std::exception&) {
            ask();  // no thread to be had: ask in turn
        }
    }
    for (std::thread& t : threads) t.join();
    // Blank fields and peers that gave no status stay false.
    s.peer_reachable = up;
}

/*---- Operations ----*/

void start_new_wallet(TuiState& s, bool from_welcome) {
    // Words left over from an import are dropped, so create_wallet then generates a fresh phrase.
    s.pending_words.reset();
    s.pass_input.clear();
    s.repeat_input.clear();
    if (from_welcome) {
        // From the welcome screen, the flash line speaks only when an existing file would be
        // overwritten.
        if (wallet_file_exists(s)) good(s, "Existing file will be replaced. Enter a passphrase.");
    } else {
        good(s, "New wallet \xE2\x80\x94 passphrase to store it.");
    }
    s.screen = TuiScreen::passphrase;
}

void start_import(TuiState& s) {
    s.import_input.clear();
    s.screen = TuiScreen::import;
}

void start_open(TuiState& s) {
    // Checked before the prompt is shown, so there is no passphrase to type for a file that is not
    // there.
    if (!wallet_file_exists(s)) {
        bad(s, "No wallet file. [N] New or [I] Import.");
        return;
    }
    s.open_input.clear();
    s.screen = TuiScreen::open;
}

void start_peers(TuiState& s, const TuiServices& services) {
    const std::vector<std::string> list = tui_peer_list(s);
    // Fields beyond the list are blanked. List entries beyond the number of fields are not shown.
    for (std::size_t i = 0; i < kTuiPeerFields; ++i) s.peer_inputs[i] = i < list.size() ? list[i] : "";
    s.peer_focus = 0;
    s.peer_reachable = {};
    refresh_reachable(s, services);
    s.screen = TuiScreen::peers;
}

void open_wallet(TuiState& s, const TuiServices& services) {
    auto document = load_wallet_file(s.wallet_path, s.open_input.view());
    if (!document) {
        bad(s, document.error_text());
        return;
    }
    auto seed = seed_from_document(*document);
    if (!seed) {
        // The decrypted document is wiped before it is dropped when no seed can be taken from it.
        wipe_json(*document);
        bad(s, seed.error_text());
        return;
    }
    // The typed passphrase becomes the session passphrase, which store uses for every later save.
    SecretString passphrase = std::move(s.open_input);
    adopt_wallet(s, std::move(*document), std::move(passphrase), std::move(seed->words), seed->phrase);
    s.screen = TuiScreen::wallet;
    // A failed sync does not undo the open. Its error text goes into the flash line instead.
    auto synced = tui_sync(s, services, false);
    good(s, "Wallet opened. " + (synced ? *synced : synced.error_text()));
}

void accept_words(TuiState& s) {
    auto words = parse_phrase(s.import_input.view());
    if (!words) {
        bad(s, "Invalid seed \xE2\x80\x94 13 Latin words.");
        return;
    }
    // The words wait in pending_words until create_wallet has written the file.
    s.pending_words = std::move(*words);
    s.import_input.clear();
    s.pass_input.clear();
    s.repeat_input.clear();
    s.screen = TuiScreen::passphrase;
    good(s, "Passphrase to store the file.");
}

void create_wallet(TuiState& s, const TuiServices& services) {
    if (s.pass_input.view() != s.repeat_input.view()) {
        // Only the repeat is cleared, so the first passphrase is kept and just the repeat has to
        // be typed again.
        s.repeat_input.clear();
        bad(s, "Passphrases do not match.");
        return;
    }
    // The pending words are used up only once the file is written, so a
    // failed save can be retried with the same words.
    Words words = s.pending_words ? *s.pending_words : generate_phrase();
    const SecretString phrase = join_phrase(words);
    json document = new_wallet_document(phrase.view());
    if (auto saved = save_wallet_file(s.wallet_path, document, s.pass_input.view()); !saved) {
        wipe_json(document);
        bad(s, saved.error_text());
        return;
    }
    SecretString passphrase = std::move(s.pass_input);
    s.repeat_input.clear();
    // adopt_wallet clears pending_words through tui_close_wallet, which happens only after the
    // save above succeeded.
    adopt_wallet(s, std::move(document), std::move(passphrase), std::move(words), phrase);
    s.screen = TuiScreen::wallet;
    // true resets the document's sync data first, and tui_sync then stores the result even when
    // nothing changed.
    auto synced = tui_sync(s, services, true);
    if (synced) {
        good(s, "Saved. [B] Seed to write down. Full sync done.");
    } else {
        good(s, "Saved. Sync later: " + synced.error_text());
    }
}

void send_payment(TuiState& s, const TuiServices& services) {
    // A failed sync does not stop the send: it goes on with what the last
    // good sync found, and the node refuses what is no longer spendable.
    (void)tui_sync(s, services, false);
    // The checks run from the wallet itself to the amount, the sync and the balance. Only then is
    // a transfer built.
    if (s.keyring.empty() || !s.document) return bad(s, "no wallet");
    const auto amount = parse_amount(s.send_inputs[1]);
    if (!amount) return bad(s, "Amount not understood.");
    if (!s.sync) return bad(s, "Sync with a node first.");
    if (s.sync->balance < *amount) return bad(s, "Insufficient balance.");
    const std::string recipient(trim_ws(s.send_inputs[0]));
    const std::string memo(trim_ws(s.send_inputs[2]));
    // keyring.front() is always the index-0 key set, because keyring_of includes 0 and sorts in
    // ascending order.
    auto tx = build_transfer(s.keyring.front(), s.sync->spendable, recipient, *amount, memo);
    if (!tx) return bad(s, tx.error_text());
    auto txid = services.submit(tui_peer_list(s), *tx);
    if (!txid) return bad(s, txid.error_text());

    // From here on the payment is out: the screen must not invite sending
    // it a second time, even when the record of it cannot be stored.
    record_send(*s.document, *txid, *amount, memo, recipient);
    // substr keeps the whole id if it is shorter than 10 characters.
    const std::string short_id = txid->substr(0, 10);
    auto stored = store(s);
    // The fields are cleared whether or not the record was stored, so Enter cannot resend the same
    // payment.
    for (std::string& field : s.send_inputs) field.clear();
    s.send_focus = 0;
    if (stored) {
        good(s, "Submitted " + short_id + ". Waiting for node confirmations.");
    } else {
        bad(s, "Submitted " + short_id + ". Wallet file not saved: " + stored.error_text());
    }
    (void)tui_sync(s, services, false);
    s.screen = TuiScreen::wallet;
}

void new_receive_address(TuiState& s) {
    if (!s.passphrase) return bad(s, "No passphrase in this session \xE2\x80\x94 open again.");
    if (!s.document) return bad(s, "No wallet file.");
    // The file and the open document must agree on the address book, so
    // the new entry is taken back when it cannot be stored.
    json before = *s.document;
    auto added = add_receive_address(*s.document);
    if (added) {
        if (auto saved = store(s); !saved) added = saved.error();
    }
    if (!added) {
        // The changed document is wiped before the copy replaces it, so its mnemonic-bearing
        // contents do not linger.
        wipe_json(*s.document);
        *s.document = std::move(before);
        return bad(s, added.error_text());
    }
    // After a successful store, the saved copy is no longer needed and is wiped.
    wipe_json(before);
    // The keyring is rebuilt so that it includes the new index.
    rebuild_keyring(s);
    good(s, "Receive address #" + std::to_string(added->index) + ".");
}

// H on the wallet screen and H on the history screen alike: the newest
// entry (the first one) is selected, unless the selection held before
// lies beyond the new list, which then selects its last entry.
void show_history(TuiState& s, const TuiServices& services) {
    const std::size_t before = s.history_selection;
    auto synced = tui_sync(s, services, false);
    if (!synced) return bad(s, synced.error_text());
    const std::size_t n = s.sync ? s.sync->history.size() : 0;
    // Example: with a selection of 5 and a new list of 3 entries, entry 2 is selected; with a
    // selection of 1, entry 0 is.
    s.history_selection = n > 0 && before >= n ? n - 1 : 0;
    s.screen = TuiScreen::history;
}

void save_peers(TuiState& s, const TuiServices& services) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < kTuiPeerFields; ++i) {
        const std::string_view text = trim_ws(s.peer_inputs[i]);
        if (text.empty()) continue;
        // The file holds normalised peer texts only: a typo is shown here,
        // not discovered later as a node that never answers.
        auto peer = normalize_peer(text);
        if (!peer) {
            s.peer_focus = i;
            return bad(s, peer.error_text());
        }
        // Duplicates are dropped and the first occurrence keeps its place. Example: "a, b, a" is
        // saved as "a, b".
        if (std::find(list.begin(), list.end(), *peer) == list.end()) list.push_back(*peer);
    }
    // The peer file is written before the document is touched. If writing it fails, the document
    // is left as it was.
    if (auto written = write_peer_file(s.wallet_path, list); !written) return bad(s, written.error_text());
    if (s.document && s.document->is_object()) {
        (*s.document)["nodes"] = list;
        if (auto stored = store(s); !stored) return bad(s, stored.error_text());
    }
    refresh_reachable(s, services);
    good(s, std::to_string(list.size()) + " peers saved.");
    go_back(s);
}

/*---- Screens ----*/

void on_welcome(TuiState& s, const TuiKey& key, const TuiServices& services) {
    // Escape, or Q in either case, quits from here.
    if (key.code == TuiKeyCode::escape || is_letter(key, 'q')) {
        s.quit = true;
    } else if (is_letter(key, 'n')) {
        start_new_wallet(s, true);
    } else if (is_letter(key, 'o')) {
        start_open(s);
    } else if (is_letter(key, 'i')) {
        start_import(s);
    } else if (is_letter(key, 'p')) {
        start_peers(s, services);
    }
}

void on_open(TuiState& s, const TuiKey& key, const TuiServices& services) {
    if (key.code == TuiKeyCode::escape) {
        // The typed passphrase is cleared on the way out.
        s.open_input.clear();
        go_back(s);
    } else if (key.code == TuiKeyCode::enter) {
        open_wallet(s, services);
    } else {
        edit_secret(s.open_input, key);
    }
}

void on_import(TuiState& s, const TuiKey& key) {
    if (key.code == TuiKeyCode::escape) {
        s.import_input.clear();
        go_back(s);
    } else if (key.code == TuiKeyCode::enter) {
        accept_words(s);
    } else {
        edit_secret(s.import_input, key);
    }
}

void on_passphrase(TuiState& s, const TuiKey& key) {
    if (key.code == TuiKeyCode::escape) {
        s.pending_words.reset();
        s.pass_input.clear();
        s.repeat_input.clear();
        go_back(s);
    } else if (key.code == TuiKeyCode::enter) {
        if (s.pass_input.size() > 7) {
            // The repeat is cleared on the way in, so an earlier repeat can never match by
            // accident.
            s.repeat_input.clear();
            s.screen = TuiScreen::repeat;
        } else {
            bad(s, "At least 8 characters.");
        }
    } else {
        edit_secret(s.pass_input, key);
    }
}

void on_repeat(TuiState& s, const TuiKey& key, const TuiServices& services) {
    if (key.code == TuiKeyCode::escape) {
        // Going back keeps the first passphrase.
        s.repeat_input.clear();
        s.screen = TuiScreen::passphrase;
    } else if (key.code == TuiKeyCode::enter) {
        create_wallet(s, services);
    } else {
        edit_secret(s.repeat_input, key);
    }
}

void on_seed(TuiState& s, const TuiKey& key) {
    // Space works the same as Enter here.
    if (key.code == TuiKeyCode::enter || (key.code == TuiKeyCode::text && key.ch == U' ')) {
        s.screen = s.document ? TuiScreen::wallet : TuiScreen::welcome;
    } else if (key.code == TuiKeyCode::escape) {
        go_back(s);
    }
}

void on_wallet(TuiState& s, const TuiKey& key, const TuiServices& services) {
    if (key.code == TuiKeyCode::escape) {
        // Escape closes and wipes the wallet. Q quits with it still open, and ~TuiState closes it.
        tui_close_wallet(s);
        s.screen = TuiScreen::welcome;
    } else if (is_letter(key, 'q')) {
        s.quit = true;
    } else if (is_letter(key, 's')) {
        s.screen = TuiScreen::send;
    } else if (is_letter(key, 'h')) {
        show_history(s, services);
    } else if (is_letter(key, 'a')) {
        s.screen = TuiScreen::addresses;
    } else if (is_letter(key, 'n')) {
        s.screen = TuiScreen::notes;
    } else if (is_letter(key, 'b')) {
        if (s.seed_words) {
            s.screen = TuiScreen::seed;
        } else {
            bad(s, "No seed in this session.");
        }
    } else if (is_letter(key, 'p')) {
        start_peers(s, services);
    } else if (is_letter(key, 'y')) {
        auto synced = tui_sync(s, services, false);
        if (synced) {
            good(s, *synced);
        } else {
            bad(s, synced.error_text());
        }
    } else if (is_letter(key, 'w')) {
        start_new_wallet(s, false);
    } else if (is_letter(key, 'i')) {
        start_import(s);
    }
}

void on_send(TuiState& s, const TuiKey& key, const TuiServices& services) {
    if (key.code == TuiKeyCode::escape) {
        s.screen = TuiScreen::wallet;
    } else if (key.code == TuiKeyCode::enter) {
        send_payment(s, services);
    } else if (is_focus_key(key)) {
        move_focus(s.send_focus, kTuiSendFields, key);
    } else {
        // A stale focus is reset so that the index into send_inputs stays in range.
        if (s.send_focus >= kTuiSendFields) s.send_focus = 0;
        edit_field(s.send_inputs[s.send_focus], key);
    }
}

void on_peers(TuiState& s, const TuiKey& key, const TuiServices& services) {
    if (key.code == TuiKeyCode::escape) {
        go_back(s);
    } else if (key.code == TuiKeyCode::enter) {
        save_peers(s, services);
    } else if (is_focus_key(key)) {
        move_focus(s.peer_focus, kTuiPeerFields, key);
    } else {
        if (s.peer_focus >= kTuiPeerFields) s.peer_focus = 0;
        edit_field(s.peer_inputs[s.peer_focus], key);
    }
}

void on_history(TuiState& s, const TuiKey& key, const TuiServices& services) {
    // n is read before any key is handled. Up, Down and Enter do nothing on an empty list.
    const std::size_t n = s.sync ? s.sync->history.size() : 0;
    if (key.code == TuiKeyCode::escape || is_lower_q(key)) {
        s.screen = TuiScreen::wallet;
    } else if (key.code == TuiKeyCode::up || key.code == TuiKeyCode::down) {
        if (n == 0) return;
        clamp_selection(s);
        if (key.code == TuiKeyCode::up) {
            // The selection wraps: Up from the first entry goes to the last, and Down from the
            // last goes to the first.
            s.history_selection = s.history_selection == 0 ? n - 1 : s.history_selection - 1;
        } else {
            s.history_selection = (s.history_selection + 1) % n;
        }
    } else if (key.code == TuiKeyCode::enter) {
        if (n == 0) return;
        clamp_selection(s);
        s.screen = TuiScreen::transaction;
    } else if (is_letter(key, 'h')) {
        show_history(s, services);
    }
}

void on_addresses(TuiState& s, const TuiKey& key) {
    if (key.code == TuiKeyCode::escape || is_lower_q(key)) {
        s.screen = TuiScreen::wallet;
    } else if (key.code == TuiKeyCode::enter || is_letter(key, 'n')) {
        new_receive_address(s);
    }
}

}  // namespace

/*---- Public ----*/

TuiState::~TuiState() { tui_close_wallet(*this); }

// Fills each service slot with the network call it stands for. tui_sync treats choose as optional
// and checks it before calling.
TuiServices network_services() {
    TuiServices s;
    s.query_status = [](std::string_view peer) { return query_status(peer); };
    s.sync = [](const std::vector<std::string>& peers, json& document, const MasterSeed* master) {
        return sync_document(peers, document, master);
    };
    s.choose = [](const std::vector<std::string>& peers) { return choose_node(peers); };
    s.submit = [](const std::vector<std::string>& peers, const Transaction& tx) { return submit_to_node(peers, tx); };
    return s;
}

// The open document's "nodes" wins when it yields any peer. Otherwise the peer file found through
// the wallet path is used.
std::vector<std::string> tui_peer_list(const TuiState& state) {
    if (state.document && state.document->is_object()) {
        auto nodes = state.document->find("nodes");
        if (nodes != state.document->end()) {
            std::vector<std::string> list = peer_texts(*nodes);
            if (!list.empty()) return list;
        }
    }
    return read_peer_file(state.wallet_path);
}

void tui_close_wallet(TuiState& s) {
    // The document holds the mnemonic, so it is wiped before it is released.
    if (s.document) wipe_json(*s.document);
    s.document.reset();
    s.passphrase.reset();
    s.master.reset();
    s.keyring.clear();
    s.seed_words.reset();
    s.pending_words.reset();
    s.sync.reset();
    s.node.reset();
    // -1 is the same "no height" that stored_sync_height returns.
    s.synced_height = -1;
    s.last_sync_time = 0;
    s.history_selection = 0;
    s.open_input.clear();
    s.import_input.clear();
    s.pass_input.clear();
    s.repeat_input.clear();
    for (std::string& field : s.send_inputs) field.clear();
    s.send_focus = 0;
}

Result<std::string> tui_sync(TuiState& s, const TuiServices& services, bool from_scratch) {
    if (!s.document) return fail("Open a wallet first.");
    // A full sync resets the document's sync data before the services see it.
    if (from_scratch) reset_sync(*s.document);
    if (!s.master) {
        // The master seed is derived lazily here when the state has none yet. Without a mnemonic
        // the sync gets a null master.
        if (const std::string* m = mnemonic_of(*s.document)) s.master = master_seed(*m);
    }
    auto outcome = services.sync(tui_peer_list(s), *s.document, s.master ? &*s.master : nullptr);
    if (!outcome) return outcome.error();
    // A sync that found nothing new leaves the file as it is; one from
    // scratch is stored anyway, since it replaced the stored cache.
    if (outcome->changed || from_scratch) {
        if (auto stored = store(s); !stored) return stored.error();
    }
    // The keyring is rebuilt from the document as the sync left it.
    rebuild_keyring(s);
    s.synced_height = stored_sync_height(*s.document);
    s.sync = std::move(outcome->view);
    // The status line shows the best node as it stands after the sync,
    // asked afresh; when none answers now, the last known one stays.
    if (services.choose) {
        if (auto node = services.choose(tui_peer_list(s))) s.node = std::move(*node);
    }
    s.last_sync_time = now_seconds();
    return "Synced to height " + std::to_string(s.synced_height) + ".";
}

// Returns true for the keys whose handlers run a sync, ask peers, or load or save the wallet file.
bool tui_key_may_block(const TuiState& s, const TuiKey& key) {
    const bool enter = key.code == TuiKeyCode::enter;
    switch (s.screen) {
        case TuiScreen::welcome: return is_letter(key, 'p');
        case TuiScreen::open:
        case TuiScreen::repeat:
        case TuiScreen::send:
        case TuiScreen::peers: return enter;
        case TuiScreen::wallet: return is_letter(key, 'h') || is_letter(key, 'y') || is_letter(key, 'p');
        case TuiScreen::history: return is_letter(key, 'h');
        case TuiScreen::addresses: return enter || is_letter(key, 'n');
        default: return false;
    }
}

void tui_handle_key(TuiState& s, const TuiKey& key, const TuiServices& services) {
    // The flash line is only ever replaced by the next report: a message
    // (a warning that a file will be replaced, why a send was refused)
    // stays in view while the user types the answer to it.
    switch (s.screen) {
        case TuiScreen::welcome: return on_welcome(s, key, services);
        case TuiScreen::open: return on_open(s, key, services);
        case TuiScreen::import: return on_import(s, key);
        case TuiScreen::passphrase: return on_passphrase(s, key);
        case TuiScreen::repeat: return on_repeat(s, key, services);
        case TuiScreen::seed: return on_seed(s, key);
        case TuiScreen::wallet: return on_wallet(s, key, services);
        case TuiScreen::send: return on_send(s, key, services);
        case TuiScreen::notes:
            // The notes and transaction screens only go back. Escape or a lower-case q returns to
            // the screen they came from.
            if (key.code == TuiKeyCode::escape || is_lower_q(key)) s.screen = TuiScreen::wallet;
            return;
        case TuiScreen::peers: return on_peers(s, key, services);
        case TuiScreen::history: return on_history(s, key, services);
        case TuiScreen::transaction:
            if (key.code == TuiKeyCode::escape || is_lower_q(key)) s.screen = TuiScreen::history;
            return;
        case TuiScreen::addresses: return on_addresses(s, key);
    }
}

}  // namespace zol
