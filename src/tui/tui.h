// The terminal wallet: a full-screen text front-end for machines without a
// desktop. It works on the wallet file, the light client and transfer
// building directly, not through the desktop's session.
//
// It is split in three so that everything but the terminal can be tested
// without one:
//   - the state machine: one TuiState, changed by one key at a time
//     (tui_handle_key); every operation runs to completion inside the key
//     press that started it and reports through the state's flash line;
//   - the view: the texts of the current screen (tui_view), a pure
//     function of the state and the width;
//   - the terminal: raw mode, the alternate screen and the drawing loop
//     (run_tui), which restores the terminal however the run ends.
// Network access goes through NodeCalls so tests can stand in for nodes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "light.h"
#include "result.h"
#include "secret.h"
#include "seed.h"
#include "sync_progress.h"
#include "wallet_ops.h"

namespace zol {

/*---- Keys ----*/

enum class TuiKeyCode : uint8_t { text, enter, escape, backspace, tab, back_tab, up, down, other, paste };

// Longest pasted text kept, in bytes; the rest of a paste is dropped.
inline constexpr std::size_t kTuiMaxPaste = 8192;

// One key press: a character (code text, with its code point), a named
// key, or a whole pasted text (code paste), which a terminal in bracketed
// paste mode hands over at once.
struct TuiKey {
    TuiKeyCode code = TuiKeyCode::other;
    char32_t ch = 0;
    std::string pasted;

    static TuiKey text(char32_t c) { return {TuiKeyCode::text, c, {}}; }
    static TuiKey named(TuiKeyCode c) { return {c, 0, {}}; }
    static TuiKey paste(std::string text) { return {TuiKeyCode::paste, 0, std::move(text)}; }
};

/*---- State ----*/

enum class TuiScreen : uint8_t {
    welcome,
    open,
    import,
    passphrase,
    repeat,
    seed,
    wallet,
    send,
    notes,
    peers,
    history,
    transaction,
    addresses,
};

inline constexpr std::size_t kTuiSendFields = 3;
inline constexpr std::size_t kTuiPeerFields = 5;

// The whole application state, owned by the entry function for the run.
// Everything secret in it wipes itself (the open wallet's document
// included).
struct TuiState {
    TuiState() = default;
    TuiState(const TuiState&) = delete;
    TuiState& operator=(const TuiState&) = delete;
    ~TuiState();

    TuiScreen screen = TuiScreen::welcome;
    std::string wallet_path;  // resolved once at start

    // The open wallet: document, passphrase, seed words, master seed and key
    // ring (its first entry sends).
    std::optional<OpenWallet> wallet;
    std::optional<Words> pending_words;  // accepted on the import screen
    std::optional<WalletBirth> pending_start;  // where their scan starts

    // Inputs.
    SecretString open_input;
    SecretString import_input;
    SecretString pass_input;
    SecretString repeat_input;
    std::array<std::string, kTuiSendFields> send_inputs;  // recipient, amount, memo
    std::size_t send_focus = 0;
    std::array<std::string, kTuiPeerFields> peer_inputs;
    std::size_t peer_focus = 0;
    std::array<bool, kTuiPeerFields> peer_reachable{};

    // What the last sync found.
    std::optional<SyncView> sync;
    std::optional<NodeStatus> node;
    int64_t synced_height = -1;
    int64_t last_sync_time = 0;
    std::size_t history_selection = 0;

    // One line of feedback: information (good) or an error (bad).
    std::string flash;
    bool flash_good = true;

    bool quit = false;
};

// The peer list every network operation uses: the document's "nodes" when
// a wallet is open and that is a non-empty list of texts, else the peer
// list file beside the wallet file, else the built-in list.
std::vector<std::string> tui_peer_list(const TuiState& state);

// Handles one key press on the current screen. Never fails: outcomes are
// shown through the flash line and the screen.
//
// A text field takes a paste as if its characters were typed, line ends
// and tabs as spaces (a final line end dropped). A payment request in the
// send screen's To field is spread over To, Amount and Memo when it is
// pasted, when the field is left, or at Enter, which then does not send
// yet, so that the user sees what is asked before paying it. On the
// history screen E writes the history as CSV beside the wallet file.
void tui_handle_key(TuiState& state, const TuiKey& key, const NodeCalls& calls);

// Whether this key starts an operation that may take seconds (network,
// memory-hard key derivation), so the terminal can say it is working.
bool tui_key_may_block(const TuiState& state, const TuiKey& key);

// Forgets the open wallet (its secrets wiped), the pending words, the sync
// result and node status, and every input. The wallet file is not written.
void tui_close_wallet(TuiState& state);

// Syncs the open wallet (after reset_sync when from_scratch), stores the
// document when it changed or the file was behind, rebuilds the key ring,
// asks for the best node again for the status line (keeping the last one
// when none answers) and returns "Synced to height N.". Fails with "Open a
// wallet first." or the sync's or the store's error; the sync result is
// then unchanged (a failed store is tried again at the next sync).
Result<std::string> tui_sync(TuiState& state, const NodeCalls& calls, bool from_scratch);

/*---- View ----*/

enum class TuiStyle : uint8_t { normal, heading, selected, good, bad, input };

struct TuiLine {
    std::string text;
    TuiStyle style = TuiStyle::normal;
};

// The texts of one screen: title, content lines, the flash line and the
// key hint line. focus is the content line that must stay visible when
// the content is taller than the terminal (the selected history entry).
struct TuiView {
    TuiView() = default;
    TuiView(const TuiView&) = default;
    TuiView(TuiView&&) = default;
    TuiView& operator=(const TuiView&) = default;
    TuiView& operator=(TuiView&&) = default;
    // The seed and import screens carry the phrase in clear text.
    ~TuiView();

    std::string title;
    std::vector<TuiLine> lines;
    std::string hint;
    std::string flash;
    bool flash_good = true;
    std::size_t focus = 0;
};

// The frame's texts.
inline constexpr std::string_view kTuiBrand = " ZOL ";
inline constexpr std::string_view kTuiMotto = " Neighbourhood \xC2\xB7 Time \xC2\xB7 Voucher ";

// The current screen laid out for a content area `width` columns wide.
TuiView tui_view(const TuiState& state, int width);

// The history direction as shown: "in", "out", "pending", else "?".
std::string tui_direction(std::string_view dir);

// The busy line shown while an operation blocks: the running sync's blocks
// ("Syncing block 4095 of 9999 (41%)…") once it scans, else "Working…".
std::string tui_busy_line(const SyncProgress& progress);

/*---- Terminal ----*/

// Runs the terminal wallet on the controlling terminal until the user
// quits (or SIGINT, SIGTERM or SIGHUP arrive). Fails with a text when
// standard input or output is not a terminal or the terminal cannot be set
// up, or with the text of an unexpected internal error; the terminal is
// restored in every case.
Result<void> run_tui();

}  // namespace zol
