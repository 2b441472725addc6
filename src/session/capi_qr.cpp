// The QR functions of the C interface. They take no session lock: each is a
// pure function of its arguments, so the scan dialog can decode camera
// frames while a wallet operation runs.
#include <cstdlib>
#include <cstring>
#include <string>

#include "qr.h"
#include "text.h"
#include "zol.h"

namespace {

// A malloc'd NUL-terminated copy for the caller to release with zol_free;
// null only when memory runs out.
char* hand_out(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

template <class F>
char* guarded(F f) {
    try {
        return hand_out(f());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

char* qr_encode_text(const char* text) {
    return guarded([&] {
        std::string s = text ? std::string(text) : std::string();
        if (!zol::is_valid_utf8(s)) s.clear();
        return zol::qr_encode_text(s);
    });
}

char* qr_decode_gray(int32_t width, int32_t height, const unsigned char* pixels, int32_t count) {
    return guarded([&] { return zol::qr_decode_gray(width, height, pixels, count); });
}

char* qr_decode_image(const unsigned char* bytes, int32_t count) {
    return guarded([&] { return zol::qr_decode_image(bytes, count); });
}

}  // extern "C"
