#include "session_ops.h"

#include <optional>
#include <vector>

#include "history_csv.h"
#include "peer_file.h"
#include "text.h"
#include "wallet_ops.h"

namespace zol {

using nlohmann::json;

namespace {

// The session reaches nodes over the network; only the terminal wallet's
// tests stand in for them.
const NodeCalls& calls() {
    static const NodeCalls c = network_calls();
    return c;
}

// The two checks before the address book may change; the open wallet when
// they pass.
OpenWallet* editable_wallet(WalletSession& s) {
    if (!s.wallet || s.wallet->passphrase.empty()) {
        s.set_flash("No passphrase in this session.", false);
        return nullptr;
    }
    return &*s.wallet;
}

// A wallet about to be installed must not show, or spend from, the sync
// result of the wallet that was open before it (a host may save or open a
// wallet without locking first); when its own first sync fails, it shows
// nothing until one succeeds.
void forget_sync_result(WalletSession& s) { s.sync_view.reset(); }

}  // namespace

void probe_peers(WalletSession& s) {
    std::vector<std::string> texts;
    for (const PeerSlot& slot : s.peers) texts.push_back(slot.text);
    const std::vector<Probe> probes = probe_nodes(texts, calls());
    for (std::size_t i = 0; i < s.peers.size(); ++i) {
        PeerSlot& slot = s.peers[i];
        slot.status = PeerStatus::empty;
        slot.height = -1;
        // A query that broke leaves its slot "empty": nothing is known.
        if (probes[i].outcome == Probe::Outcome::up) {
            slot.status = PeerStatus::online;
            slot.height = probes[i].status->height;
        } else if (probes[i].outcome == Probe::Outcome::down) {
            slot.status = PeerStatus::offline;
        }
    }
}

void new_wallet(WalletSession& s) {
    s.pending_words.reset();
    s.pending_start.reset();
    if (s.wallet_file_exists()) s.set_flash("Existing file will be replaced. Enter a passphrase.", true);
    s.screen = Screen::setpass;
}

void import_words(WalletSession& s, const SecretString& text, std::string_view start_text) {
    auto words = parse_phrase(text.view());
    if (!words) {
        s.set_flash("Invalid seed \xE2\x80\x94 13 Latin words.", false);
        return;
    }
    auto start = import_start(start_text, s.node_list(), calls());
    if (!start) {
        s.set_flash(start.error_text(), false);
        return;
    }
    s.pending_words = std::move(*words);
    s.pending_start = *start;
    s.screen = Screen::setpass;
    s.set_flash("Passphrase to store the file.", true);
}

void set_passphrase(WalletSession& s, const SecretString& pass, const SecretString& repeat) {
    if (pass.size() < 8) {
        s.set_flash("At least 8 characters.", false);
        return;
    }
    if (pass.view() != repeat.view()) {
        s.set_flash("Passphrases do not match.", false);
        return;
    }
    // The imported words are used once; a second save makes a new phrase.
    const bool imported = s.pending_words.has_value();
    const Words words = imported ? std::move(*s.pending_words) : generate_phrase();
    const std::optional<WalletBirth> birth = imported ? s.pending_start : birth_now(s.node_list(), calls());
    s.pending_words.reset();
    s.pending_start.reset();
    auto created = create_wallet(s.wallet_path, words, pass, birth);
    if (!created) {
        s.set_flash(created.error_text(), false);
        return;
    }
    forget_sync_result(s);
    s.install(std::move(*created));
    s.screen = Screen::seed;
    sync_wallet(s, true, false);
}

void unlock_wallet(WalletSession& s, const SecretString& pass) {
    auto opened = open_wallet(s.wallet_path, pass);
    if (!opened) {
        s.set_flash(opened.error_text(), false);
        return;
    }
    forget_sync_result(s);
    s.install(std::move(*opened));
    s.screen = Screen::main;
    sync_wallet(s, false, false);
    s.set_flash("Wallet opened.", true);
}

void lock_wallet(WalletSession& s) {
    s.drop_wallet();
    // Not set_screen: the peer slots stay as the user left them.
    s.screen = s.wallet_file_exists() ? Screen::unlock : Screen::welcome;
}

void seed_done(WalletSession& s) {
    s.show_seed = false;
    s.screen = Screen::main;
}

void set_show_seed(WalletSession& s, bool on) { s.show_seed = on; }

void rotate_address(WalletSession& s) {
    OpenWallet* w = editable_wallet(s);
    if (!w) return;
    // A store that fails keeps the address: the next sync writes it.
    auto added = new_receive_address(*w, FailedStore::keep);
    if (!added) {
        s.set_flash(added.error_text(), false);
        return;
    }
    s.set_flash("Receive address #" + std::to_string(added->index) + ".", true);
}

void activate_address(WalletSession& s, uint64_t index) {
    OpenWallet* w = editable_wallet(s);
    if (!w) return;
    if (auto selected = use_receive_address(*w, index); !selected) {
        s.set_flash(selected.error_text(), false);
        return;
    }
    s.set_flash("Receive address #" + std::to_string(index) + " is current.", true);
}

void sync_wallet(WalletSession& s, bool full, bool quiet) {
    const std::vector<std::string> nodes = s.node_list();
    if (!s.wallet) {
        if (!quiet) s.set_flash("Open a wallet first.", false);
        return;
    }
    // A failed store is not reported: the document in memory is right, and
    // the next sync stores it again.
    auto synced = sync_and_store(*s.wallet, nodes, full, calls());
    if (!synced) {
        if (!quiet) s.set_flash(synced.error_text(), false);
    } else {
        s.sync_view = std::move(synced->outcome.view);
        auto node = calls().choose(nodes);
        if (node) {
            s.last_status = std::move(*node);
        } else {
            s.last_status.reset();
        }
        if (!quiet) s.set_flash("Synced to height " + std::to_string(s.synced_height()) + ".", true);
    }
    probe_peers(s);
}

void send_payment(WalletSession& s, std::string_view recipient, std::string_view amount_text, std::string_view memo) {
    sync_wallet(s, false, false);
    auto sent = submit_payment(s.wallet ? &*s.wallet : nullptr, s.sync_view, s.node_list(), recipient, amount_text,
                             memo, calls());
    if (!sent) {
        s.set_flash(sent.error_text(), false);
        return;
    }
    s.set_flash("Submitted " + sent->txid.substr(0, 10) + ". Waiting for confirmations.", true);
    sync_wallet(s, false, true);
}

void set_peers(WalletSession& s, const PeerTexts& texts, bool save) {
    for (std::size_t i = 0; i < s.peers.size(); ++i) s.peers[i].text = texts[i];
    if (!save) {
        probe_peers(s);
        return;
    }
    auto saved = save_peers(s.wallet_path, s.wallet ? &*s.wallet : nullptr,
                            std::vector<std::string>(texts.begin(), texts.end()), EmptyPeers::public_node);
    if (!saved) {
        s.set_flash(saved.error_text(), false);
        return;
    }
    s.set_flash(std::to_string(saved->list.size()) + " peers saved.", true);
    probe_peers(s);
}

PeerTexts parse_peer_argument(std::string_view json_text) {
    PeerTexts out;
    // White space around the array is any Unicode white space, as
    // everywhere else the user's text is trimmed; the parser itself knows
    // only the four JSON blanks. It would also skip a byte order mark,
    // which is not white space and so makes the text no array.
    const std::string_view text = trim_ws(json_text);
    if (text.starts_with("\xEF\xBB\xBF")) return out;
    json value;
    try {
        value = json::parse(text);
    } catch (const json::exception&) {
        return out;
    }
    if (!value.is_array()) return out;
    for (const json& e : value) {
        if (!e.is_string()) return PeerTexts{};
    }
    for (std::size_t i = 0; i < out.size() && i < value.size(); ++i) out[i] = value[i].get<std::string>();
    return out;
}

void export_history(WalletSession& s, const std::string& path) {
    if (!s.wallet) {
        s.set_flash("Open a wallet first.", false);
        return;
    }
    if (!s.sync_view) {
        s.set_flash("Sync with a node first.", false);
        return;
    }
    if (trim_ws(path).empty()) {
        s.set_flash("Choose a file first.", false);
        return;
    }
    Result<void> written = write_history_csv(path, s.sync_view->history);
    if (!written) {
        s.set_flash(written.error_text(), false);
        return;
    }
    s.set_flash("History saved to " + path + ".", true);
}

}  // namespace zol
