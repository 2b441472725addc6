// The C interface: converts arguments, runs one session operation under the
// session lock, and hands the view document out as a malloc'd JSON text.
// Nothing thrown inside ever crosses into the caller.
#include "zol.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "crypto.h"
#include "secret.h"
#include "session_ops.h"
#include "sync_progress.h"
#include "text.h"
#include "wallet_session.h"
#include "walletdb.h"

namespace zol {
namespace {

// Returned when even the copy of a text cannot be allocated; zol_free
// recognises it and leaves it alone.
char kEmptyDocument[] = "{}";

// A caller's text: null and invalid UTF-8 both read as the empty text, so no
// half-converted argument ever reaches an operation.
std::string c_text(const char* p) {
    if (!p) return {};
    std::string s(p);
    return is_valid_utf8(s) ? s : std::string();
}

// The same for secrets (passphrases, seed words), held in wiping memory.
SecretString c_secret(const char* p) {
    if (!p) return {};
    SecretString s(std::string_view(p, std::strlen(p)));
    if (!is_valid_utf8(s.view())) s.clear();
    return s;
}

// A fresh NUL-terminated copy of the document's compact text. Texts that
// are not valid UTF-8 are written with replacement characters rather than
// failing, and NUL bytes are left out so the C string ends where the text
// does. The intermediate copies may hold seed words and are wiped.
char* hand_out(nlohmann::json& view) {
    std::string text = view.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    wipe_json(view);
    std::size_t n = 0;
    for (char c : text) {
        if (c != '\0') text[n++] = c;
    }
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (out) {
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    sodium_memzero(text.data(), text.capacity());
    return out ? out : kEmptyDocument;
}

// Steps 2 to 7 of every wallet function. Whatever goes wrong (creating
// the session, building or copying the view) comes back as a document.
char* run(const std::function<void(WalletSession&)>& operation) noexcept {
    // A host may call a wallet function before zol_init; the operations
    // need the cryptographic library all the same.
    crypto_init();
    try {
        nlohmann::json view = with_session(operation);
        return hand_out(view);
    } catch (...) {
    }
    try {
        // Creating the session or building its view failed; report that in
        // a view of its own rather than returning nothing.
        nlohmann::json view = with_session([](WalletSession& s) { s.set_flash("Internal error.", false); });
        return hand_out(view);
    } catch (...) {
    }
    return kEmptyDocument;
}

}  // namespace
}  // namespace zol

using namespace zol;

extern "C" {

int zol_init(void) {
    crypto_init();
    try {
        return replace_session() ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

int zol_init_with(const char* wallet_path, const char* default_peers) {
    crypto_init();
    try {
        const std::string path = c_text(wallet_path);
        const std::string peers = c_text(default_peers);
        if (!path.empty() && ::setenv("ZOL_WALLET_PATH", path.c_str(), 1) != 0) return 1;
        if (!peers.empty() && ::setenv("ZOL_DEFAULT_PEERS", peers.c_str(), 1) != 0) return 1;
        return replace_session() ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

char* zol_status(void) {
    return run([](WalletSession&) {});
}

char* zol_goto(const char* screen) {
    std::string name;
    try {
        name = c_text(screen);
    } catch (...) {
    }
    return run([&name](WalletSession& s) {
        if (auto target = screen_from_name(name)) s.set_screen(*target);
    });
}

void zol_free(char* text) {
    if (text && text != kEmptyDocument) std::free(text);
}

// The wallet operations. Arguments are converted before the lock is taken;
// a conversion that cannot allocate leaves the argument empty, which every
// operation treats as it treats an empty text.

char* zol_new_wallet(void) {
    return run([](WalletSession& s) { new_wallet(s); });
}

char* zol_import(const char* words) {
    SecretString text;
    try {
        text = c_secret(words);
    } catch (...) {
    }
    return run([&text](WalletSession& s) { import_words(s, text); });
}

char* zol_import_from(const char* words, const char* start) {
    SecretString text;
    std::string from;
    try {
        text = c_secret(words);
        from = c_text(start);
    } catch (...) {
    }
    return run([&text, &from](WalletSession& s) { import_words(s, text, from); });
}

char* zol_set_passphrase(const char* passphrase, const char* repeat) {
    SecretString pass, again;
    try {
        pass = c_secret(passphrase);
        again = c_secret(repeat);
    } catch (...) {
        pass.clear();
        again.clear();
    }
    return run([&](WalletSession& s) { set_passphrase(s, pass, again); });
}

char* zol_unlock(const char* passphrase) {
    SecretString pass;
    try {
        pass = c_secret(passphrase);
    } catch (...) {
    }
    return run([&pass](WalletSession& s) { unlock_wallet(s, pass); });
}

char* zol_lock(void) {
    return run([](WalletSession& s) { lock_wallet(s); });
}

char* zol_seed_done(void) {
    return run([](WalletSession& s) { seed_done(s); });
}

char* zol_show_seed(int on) {
    return run([on](WalletSession& s) { set_show_seed(s, on != 0); });
}

char* zol_rotate(void) {
    return run([](WalletSession& s) { rotate_address(s); });
}

char* zol_activate(uint64_t index) {
    return run([index](WalletSession& s) { activate_address(s, index); });
}

char* zol_send(const char* recipient, const char* amount, const char* memo) {
    std::string to, units, note;
    try {
        to = c_text(recipient);
        units = c_text(amount);
        note = c_text(memo);
    } catch (...) {
        to.clear();
        units.clear();
        note.clear();
    }
    return run([&](WalletSession& s) { send_payment(s, to, units, note); });
}

char* zol_sync(int full) {
    return run([full](WalletSession& s) { sync_wallet(s, full != 0, false); });
}

char* zol_sync_quiet(int full) {
    return run([full](WalletSession& s) { sync_wallet(s, full != 0, true); });
}

char* zol_progress(void) {
    // No session: this is read while a sync holds it.
    try {
        const std::string text = sync_progress_json();
        char* out = static_cast<char*>(std::malloc(text.size() + 1));
        if (!out) return kEmptyDocument;
        std::memcpy(out, text.c_str(), text.size() + 1);
        return out;
    } catch (...) {
        return kEmptyDocument;
    }
}

char* zol_set_peers(const char* peers_json, int save) {
    PeerTexts texts;
    try {
        texts = parse_peer_argument(c_text(peers_json));
    } catch (...) {
        texts = PeerTexts{};
    }
    return run([&texts, save](WalletSession& s) { set_peers(s, texts, save != 0); });
}

char* zol_export_history(const char* path) {
    std::string file;
    try {
        file = c_text(path);
    } catch (...) {
    }
    return run([&file](WalletSession& s) { export_history(s, file); });
}

}  // extern "C"
