// Shared helpers for the test executables.
#pragma once

#include <string>
#include <string_view>

#include "crypto.h"

namespace zol::test {

// Every test executable starts with libsodium initialised.
inline const bool sodium_ready = (crypto_init(), true);

inline Bytes unhex(std::string_view h) {
    auto b = hex_decode(h);
    if (!b) fatal("bad hex in test vector");
    return *b;
}

template <std::size_t N>
std::array<uint8_t, N> unhex_array(std::string_view h) {
    Bytes b = unhex(h);
    if (b.size() != N) fatal("test vector has the wrong length");
    std::array<uint8_t, N> a;
    std::copy(b.begin(), b.end(), a.begin());
    return a;
}

inline std::string hex(ByteView b) { return hex_encode(b); }

}  // namespace zol::test
