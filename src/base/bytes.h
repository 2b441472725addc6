// The byte types every layer shares, and the one way to stop the process on
// a broken invariant of our own code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zol {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Hash32 = std::array<uint8_t, 32>;

// Bytes of a text, without a terminating zero.
inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Ledger hashes are uniform, so their first bytes make a good bucket index.
struct Hash32Hasher {
    std::size_t operator()(const Hash32& h) const {
        std::size_t v = 0;
        for (std::size_t i = 0; i < sizeof v; ++i) v = (v << 8) | h[i];
        return v;
    }
};

// Stops the process with "fatal: <message>" on standard error. For broken
// invariants of our own code and failed library initialisation only, never
// for bad input.
[[noreturn]] void fatal(const char* message);

}  // namespace zol
