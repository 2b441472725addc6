// The terminal wallet's screens as text: what each screen shows for a
// given state. The terminal layer only paints these lines.
#include <algorithm>
#include <cstdio>

#include <sodium.h>

#include "text.h"
#include "tui.h"
#include "walletdb.h"

namespace zol {

namespace {

// Each constant is a UTF-8 byte sequence for one character, so utf8_length counts it as one when
// lines are padded.
constexpr const char* kDash = "\xE2\x80\x94";    // "—"
constexpr const char* kBullet = "\xE2\x80\xA2";  // "•"
constexpr const char* kUp = "\xE2\x97\x8F";      // "●"
constexpr const char* kDown = "\xE2\x97\x8B";    // "○"


// Empty text shows as a dash so that a field never looks blank. Any other text goes through
// one_line, as text taken from the state does throughout these screens.
std::string or_dash(std::string_view text) { return text.empty() ? kDash : one_line(text); }

// Shows one bullet per character of the secret, so only its length is on screen. When the bytes
// are not valid UTF-8, the byte count is used instead. Example: a five-character passphrase gives
// five bullets, which is 15 bytes because each bullet takes three.
std::string masked(const SecretString& input) {
    std::string out;
    const std::size_t n = utf8_length(input.view()).value_or(input.size());
    for (std::size_t i = 0; i < n; ++i) out += kBullet;
    return out;
}

// Pads by character count, not by bytes, so text with multi-byte characters still lines up. Text
// already at or past the width comes back whole and is never cut. Example: pad_right("ab", 5)
// gives "ab" and three spaces.
std::string pad_right(std::string text, std::size_t width) {
    const std::size_t n = utf8_length(text).value_or(text.size());
    if (n < width) text.append(width - n, ' ');
    return text;
}

// Works like pad_right but puts the spaces in front, which right-aligns amounts. Example: a
// four-character amount padded to 22 gets 18 leading spaces.
std::string pad_left(std::string text, std::size_t width) {
    const std::size_t n = utf8_length(text).value_or(text.size());
    if (n < width) text.insert(0, width - n, ' ');
    return text;
}

// Screens are built only by appending, so the order of calls is the order on screen. The index of
// a line is what the focus values set below count in.
void add(TuiView& v, std::string text, TuiStyle style = TuiStyle::normal) {
    v.lines.push_back({std::move(text), style});
}

// Breaks a long typed phrase at its spaces so the whole of it stays in
// view; a piece longer than the width is cut hard.
void add_wrapped_input(TuiView& v, std::string_view text, int width) {
    // Each line gets the width less four, but never fewer than 8 characters. Example: width 40
    // gives 36 characters a line, and width 10 gives 8.
    const std::size_t room = static_cast<std::size_t>(std::max(8, width - 4));
    std::string line;
    std::size_t line_len = 0;
    auto flush = [&] {
        add(v, "  " + line);
        line.clear();
        line_len = 0;
    };
    while (!text.empty()) {
        auto c = utf8_next(text);
        // A byte that utf8_next cannot decode is taken as one byte, so the loop always moves
        // forward.
        const std::size_t len = c ? c->len : 1;
        // The break is decided before the next character is appended, so a line holds at most room
        // characters. Example with room 8 and "abc defghij": at "abc defg" the h moves "defg"
        // down, "abc " is flushed, and the next line goes on as "defgh".
        if (line_len >= room) {
            // Move a started word to the next line when there is a space to break at.
            const std::size_t space = line.rfind(' ');
            // If the space is the last character, the line already ends at a word boundary and is
            // flushed whole. If there is no space at all, the word is cut where it stands.
            if (space != std::string::npos && space + 1 < line.size()) {
                std::string rest = line.substr(space + 1);
                line.resize(space + 1);
                flush();
                line = rest;
                line_len = utf8_length(line).value_or(line.size());
            } else {
                flush();
            }
        }
        line.append(one_line(text.substr(0, len)));
        ++line_len;
        text.remove_prefix(len);
    }
    // The last piece is flushed even when it is empty. So an empty phrase still gives one input
    // line, and lines.back() below always exists.
    flush();
    v.lines.back().style = TuiStyle::input;  // the caret follows the last piece
}

void welcome_view(TuiView& v) {
    v.title = " welcome ";
    add(v, "  Wallet (terminal)", TuiStyle::heading);
    add(v, "  13 Latin words. No account. No issuer.");
    add(v, "  Amount and memo only for you and the recipient.");
    add(v, "");
    add(v, "  [N] New \xE2\x80\x94 create a wallet with a passphrase");
    add(v, "  [O] Open \xE2\x80\x94 stored file");
    add(v, "  [I] Import \xE2\x80\x94 13 words, then passphrase");
    add(v, "  [P] Peers \xE2\x80\x94 other nodes (1\xE2\x80\x93" "5)");
    add(v, "  [Q] Quit");
    v.hint = "  [N] New  [O] Open  [I] Import  [P] Peers  [Q] Quit";
}

void seed_view(TuiView& v, const TuiState& s, int width) {
    v.title = " Seed ";
    add(v, "  Write these down. Whoever has the words has the coins.", TuiStyle::heading);
    add(v, "");
    // Without an open wallet, only the heading and the continue hint are shown.
    if (s.wallet) {
        // Each word takes 16 columns: "NN. " and the word padded to 12.
        const std::size_t per_line = static_cast<std::size_t>(std::clamp((width - 2) / 16, 1, 5));
        const Words& words = s.wallet->seed_words;
        std::string line = "  ";
        for (std::size_t i = 0; i < words.size(); ++i) {
            char num[24];
            // %2zu right-aligns the number, so " 9." and "10." take the same width.
            std::snprintf(num, sizeof num, "%2zu. ", i + 1);
            line += num;
            line += pad_right(one_line(words[i].view()), 12);
            // A row is emitted when it is full or at the last word, so a short final row is not
            // lost.
            if ((i + 1) % per_line == 0 || i + 1 == words.size()) {
                add(v, line);
                line = "  ";
            }
        }
    }
    add(v, "");
    add(v, "  Enter \xE2\x86\x92 continue");
    v.hint = "  Enter continue  Esc back";
}

void wallet_view(TuiView& v, const TuiState& s) {
    v.title = " wallet ";
    // Balance, note count and reserved come from a completed sync. Node, height and supply come
    // from the last chosen node. Each shows a dash while its source is absent.
    const bool synced = s.sync.has_value();
    add(v, "  Balance (only you)");
    add(v, "  " + (synced ? format_amount(s.sync->balance) : std::string(kDash)), TuiStyle::heading);
    add(v, "");
    add(v, "  Receive address");
    add(v, "  " + or_dash(s.wallet ? current_address(s.wallet->document) : ""));
    add(v, "");
    const std::string notes = synced ? std::to_string(s.sync->spendable.size()) : kDash;
    const std::string node = s.node ? or_dash(s.node->peer) : kDash;
    const std::string height = s.node ? std::to_string(s.node->height) : kDash;
    const std::string supply = s.node ? format_amount(s.node->supply) : kDash;
    // synced_height is printed as it stands, so it reads -1 while no sync has stored a height;
    // tui_close_wallet sets it to -1.
    add(v, "  Notes " + notes + "   node " + node + "   height " + height + "   synced " +
               std::to_string(s.synced_height) + "   supply " + supply);
    add(v, "  Reserved " + (synced ? format_amount(s.sync->reserved) : std::string(kDash)));
    add(v, "");
    add(v, "  [S] Send  [H] History  [A] Addresses  [N] Notes  [B] Seed  [P] Peers  [Y] Sync");
    v.hint = "  [S] Send  [H] History  [A] Addresses  [N] Notes  [B] Seed  [P] Peers  [Y] Sync  [W] New  [I] Import  [Q] Quit";
}

void send_view(TuiView& v, const TuiState& s) {
    v.title = " send ";
    // Label i belongs to send_inputs[i]: 0 is the recipient, 1 the amount and 2 the memo.
    // send_payment reads the fields in that order.
    static const char* const labels[kTuiSendFields] = {" To     ", " Amount ", " Memo   "};
    for (std::size_t i = 0; i < kTuiSendFields; ++i) {
        // The focused field gets a > marker and the input style.
        const bool focused = i == s.send_focus;
        add(v, std::string(" ") + (focused ? ">" : " ") + labels[i] + one_line(s.send_inputs[i]),
            focused ? TuiStyle::input : TuiStyle::normal);
    }
    add(v, "");
    add(v, "  Tab fields \xC2\xB7 Enter send \xC2\xB7 Esc back");
    add(v, "  Only the two of you can read the memo.");
    v.hint = "  Tab fields  Enter send  Esc back";
    // The fields are the first lines of the view, so the field index is also the line index. The
    // min keeps a stale send_focus in range.
    v.focus = std::min(s.send_focus, kTuiSendFields - 1);
}

void notes_view(TuiView& v, const TuiState& s) {
    v.title = " notes ";
    // No sync at all and an empty note list look the same to the user.
    if (!s.sync || s.sync->spendable.empty()) {
        add(v, "  No notes.");
    } else {
        for (const Note& n : s.sync->spendable) {
            // Amounts are right-aligned in 22 columns and heights padded to 8. This keeps the
            // columns straight as long as the figures fit those widths.
            add(v, "  " + pad_left(format_amount(n.amount), 22) + "  height " + pad_right(std::to_string(n.height), 8) +
                       "  " + or_dash(n.memo));
        }
    }
    add(v, "");
    add(v, "  Esc back");
    v.hint = "  Esc back";
}

void peers_view(TuiView& v, const TuiState& s) {
    v.title = " peers ";
    add(v, "  Remote nodes (1\xE2\x80\x93" "5). The wallet never reads the chain file.");
    add(v, std::string("  ") + kUp + " reachable  " + kDown + " down");
    add(v, "");
    for (std::size_t i = 0; i < kTuiPeerFields; ++i) {
        const bool focused = i == s.peer_focus;
        // peer_reachable is filled by refresh_reachable. A blank field or a peer that did not
        // answer shows the down mark.
        add(v, std::string(" ") + (focused ? ">" : " ") + " " + (s.peer_reachable[i] ? kUp : kDown) + " " +
                   one_line(s.peer_inputs[i]),
            focused ? TuiStyle::input : TuiStyle::normal);
    }
    add(v, "");
    add(v, "  Enter saves \xC2\xB7 Esc back");
    v.hint = "  Tab fields  Enter save  Esc back";
    // Three lines come before the fields: the note, the legend and a blank. That is why 3 is added
    // to the field index.
    v.focus = 3 + std::min(s.peer_focus, kTuiPeerFields - 1);
}

void history_view(TuiView& v, const TuiState& s) {
    v.title = " history ";
    // Without a sync the list counts as empty.
    const std::size_t n = s.sync ? s.sync->history.size() : 0;
    if (n == 0) {
        add(v, "  No movements yet.");
    } else {
        // The selection is clamped here as well. A list that shrank after a sync is therefore
        // never indexed past its end.
        const std::size_t selected = std::min(s.history_selection, n - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const HistoryEntry& e = s.sync->history[i];
            // Pending entries are placed by acknowledgements, for example "acks 2/3", and the
            // others by block height, for example "#1042".
            const std::string where = e.dir == "pending"
                                          ? "acks " + std::to_string(e.acks) + "/" + std::to_string(e.need)
                                          : "#" + std::to_string(e.height);
            add(v, std::string(i == selected ? " >" : "  ") + " " + pad_right(tui_direction(e.dir), 8) +
                       pad_left(format_amount(e.amount), 22) + "  " + pad_right(where, 12) + "  " + one_line(e.memo),
                i == selected ? TuiStyle::selected : TuiStyle::normal);
        }
        v.focus = selected;
    }
    add(v, "");
    add(v, "  Esc back");
    v.hint = "  \xE2\x86\x91\xE2\x86\x93 select  Enter details  [E] Export CSV  Esc back";
}

void transaction_view(TuiView& v, const TuiState& s) {
    v.title = " transaction ";
    const std::size_t n = s.sync ? s.sync->history.size() : 0;
    // With no entries, only the back hint is shown.
    if (n > 0) {
        // This uses the same clamp as the list, so the details are always those of the entry the
        // list marked.
        const HistoryEntry& e = s.sync->history[std::min(s.history_selection, n - 1)];
        const bool pending = e.dir == "pending";
        add(v, "  Direction  " + tui_direction(e.dir));
        add(v, "  Amount     " + format_amount(e.amount));
        add(v, "  Memo       " + or_dash(e.memo));
        add(v, "  From       " + or_dash(e.from));
        add(v, "  To         " + or_dash(e.to));
        add(v, "  Time       " + time_text(e.time));
        // A transfer still in the mempool has no height yet; where it
        // stands is how many nodes have acknowledged it.
        add(v, "  Height     " + (pending ? "Mempool  " + std::to_string(e.acks) + "/" + std::to_string(e.need)
                                          : std::to_string(e.height)));
        add(v, "  TxHash");
        add(v, "  " + or_dash(e.txid));
    }
    add(v, "");
    add(v, "  Esc back to list");
    v.hint = "  Esc back";
}

void addresses_view(TuiView& v, const TuiState& s) {
    v.title = " addresses ";
    add(v, "  Current receive address");
    add(v, "  " + or_dash(s.wallet ? current_address(s.wallet->document) : ""));
    add(v, "");
    add(v, "  [N] New receive address");
    add(v, "");
    add(v, "  List");
    // The shape of the document is not assumed. A non-object document, a missing or non-array
    // list, or a non-object entry each simply shows nothing for that part.
    if (s.wallet && s.wallet->document.is_object()) {
        auto list = s.wallet->document.find("addresses");
        if (list != s.wallet->document.end() && list->is_array()) {
            for (const nlohmann::json& entry : *list) {
                if (!entry.is_object()) continue;
                // A field is shown if it is a string or something json_index accepts. Anything
                // else becomes empty text rather than an error.
                auto text = [&entry](const char* key) -> std::string {
                    auto it = entry.find(key);
                    if (it == entry.end()) return "";
                    if (it->is_string()) return one_line(it->get_ref<const std::string&>());
                    if (auto i = json_index(*it)) return std::to_string(*i);
                    return "";
                };
                // The index is padded to four columns, so "#3" is followed by two spaces and then
                // the address and its label.
                add(v, "  #" + pad_right(text("index"), 4) + text("address") + "  " + text("label"));
            }
        }
    }
    add(v, "");
    add(v, "  Esc back");
    v.hint = "  [N] New receive address  Esc back";
}

}  // namespace

// Lines can carry the seed words and the typed import phrase, so their bytes are zeroed before the
// strings are freed.
TuiView::~TuiView() {
    for (TuiLine& line : lines) sodium_memzero(line.text.data(), line.text.size());
}

// Only the three known directions pass through. Any other text in a history entry becomes "?", so
// that column never echoes unexpected text.
std::string tui_direction(std::string_view dir) {
    if (dir == "in" || dir == "out" || dir == "pending") return std::string(dir);
    return "?";
}

// A screen that asks for one secret: a prompt and the input as dots.
void secret_input_view(TuiView& v, const char* title, const char* prompt, const SecretString& input,
                       const char* hint) {
    // Used by the open, passphrase and repeat screens. The prompt is added as given, without
    // one_line.
    v.title = title;
    add(v, prompt);
    add(v, "");
    add(v, "  " + masked(input), TuiStyle::input);
    v.hint = hint;
}

// Builds a fresh view from the state alone on every call. The width matters only to the import and
// seed screens, which fit their text to it.
TuiView tui_view(const TuiState& s, int width) {
    TuiView v;
    // The flash line is flattened like other state text, and flash_good travels with it.
    v.flash = one_line(s.flash);
    v.flash_good = s.flash_good;
    switch (s.screen) {
        case TuiScreen::welcome: welcome_view(v); break;
        case TuiScreen::open:
            secret_input_view(v, " open ", "Passphrase of the wallet file.", s.open_input, "  Enter opens  Esc back");
            break;
        case TuiScreen::import:
            v.title = " import ";
            add(v, "  13 Latin words, spaces between them.");
            add(v, "  Then a passphrase \xE2\x80\x94 that is how you open the file again.");
            add(v, "");
            // Unlike passphrases, the import phrase is shown in clear and wrapped, so the whole
            // typed phrase can be read before it is accepted.
            add_wrapped_input(v, s.import_input.view(), width);
            add(v, "");
            add(v, "  After the words, optionally, where to start: a height or a date");
            add(v, "  (YYYY-MM-DD); none: the beginning. Payments received before the");
            add(v, "  start are not shown.");
            add(v, "");
            add(v, "  Enter continue \xC2\xB7 Esc back");
            v.hint = "  Enter continue  Esc back";
            break;
        case TuiScreen::passphrase:
            secret_input_view(v, " passphrase ", "At least 8 characters. Stores the wallet file.", s.pass_input,
                              "  Enter continue  Esc back");
            break;
        case TuiScreen::repeat:
            secret_input_view(v, " repeat ", "Passphrase once more.", s.repeat_input, "  Enter continue  Esc back");
            break;
        case TuiScreen::seed: seed_view(v, s, width); break;
        case TuiScreen::wallet: wallet_view(v, s); break;
        case TuiScreen::send: send_view(v, s); break;
        case TuiScreen::notes: notes_view(v, s); break;
        case TuiScreen::peers: peers_view(v, s); break;
        case TuiScreen::history: history_view(v, s); break;
        case TuiScreen::transaction: transaction_view(v, s); break;
        case TuiScreen::addresses: addresses_view(v, s); break;
    }
    return v;
}

std::string tui_busy_line(const SyncProgress& p) {
    const std::string ellipsis = "\xE2\x80\xA6";
    // Anything other than a running block sync with a target above its start and progress at or
    // past that start falls back to "Working…". These checks also keep the divisor, all, above
    // zero.
    if (!p.running || p.phase != "blocks" || p.target <= p.start_height || p.synced < p.start_height)
        return "Working" + ellipsis;
    // Example: start 100, target 300 and synced 150 give 50 of 200 done, which is 25%. A synced
    // height beyond the target counts as done = all, which is 100%.
    const int64_t done = std::min(p.synced, p.target) - p.start_height;
    const int64_t all = p.target - p.start_height;
    const int64_t percent = done * 100 / all;
    return "Syncing block " + std::to_string(std::max<int64_t>(p.synced, 0)) + " of " + std::to_string(p.target) +
           " (" + std::to_string(percent) + "%)" + ellipsis;
}

}  // namespace zol
