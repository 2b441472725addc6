// The terminal wallet's state machine: one key press in, the state and the
// flash line out. Nothing here touches the terminal.
#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

#include "clock.h"
#include "codec.h"
#include "history_csv.h"
#include "peer_address.h"
#include "peer_file.h"
#include "request.h"
#include "text.h"
#include "tui.h"

namespace zol {

using nlohmann::json;

namespace {

/*---- Flash ----*/

void good(TuiState& s, std::string text) {
    s.flash = std::move(text);
    s.flash_good = true;
}

void bad(TuiState& s, std::string text) {
    s.flash = std::move(text);
    s.flash_good = false;
}

/*---- Keys and text fields ----*/

bool is_letter(const TuiKey& key, char lower) {
    return key.code == TuiKeyCode::text && (key.ch == static_cast<char32_t>(lower) ||
                                            key.ch == static_cast<char32_t>(lower - 'a' + 'A'));
}

// The Q that leaves the list screens is taken in lower case only, so that
// a stray Shift+Q does not throw the user out of a long list.
bool is_lower_q(const TuiKey& key) { return key.code == TuiKeyCode::text && key.ch == U'q'; }

bool is_typable(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
    if (c >= 0xd800 && c <= 0xdfff) return false;  // surrogates are not characters
    return c <= 0x10ffff;
}

template <class Str>
void append_utf8(Str& s, char32_t c) {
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
    if (!s.empty()) s.pop_back();
}

// Appends a pasted text as typed characters: line ends and tabs become
// spaces (one for CR LF), a final line end is dropped, other control
// characters and invalid bytes are left out.
template <class Str>
void append_pasted(Str& field, std::string_view text) {
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n') || text.ends_with('\r')) {
        text.remove_suffix(1);
    }
    while (!text.empty()) {
        const auto c = utf8_next(text);
        if (!c) {
            text.remove_prefix(1);
            continue;
        }
        text.remove_prefix(c->len);
        if (c->cp == '\r' && text.starts_with('\n')) text.remove_prefix(1);
        if (c->cp == '\r' || c->cp == '\n' || c->cp == '\t') {
            field.push_back(' ');
        } else if (is_typable(c->cp)) {
            append_utf8(field, c->cp);
        }
    }
}

// Applies a typing key to a field: a printable character is appended, a
// paste appends its characters, Backspace deletes the last character,
// everything else is ignored. Returns whether the key was a typing key.
template <class Str>
bool edit_field(Str& field, const TuiKey& key) {
    if (key.code == TuiKeyCode::paste) {
        append_pasted(field, key.pasted);
        return true;
    }
    if (key.code == TuiKeyCode::backspace) {
        pop_utf8(field);
        return true;
    }
    if (key.code == TuiKeyCode::text) {
        if (is_typable(key.ch)) append_utf8(field, key.ch);
        return true;
    }
    return false;
}

bool edit_secret(SecretString& field, const TuiKey& key) { return edit_field(field.str(), key); }

// Moves a focus index over n fields, wrapping at both ends.
void move_focus(std::size_t& focus, std::size_t n, const TuiKey& key) {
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

void go_back(TuiState& s) { s.screen = s.wallet ? TuiScreen::wallet : TuiScreen::welcome; }

bool wallet_file_exists(const TuiState& s) {
    std::error_code ec;
    return std::filesystem::is_regular_file(s.wallet_path, ec);
}

// Makes a freshly opened or created wallet the open one, replacing (and
// wiping) whatever was open before.
void adopt_wallet(TuiState& s, OpenWallet wallet) {
    tui_close_wallet(s);
    s.wallet = std::move(wallet);
    s.history_selection = 0;
}

void clamp_selection(TuiState& s) {
    const std::size_t n = s.sync ? s.sync->history.size() : 0;
    if (n == 0) {
        s.history_selection = 0;
    } else if (s.history_selection >= n) {
        s.history_selection = n - 1;
    }
}

// Asks every non-blank peer field at once; the screen waits for all.
void refresh_reachable(TuiState& s, const NodeCalls& calls) {
    const std::vector<Probe> probes =
        probe_nodes(std::vector<std::string>(s.peer_inputs.begin(), s.peer_inputs.end()), calls);
    for (std::size_t i = 0; i < kTuiPeerFields; ++i) s.peer_reachable[i] = probes[i].outcome == Probe::Outcome::up;
}

/*---- Operations ----*/

void start_new_wallet(TuiState& s, bool from_welcome) {
    s.pending_words.reset();
    s.pending_start.reset();
    s.pass_input.clear();
    s.repeat_input.clear();
    if (from_welcome) {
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
    if (!wallet_file_exists(s)) {
        bad(s, "No wallet file. [N] New or [I] Import.");
        return;
    }
    s.open_input.clear();
    s.screen = TuiScreen::open;
}

void start_peers(TuiState& s, const NodeCalls& calls) {
    const std::vector<std::string> list = tui_peer_list(s);
    for (std::size_t i = 0; i < kTuiPeerFields; ++i) s.peer_inputs[i] = i < list.size() ? list[i] : "";
    s.peer_focus = 0;
    s.peer_reachable = {};
    refresh_reachable(s, calls);
    s.screen = TuiScreen::peers;
}

void open_wallet_file(TuiState& s, const NodeCalls& calls) {
    auto opened = open_wallet(s.wallet_path, s.open_input);
    if (!opened) {
        bad(s, opened.error_text());
        return;
    }
    s.open_input.clear();
    adopt_wallet(s, std::move(*opened));
    s.screen = TuiScreen::wallet;
    auto synced = tui_sync(s, calls, false);
    good(s, "Wallet opened. " + (synced ? *synced : synced.error_text()));
}

void accept_words(TuiState& s, const NodeCalls& calls) {
    // The words may be followed by where their scan starts.
    const auto [phrase, start_text] = split_import_text(s.import_input.view());
    auto words = parse_phrase(phrase);
    if (!words) {
        bad(s, "Invalid seed \xE2\x80\x94 13 Latin words.");
        return;
    }
    auto start = import_start(start_text, tui_peer_list(s), calls);
    if (!start) {
        bad(s, start.error_text());
        return;
    }
    s.pending_words = std::move(*words);
    s.pending_start = *start;
    s.import_input.clear();
    s.pass_input.clear();
    s.repeat_input.clear();
    s.screen = TuiScreen::passphrase;
    good(s, "Passphrase to store the file.");
}

void create_wallet_file(TuiState& s, const NodeCalls& calls) {
    if (s.pass_input.view() != s.repeat_input.view()) {
        s.repeat_input.clear();
        bad(s, "Passphrases do not match.");
        return;
    }
    // The pending words are used up only once the file is written, so a
    // failed save can be retried with the same words.
    const Words words = s.pending_words ? *s.pending_words : generate_phrase();
    // New words are born at the node's tip: nothing below it can be theirs.
    const std::optional<WalletBirth> birth =
        s.pending_words ? s.pending_start : birth_now(tui_peer_list(s), calls);
    auto created = create_wallet(s.wallet_path, words, s.pass_input, birth);
    if (!created) {
        bad(s, created.error_text());
        return;
    }
    s.pass_input.clear();
    s.repeat_input.clear();
    adopt_wallet(s, std::move(*created));
    s.screen = TuiScreen::wallet;
    auto synced = tui_sync(s, calls, true);
    if (synced) {
        good(s, "Saved. [B] Seed to write down. Full sync done.");
    } else {
        good(s, "Saved. Sync later: " + synced.error_text());
    }
}

void send_payment(TuiState& s, const NodeCalls& calls) {
    // A failed sync does not stop the send: it goes on with what the last
    // good sync found, and the node refuses what is no longer spendable.
    (void)tui_sync(s, calls, false);
    auto sent = submit_payment(s.wallet ? &*s.wallet : nullptr, s.sync, tui_peer_list(s), s.send_inputs[0],
                               s.send_inputs[1], s.send_inputs[2], calls);
    if (!sent) return bad(s, sent.error_text());

    // From here on the payment is out: the screen must not invite sending
    // it a second time, even when the record of it cannot be stored (the
    // next sync tries that again).
    const std::string short_id = sent->txid.substr(0, 10);
    for (std::string& field : s.send_inputs) field.clear();
    s.send_focus = 0;
    if (sent->stored) {
        good(s, "Submitted " + short_id + ". Waiting for node confirmations.");
    } else {
        bad(s, "Submitted " + short_id + ". Wallet file not saved: " + sent->stored.error_text());
    }
    (void)tui_sync(s, calls, false);
    s.screen = TuiScreen::wallet;
}

// Writes the history of the last sync as CSV beside the wallet file.
void export_history(TuiState& s) {
    if (!s.sync) return bad(s, "Sync with a node first.");
    const std::string path = history_csv_path(s.wallet_path);
    Result<void> written = write_history_csv(path, s.sync->history);
    if (!written) return bad(s, "History not saved: " + written.error_text());
    good(s, "History saved to " + path + ".");
}

void add_address(TuiState& s) {
    if (!s.wallet || s.wallet->passphrase.empty()) return bad(s, "No passphrase in this session \xE2\x80\x94 open again.");
    // The file and the open document must agree on the address book, so
    // the new entry is taken back when it cannot be stored.
    auto added = new_receive_address(*s.wallet, FailedStore::roll_back);
    if (!added) return bad(s, added.error_text());
    good(s, "Receive address #" + std::to_string(added->index) + ".");
}

// H on the wallet screen and H on the history screen alike: the newest
// entry (the first one) is selected, unless the selection held before
// lies beyond the new list, which then selects its last entry.
void show_history(TuiState& s, const NodeCalls& calls) {
    const std::size_t before = s.history_selection;
    auto synced = tui_sync(s, calls, false);
    if (!synced) return bad(s, synced.error_text());
    const std::size_t n = s.sync ? s.sync->history.size() : 0;
    s.history_selection = n > 0 && before >= n ? n - 1 : 0;
    s.screen = TuiScreen::history;
}

void save_peer_fields(TuiState& s, const NodeCalls& calls) {
    const std::vector<std::string> texts(s.peer_inputs.begin(), s.peer_inputs.end());
    // An empty list is saved as it is: reading it back gives the built-in
    // list.
    auto saved = save_peers(s.wallet_path, s.wallet ? &*s.wallet : nullptr, texts, EmptyPeers::keep_empty);
    if (!saved) {
        // The file holds normalised peer texts only: a typo is shown here,
        // at its field, not discovered later as a node that never answers.
        for (std::size_t i = 0; i < kTuiPeerFields; ++i) {
            if (!trim_ws(texts[i]).empty() && !normalize_peer(texts[i])) {
                s.peer_focus = i;
                break;
            }
        }
        return bad(s, saved.error_text());
    }
    if (!saved->stored) return bad(s, saved->stored.error_text());
    refresh_reachable(s, calls);
    good(s, std::to_string(saved->list.size()) + " peers saved.");
    go_back(s);
}

/*---- Screens ----*/

void on_welcome(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    if (key.code == TuiKeyCode::escape || is_letter(key, 'q')) {
        s.quit = true;
    } else if (is_letter(key, 'n')) {
        start_new_wallet(s, true);
    } else if (is_letter(key, 'o')) {
        start_open(s);
    } else if (is_letter(key, 'i')) {
        start_import(s);
    } else if (is_letter(key, 'p')) {
        start_peers(s, calls);
    }
}

void on_open(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    if (key.code == TuiKeyCode::escape) {
        s.open_input.clear();
        go_back(s);
    } else if (key.code == TuiKeyCode::enter) {
        open_wallet_file(s, calls);
    } else {
        edit_secret(s.open_input, key);
    }
}

void on_import(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    if (key.code == TuiKeyCode::escape) {
        s.import_input.clear();
        go_back(s);
    } else if (key.code == TuiKeyCode::enter) {
        accept_words(s, calls);
    } else {
        edit_secret(s.import_input, key);
    }
}

void on_passphrase(TuiState& s, const TuiKey& key) {
    if (key.code == TuiKeyCode::escape) {
        s.pending_words.reset();
        s.pending_start.reset();
        s.pass_input.clear();
        s.repeat_input.clear();
        go_back(s);
    } else if (key.code == TuiKeyCode::enter) {
        if (s.pass_input.size() > 7) {
            s.repeat_input.clear();
            s.screen = TuiScreen::repeat;
        } else {
            bad(s, "At least 8 characters.");
        }
    } else {
        edit_secret(s.pass_input, key);
    }
}

void on_repeat(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    if (key.code == TuiKeyCode::escape) {
        s.repeat_input.clear();
        s.screen = TuiScreen::passphrase;
    } else if (key.code == TuiKeyCode::enter) {
        create_wallet_file(s, calls);
    } else {
        edit_secret(s.repeat_input, key);
    }
}

void on_seed(TuiState& s, const TuiKey& key) {
    if (key.code == TuiKeyCode::enter || (key.code == TuiKeyCode::text && key.ch == U' ')) {
        s.screen = s.wallet ? TuiScreen::wallet : TuiScreen::welcome;
    } else if (key.code == TuiKeyCode::escape) {
        go_back(s);
    }
}

void on_wallet(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    if (key.code == TuiKeyCode::escape) {
        tui_close_wallet(s);
        s.screen = TuiScreen::welcome;
    } else if (is_letter(key, 'q')) {
        s.quit = true;
    } else if (is_letter(key, 's')) {
        s.screen = TuiScreen::send;
    } else if (is_letter(key, 'h')) {
        show_history(s, calls);
    } else if (is_letter(key, 'a')) {
        s.screen = TuiScreen::addresses;
    } else if (is_letter(key, 'n')) {
        s.screen = TuiScreen::notes;
    } else if (is_letter(key, 'b')) {
        if (s.wallet && !s.wallet->seed_words.empty()) {
            s.screen = TuiScreen::seed;
        } else {
            bad(s, "No seed in this session.");
        }
    } else if (is_letter(key, 'p')) {
        start_peers(s, calls);
    } else if (is_letter(key, 'y')) {
        auto synced = tui_sync(s, calls, false);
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

// What the To field held.
enum class RequestInTo : uint8_t { none, address, details, unreadable };

// Spreads a payment request in the To field over To, Amount and Memo. A
// bare "zol:" address only loses its scheme; one that cannot be read
// stays, with its reason on the flash line.
RequestInTo take_request(TuiState& s) {
    std::string& to = s.send_inputs[0];
    if (!has_request_scheme(to)) return RequestInTo::none;
    Result<PaymentRequest> r = parse_payment_request(to);
    if (!r) {
        bad(s, r.error_text());
        return RequestInTo::unreadable;
    }
    to = r->address;
    if (!r->has_details()) return RequestInTo::address;
    s.send_inputs[1] = r->amount ? format_amount(*r->amount) : std::string();
    s.send_inputs[2] = r->memo;
    good(s, "Payment request read: check amount and memo, Enter sends.");
    return RequestInTo::details;
}

void on_send(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    if (s.send_focus >= kTuiSendFields) s.send_focus = 0;
    if (key.code == TuiKeyCode::escape) {
        s.screen = TuiScreen::wallet;
    } else if (key.code == TuiKeyCode::enter) {
        // A request is shown spread over the fields before it is paid.
        const RequestInTo in_to = take_request(s);
        if (in_to == RequestInTo::details || in_to == RequestInTo::unreadable) return;
        send_payment(s, calls);
    } else if (is_focus_key(key)) {
        if (s.send_focus == 0) take_request(s);
        move_focus(s.send_focus, kTuiSendFields, key);
    } else if (key.code == TuiKeyCode::paste && s.send_focus == 0 && has_request_scheme(key.pasted)) {
        // A pasted request replaces whatever was typed into To.
        const std::string before = s.send_inputs[0];
        s.send_inputs[0].clear();
        append_pasted(s.send_inputs[0], key.pasted);
        if (take_request(s) == RequestInTo::unreadable) s.send_inputs[0] = before;
    } else {
        edit_field(s.send_inputs[s.send_focus], key);
    }
}

void on_peers(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    if (key.code == TuiKeyCode::escape) {
        go_back(s);
    } else if (key.code == TuiKeyCode::enter) {
        save_peer_fields(s, calls);
    } else if (is_focus_key(key)) {
        move_focus(s.peer_focus, kTuiPeerFields, key);
    } else {
        if (s.peer_focus >= kTuiPeerFields) s.peer_focus = 0;
        edit_field(s.peer_inputs[s.peer_focus], key);
    }
}

void on_history(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    const std::size_t n = s.sync ? s.sync->history.size() : 0;
    if (key.code == TuiKeyCode::escape || is_lower_q(key)) {
        s.screen = TuiScreen::wallet;
    } else if (key.code == TuiKeyCode::up || key.code == TuiKeyCode::down) {
        if (n == 0) return;
        clamp_selection(s);
        if (key.code == TuiKeyCode::up) {
            s.history_selection = s.history_selection == 0 ? n - 1 : s.history_selection - 1;
        } else {
            s.history_selection = (s.history_selection + 1) % n;
        }
    } else if (key.code == TuiKeyCode::enter) {
        if (n == 0) return;
        clamp_selection(s);
        s.screen = TuiScreen::transaction;
    } else if (is_letter(key, 'h')) {
        show_history(s, calls);
    } else if (is_letter(key, 'e')) {
        export_history(s);
    }
}

void on_addresses(TuiState& s, const TuiKey& key) {
    if (key.code == TuiKeyCode::escape || is_lower_q(key)) {
        s.screen = TuiScreen::wallet;
    } else if (key.code == TuiKeyCode::enter || is_letter(key, 'n')) {
        add_address(s);
    }
}

}  // namespace

/*---- Public ----*/

TuiState::~TuiState() { tui_close_wallet(*this); }

std::vector<std::string> tui_peer_list(const TuiState& state) {
    return wallet_peer_list(state.wallet_path, state.wallet ? &state.wallet->document : nullptr);
}

void tui_close_wallet(TuiState& s) {
    s.wallet.reset();
    s.pending_words.reset();
    s.pending_start.reset();
    s.sync.reset();
    s.node.reset();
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

Result<std::string> tui_sync(TuiState& s, const NodeCalls& calls, bool from_scratch) {
    if (!s.wallet) return fail("Open a wallet first.");
    auto synced = sync_and_store(*s.wallet, tui_peer_list(s), from_scratch, calls);
    if (!synced) return synced.error();
    if (!synced->stored) return synced->stored.error();
    s.synced_height = synced_height(s.wallet->document);
    s.sync = std::move(synced->outcome.view);
    // The status line shows the best node as it stands after the sync,
    // asked afresh; when none answers now, the last known one stays.
    if (calls.choose) {
        if (auto node = calls.choose(tui_peer_list(s))) s.node = std::move(*node);
    }
    s.last_sync_time = now_seconds();
    return "Synced to height " + std::to_string(s.synced_height) + ".";
}

bool tui_key_may_block(const TuiState& s, const TuiKey& key) {
    const bool enter = key.code == TuiKeyCode::enter;
    switch (s.screen) {
        case TuiScreen::welcome: return is_letter(key, 'p');
        case TuiScreen::open:
        case TuiScreen::repeat:
        case TuiScreen::send:
        case TuiScreen::import:
        case TuiScreen::peers: return enter;
        case TuiScreen::wallet: return is_letter(key, 'h') || is_letter(key, 'y') || is_letter(key, 'p');
        case TuiScreen::history: return is_letter(key, 'h');
        case TuiScreen::addresses: return enter || is_letter(key, 'n');
        default: return false;
    }
}

void tui_handle_key(TuiState& s, const TuiKey& key, const NodeCalls& calls) {
    // The flash line is only ever replaced by the next report: a message
    // (a warning that a file will be replaced, why a send was refused)
    // stays in view while the user types the answer to it.
    switch (s.screen) {
        case TuiScreen::welcome: return on_welcome(s, key, calls);
        case TuiScreen::open: return on_open(s, key, calls);
        case TuiScreen::import: return on_import(s, key, calls);
        case TuiScreen::passphrase: return on_passphrase(s, key);
        case TuiScreen::repeat: return on_repeat(s, key, calls);
        case TuiScreen::seed: return on_seed(s, key);
        case TuiScreen::wallet: return on_wallet(s, key, calls);
        case TuiScreen::send: return on_send(s, key, calls);
        case TuiScreen::notes:
            if (key.code == TuiKeyCode::escape || is_lower_q(key)) s.screen = TuiScreen::wallet;
            return;
        case TuiScreen::peers: return on_peers(s, key, calls);
        case TuiScreen::history: return on_history(s, key, calls);
        case TuiScreen::transaction:
            if (key.code == TuiKeyCode::escape || is_lower_q(key)) s.screen = TuiScreen::history;
            return;
        case TuiScreen::addresses: return on_addresses(s, key);
    }
}

}  // namespace zol
