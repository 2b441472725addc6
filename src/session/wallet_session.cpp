/*
 * Keeps one process-wide WalletSession in a slot guarded by a mutex, created on first use and
 * never freed. with_session runs each operation on it, turns any exception into a failure flash,
 * and returns the view document that build_view assembles under the same lock. build_view reads
 * from three places: the open wallet's document gives the address book, the last sync result gives
 * balance and history, and the five peer slots give endpoint status. Peer texts come from
 * wallet_peer_list, which is fed the wallet path, the open document (if any) and the
 * comma-separated environment defaults.
 */
#include "wallet_session.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <set>

#include "codec.h"
#include "fileio.h"
#include "text.h"
#include "peer_file.h"
#include "walletdb.h"

namespace zol {

using nlohmann::json;

namespace {

// The order must match the Screen values, because screen_name indexes this table by the enum's
// number and screen_from_name casts the index back; for example, "setpass" sits at index 3, which
// is Screen::setpass.
constexpr std::array<const char*, 6> kScreenNames = {"welcome", "unlock", "import", "setpass", "seed", "main"};

// The pieces of $ZOL_DEFAULT_PEERS between commas, trimmed, empty ones
// skipped.
std::vector<std::string> env_default_peers() {
    std::vector<std::string> out;
    const char* v = std::getenv("ZOL_DEFAULT_PEERS");
    if (!v) return out;
    std::string_view rest(v);
    // find gives npos when no comma is left, so substr takes the rest and the loop ends after it;
    // " a, ,b," yields the pieces "a", "", "b" and "", and keeps {"a", "b"}.
    for (;;) {
        const std::size_t comma = rest.find(',');
        std::string_view piece = trim_ws(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// With no words the result is an empty array rather than null; each word is copied out of its
// secret wrapper into a plain JSON string.
json words_json(const Words* words) {
    json out = json::array();
    if (words) {
        for (const SecretString& w : *words) out.push_back(std::string(w.view()));
    }
    return out;
}

struct SessionSlot {
    std::mutex lock;
    std::optional<WalletSession> session;
};

// The slot is never destroyed. A detached background sync may still be
// inside an operation, about to store the wallet, when the program returns
// from main; tearing the session down under it would wipe the document it
// is saving and could leave a wallet file without its seed. The process's
// memory goes away with it anyway.
SessionSlot& session_slot() {
    // A function-local static is initialised once even when threads race, and because the slot is
    // never deleted its destructor never runs at exit.
    static SessionSlot* const slot = new SessionSlot;
    return *slot;
}

}  // namespace

const char* screen_name(Screen screen) {
    const auto i = static_cast<std::size_t>(screen);
    // A value outside the table falls back to "welcome" instead of reading past the array.
    return i < kScreenNames.size() ? kScreenNames[i] : "welcome";
}

// This is a linear, exact byte comparison against the same table that screen_name uses, so the two
// stay inverse for all six names.
std::optional<Screen> screen_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kScreenNames.size(); ++i) {
        if (name == kScreenNames[i]) return static_cast<Screen>(i);
    }
    return std::nullopt;
}

const char* peer_status_name(PeerStatus status) {
    switch (status) {
        case PeerStatus::online: return "online";
        case PeerStatus::offline: return "offline";
        // The default branch covers PeerStatus::empty and any value outside the enum.
        default: return "empty";
    }
}

bool is_blank(const PeerSlot& slot) { return trim_ws(slot.text).empty(); }

WalletSession WalletSession::create() {
    WalletSession s;
    s.wallet_path = zol::wallet_path();
    s.screen = s.wallet_file_exists() ? Screen::unlock : Screen::welcome;
    s.fill_peer_slots();
    return s;
}

void WalletSession::fill_peer_slots() {
    // All five texts are cleared first, so when the list has only two entries, slots 2 to 4 end
    // empty.
    for (PeerSlot& slot : peers) slot.text.clear();
    const std::vector<std::string> list = node_list();
    for (std::size_t i = 0; i < peers.size() && i < list.size(); ++i) peers[i].text = list[i];
}

std::vector<std::string> WalletSession::node_list() const {
    // The host's $ZOL_DEFAULT_PEERS comes after the lists the user saved.
    return wallet_peer_list(wallet_path, wallet ? &wallet->document : nullptr, env_default_peers());
}

void WalletSession::set_screen(Screen s) {
    screen = s;
    if (s == Screen::welcome) fill_peer_slots();
}

void WalletSession::set_flash(std::string text, bool ok) {
    // build_view writes null for both flash members while flash is unset, so flash_ok only matters
    // once a text has been set.
    flash = std::move(text);
    flash_ok = ok;
}

bool WalletSession::wallet_file_exists() const { return is_regular_file(wallet_path); }

std::string WalletSession::receive_address() const {
    if (!wallet) return {};
    std::string recv = current_address(wallet->document);
    // The sender's address is the fallback when the document has no current address; with no
    // sender either, the result stays empty.
    if (recv.empty() && wallet->sender()) recv = wallet->sender()->address;
    return recv;
}

int64_t WalletSession::synced_height() const { return wallet ? zol::synced_height(wallet->document) : -1; }

json WalletSession::build_view() const {
    const std::string recv = receive_address();

    json addresses = json::array();
    if (wallet && wallet->document.is_object()) {
        auto it = wallet->document.find("addresses");
        if (it != wallet->document.end() && it->is_array()) {
            for (const json& entry : *it) {
                std::string address;
                uint64_t index = 0;
                // A non-object entry, a missing or non-string address, or an index that json_index
                // rejects leaves address empty and index 0.
                if (entry.is_object()) {
                    if (auto a = entry.find("address"); a != entry.end() && a->is_string()) address = *a;
                    if (auto i = entry.find("index"); i != entry.end()) index = json_index(*i).value_or(0);
                }
                // An entry is marked current by a text comparison with receive_address, so at most
                // the entries whose address matches that one text are flagged.
                const bool current = address == recv;
                addresses.push_back(json{{"address", std::move(address)}, {"current", current}, {"index", index}});
            }
        }
    }

    json history = json::array();
    if (sync_view) {
        for (const HistoryEntry& e : sync_view->history) {
            history.push_back(json{{"acks", e.acks},
                                   {"amount", format_amount(e.amount)},
                                   {"dir", e.dir},
                                   {"from", e.from},
                                   {"height", e.height},
                                   {"memo", e.memo},
                                   {"need", e.need},
                                   {"time", time_text(e.time)},
                                   {"to", e.to},
                                   {"txid", e.txid}});
        }
    }

    json slots = json::array();
    int64_t peers_n = 0;
    int64_t peers_up = 0;
    for (const PeerSlot& slot : peers) {
        const bool blank = is_blank(slot);
        // A blank slot is never probed, so whatever status it holds is stale.
        const PeerStatus status = blank ? PeerStatus::empty : slot.status;
        // For example, slots "a" (online), a blank slot holding a stale online status, and "b"
        // (offline) give peers_n 2 and peers_up 1.
        if (!blank) ++peers_n;
        if (status == PeerStatus::online) ++peers_up;
        slots.push_back(json{{"addr", slot.text}, {"height", slot.height}, {"status", peer_status_name(status)}});
    }

    json view = json::object();
    view["addresses"] = std::move(addresses);
    // With no sync result yet, the balance shows as the formatted zero.
    view["balance"] = format_amount(sync_view ? sync_view->balance : 0);
    view["exists"] = wallet_file_exists();
    view["flash"] = flash ? json(*flash) : json(nullptr);
    view["flash_ok"] = flash ? json(flash_ok) : json(nullptr);
    view["gate"] = screen_name(screen);
    view["height"] = last_status ? last_status->height : int64_t{-1};
    view["history"] = std::move(history);
    view["node"] = last_status ? last_status->peer : std::string("no node");
    view["ok"] = true;
    view["peers"] = std::move(slots);
    view["peers_n"] = peers_n;
    view["peers_up"] = peers_up;
    view["recv"] = recv;
    // Reserved stays an empty string unless the last sync reports a positive amount.
    view["reserved"] = sync_view && sync_view->reserved > 0 ? format_amount(sync_view->reserved) : std::string();
    // The seed is sent on the seed screen or when show_seed is set, and null otherwise; with no
    // wallet open it is an empty array.
    view["seed"] = show_seed || screen == Screen::seed ? words_json(wallet ? &wallet->seed_words : nullptr) : json(nullptr);
    view["show_seed"] = show_seed;
    view["synced"] = synced_height();
    return view;
}

void WalletSession::install(OpenWallet opened) { wallet = std::move(opened); }

void WalletSession::drop_wallet() {
    wallet.reset();
    pending_words.reset();
    pending_start.reset();
    sync_view.reset();
    last_status.reset();
    show_seed = false;
}

json with_session(const std::function<void(WalletSession&)>& operation) {
    SessionSlot& slot = session_slot();
    // A guard, so an operation that throws never leaves the lock taken.
    std::lock_guard<std::mutex> guard(slot.lock);
    // Creating the session under the lock means that concurrent first calls still produce only one
    // session.
    if (!slot.session) slot.session.emplace(WalletSession::create());
    WalletSession& s = *slot.session;
    try {
        operation(s);
    } catch (const json::exception& e) {
        s.set_flash(json_error(e.what()).text, false);
    } catch (const std::bad_alloc&) {
        s.set_flash("Out of memory.", false);
    } catch (const std::exception& e) {
        s.set_flash(e.what(), false);
    } catch (...) {
        s.set_flash("Internal error.", false);
    }
    // The view is built even after a failure, so the caller always receives the flash together
    // with the state.
    return s.build_view();
}

Result<void> replace_session() {
    SessionSlot& slot = session_slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    try {
        // The new session is created before the old one is reset, so a create that throws leaves
        // the old session untouched.
        WalletSession fresh = WalletSession::create();
        slot.session.reset();
        slot.session.emplace(std::move(fresh));
    } catch (const std::bad_alloc&) {
        return fail("Out of memory.");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return ok();
}

}  // namespace zol
