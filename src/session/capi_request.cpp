// The C interface of payment requests. The request of the current address
// reads the session under its lock; making a request for a given address
// and reading a request text need no session at all.
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "codec.h"
#include "request.h"
#include "session_ops.h"
#include "text.h"
#include "wallet_session.h"
#include "walletdb.h"
#include "zol.h"

namespace zol {
namespace {

using nlohmann::json;

std::string c_text(const char* p) {
    if (!p) return {};
    std::string s(p);
    return is_valid_utf8(s) ? s : std::string();
}

char* hand_out(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string failure_reply(const std::string& text) { return compact(json{{"error", text}, {"ok", false}}); }

// {"addr","amount","memo","ok","units","uri"}: the amount as the wallet
// writes it ("" when none), units 0 when none.
std::string request_reply(const PaymentRequest& r) {
    return compact(json{{"addr", r.address},
                        {"amount", r.amount ? format_amount(*r.amount) : std::string()},
                        {"memo", r.memo},
                        {"ok", true},
                        {"units", r.amount.value_or(0)},
                        {"uri", payment_request_uri(r)}});
}

template <class F>
char* guarded(F f) noexcept {
    try {
        return hand_out(f());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace
}  // namespace zol

using namespace zol;

extern "C" {

char* zol_request_uri(const char* amount, const char* memo) {
    return guarded([&] {
        const std::string amount_text = c_text(amount);
        const std::string note = c_text(memo);
        std::string address;
        json view = with_session([&address](WalletSession& s) { address = s.receive_address(); });
        wipe_json(view);  // it may show the seed words
        if (address.empty()) return failure_reply("Open a wallet first.");
        Result<PaymentRequest> r = make_payment_request(address, amount_text, note);
        if (!r) return failure_reply(r.error_text());
        return request_reply(*r);
    });
}

char* zol_make_request(const char* address, const char* amount, const char* memo) {
    return guarded([&] {
        Result<PaymentRequest> r = make_payment_request(c_text(address), c_text(amount), c_text(memo));
        if (!r) return failure_reply(r.error_text());
        return request_reply(*r);
    });
}

char* zol_parse_request(const char* text) {
    return guarded([&] {
        Result<PaymentRequest> r = parse_payment_request(c_text(text));
        if (!r) return failure_reply(r.error_text());
        return request_reply(*r);
    });
}

}  // extern "C"
