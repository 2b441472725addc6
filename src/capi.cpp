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
[[maybe_unused]] SecretString c_secret(const char* p) {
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

}  // extern "C"
