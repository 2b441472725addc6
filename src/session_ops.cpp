#include "session_ops.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "codec.h"
#include "light.h"
#include "text.h"
#include "transfer.h"
#include "walletdb.h"

namespace zol {

using nlohmann::json;

namespace {

// Writes the open document under the session's passphrase. A failed
// write is not reported: the document in memory is still right, and the
// next sync stores it again even when it finds nothing new.
void store(WalletSession& s) {
    if (!s.wallet_doc || s.passphrase.empty()) return;
    s.unsaved = !save_wallet(*s.wallet_doc, s.passphrase.view());
}

// The two checks before the address book may change.
bool can_edit_addresses(WalletSession& s) {
    if (s.passphrase.empty()) {
        s.set_flash("No passphrase in this session.", false);
        return false;
    }
    if (!s.wallet_doc) {
        s.set_flash("No wallet file.", false);
        return false;
    }
    return true;
}

// A wallet about to be installed must not show, or spend from, the sync
// result of the wallet that was open before it (a host may save or open a
// wallet without locking first); when its own first sync fails, it shows
// nothing until one succeeds.
void forget_sync_result(WalletSession& s) { s.sync_view.reset(); }

}  // namespace

void probe_peers(WalletSession& s) {
    for (PeerSlot& slot : s.peers) {
        slot.status = PeerStatus::empty;
        slot.height = -1;
    }
    struct Probe {
        std::string peer;
        bool ran = false;  // false: the query never ran or ended abnormally
        std::optional<NodeStatus> status;
    };
    std::array<Probe, 5> probes;
    // Everything that can run out of memory happens before the first
    // thread starts: an exception leaving this function while a thread is
    // still joinable would end the process.
    for (std::size_t i = 0; i < s.peers.size(); ++i) probes[i].peer = std::string(trim_ws(s.peers[i].text));
    std::vector<std::thread> threads;
    threads.reserve(probes.size());
    for (std::size_t i = 0; i < s.peers.size(); ++i) {
        if (probes[i].peer.empty()) continue;
        // A slot whose thread cannot be started stays "empty", like one
        // whose query failed abnormally: nothing is known about it.
        try {
            threads.emplace_back([&p = probes[i]] {
                try {
                    p.status = query_status(p.peer);
                    p.ran = true;
                } catch (...) {
                    p.ran = false;
                }
            });
        } catch (const std::exception&) {
        }
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < s.peers.size(); ++i) {
        if (!probes[i].ran) continue;
        if (probes[i].status) {
            s.peers[i].status = PeerStatus::online;
            s.peers[i].height = probes[i].status->height;
        } else {
            s.peers[i].status = PeerStatus::offline;
        }
    }
}

void new_wallet(WalletSession& s) {
    s.pending_words.reset();
    if (s.wallet_file_exists()) s.set_flash("Existing file will be replaced. Enter a passphrase.", true);
    s.screen = Screen::setpass;
}

void import_words(WalletSession& s, const SecretString& text) {
    auto words = parse_phrase(text.view());
    if (!words) {
        s.set_flash("Invalid seed \xE2\x80\x94 13 Latin words.", false);
        return;
    }
    s.pending_words = std::move(*words);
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
    Words words = s.pending_words ? std::move(*s.pending_words) : generate_phrase();
    s.pending_words.reset();
    const SecretString phrase = join_phrase(words);

    json document = new_wallet_document(phrase.view());
    reset_sync(document);
    if (auto saved = save_wallet(document, pass.view()); !saved) {
        wipe_json(document);
        s.set_flash(saved.error_text(), false);
        return;
    }
    forget_sync_result(s);
    s.install(std::move(document), std::move(words), pass);
    s.screen = Screen::seed;
    sync_wallet(s, true, false);
}

void unlock_wallet(WalletSession& s, const SecretString& pass) {
    auto document = load_wallet(pass.view());
    if (!document) {
        s.set_flash(document.error_text(), false);
        return;
    }
    auto seed = seed_from_document(*document);
    if (!seed) {
        wipe_json(*document);
        s.set_flash(seed.error_text(), false);
        return;
    }
    forget_sync_result(s);
    s.install(std::move(*document), std::move(seed->words), pass);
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
    if (!can_edit_addresses(s)) return;
    auto added = add_receive_address(*s.wallet_doc);
    if (!added) {
        s.set_flash(added.error_text(), false);
        return;
    }
    store(s);
    s.refresh_keys();
    s.set_flash("Receive address #" + std::to_string(added->index) + ".", true);
}

void activate_address(WalletSession& s, uint64_t index) {
    if (!can_edit_addresses(s)) return;
    if (auto selected = select_address(*s.wallet_doc, index); !selected) {
        s.set_flash(selected.error_text(), false);
        return;
    }
    store(s);
    s.set_flash("Receive address #" + std::to_string(index) + " is current.", true);
}

void sync_wallet(WalletSession& s, bool full, bool quiet) {
    const std::vector<std::string> nodes = s.node_list();
    if (!s.wallet_doc) {
        if (!quiet) s.set_flash("Open a wallet first.", false);
        return;
    }
    if (full) {
        reset_sync(*s.wallet_doc);
        s.unsaved = true;
    }
    auto synced = sync_document(nodes, *s.wallet_doc, s.master ? &*s.master : nullptr);
    if (!synced) {
        if (!quiet) s.set_flash(synced.error_text(), false);
    } else {
        // A sync that changed nothing leaves the file as it is: rewriting
        // it would cost a memory-hard derivation for the same content.
        if (s.unsaved || synced->changed) store(s);
        s.refresh_keys();
        s.sync_view = std::move(synced->view);
        auto node = choose_node(nodes);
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
    if (!s.primary_key_set) {
        s.set_flash("no wallet", false);
        return;
    }
    const WalletKeys sender = *s.primary_key_set;
    const auto amount = parse_amount(amount_text);
    if (!amount) {
        s.set_flash("Amount not understood.", false);
        return;
    }
    if (!s.sync_view) {
        s.set_flash("Sync with a node first.", false);
        return;
    }
    if (s.sync_view->balance < *amount) {
        s.set_flash("Insufficient balance.", false);
        return;
    }
    const std::string to(trim_ws(recipient));
    const std::string note(trim_ws(memo));
    const std::vector<std::string> nodes = s.node_list();
    auto tx = build_transfer(sender, s.sync_view->spendable, to, *amount, note);
    if (!tx) {
        s.set_flash(tx.error_text(), false);
        return;
    }
    auto id = submit_to_node(nodes, *tx);
    if (!id) {
        s.set_flash(id.error_text(), false);
        return;
    }
    if (s.wallet_doc) {
        record_send(*s.wallet_doc, *id, *amount, note, to);
        store(s);
    }
    s.set_flash("Submitted " + id->substr(0, 10) + ". Waiting for confirmations.", true);
    sync_wallet(s, false, true);
}

void set_peers(WalletSession& s, const PeerTexts& texts, bool save) {
    for (std::size_t i = 0; i < s.peers.size(); ++i) s.peers[i].text = texts[i];
    if (!save) {
        probe_peers(s);
        return;
    }
    std::vector<std::string> list;
    for (const std::string& text : texts) {
        if (list.size() == 5) break;
        const std::string_view t = trim_ws(text);
        if (t.empty()) continue;
        auto peer = normalize_peer(t);
        if (!peer) {
            s.set_flash(peer.error_text(), false);
            return;
        }
        if (std::find(list.begin(), list.end(), *peer) == list.end()) list.push_back(std::move(*peer));
    }
    if (list.empty()) list.push_back(public_node_endpoint());
    if (auto written = write_peer_file(s.wallet_path, list); !written) {
        s.set_flash(written.error_text(), false);
        return;
    }
    if (s.wallet_doc) {
        (*s.wallet_doc)["nodes"] = list;
        store(s);
    }
    s.set_flash(std::to_string(list.size()) + " peers saved.", true);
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

}  // namespace zol
