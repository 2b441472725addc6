// The QR functions of the C interface: text conventions and a round trip
// from the matrix reply through a rendered picture back to the address.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keys.h"
#include "test_util.h"
#include "zol.h"

namespace {

// Parses a returned text and frees it exactly once; a null reply fails the test and parses as an
// empty object so the test can go on.
nlohmann::json take(char* text) {
    EXPECT_NE(text, nullptr);
    auto j = nlohmann::json::parse(text ? text : "{}");
    zol_free(text);
    return j;
}

TEST(CapiQr, NullAndInvalidUtf8EncodeAsEmptyText) {
    // Even the empty text yields a matrix of side 21, the smallest QR size, and null or invalid
    // UTF-8 input yields that same matrix.
    auto empty = take(qr_encode_text(""));
    EXPECT_EQ(empty["n"], 21);
    EXPECT_EQ(take(qr_encode_text(nullptr)), empty);
    EXPECT_EQ(take(qr_encode_text("\xff\xfe")), empty);
}

TEST(CapiQr, BadArgumentsAnswerEmpty) {
    unsigned char px[4] = {255, 255, 255, 255};
    // Each call is malformed: a length of 3 for a 2×2 picture, zero width, null pixels, a null
    // image, a zero length; every one answers ok false with "empty".
    for (auto* reply : {qr_decode_gray(2, 2, px, 3), qr_decode_gray(0, 2, px, 4), qr_decode_gray(2, 2, nullptr, 4),
                        qr_decode_image(nullptr, 10), qr_decode_image(px, 0)}) {
        auto j = take(reply);
        EXPECT_EQ(j["ok"], false);
        EXPECT_EQ(j["error"], "empty");
    }
}

TEST(CapiQr, EncodedAddressScansBack) {
    zol::MasterSeed m;
    zol::random_fill(std::span<uint8_t>(m.data(), m.size()));
    const std::string addr = zol::derive_keys(m, 7).address;

    auto matrix = take(qr_encode_text(addr.c_str()));
    const int n = matrix["n"];
    const std::string bits = matrix["bits"];
    // bits is the matrix in row-major order, one '0' or '1' character per module.
    ASSERT_EQ(bits.size(), std::size_t(n) * n);

    // Four pixels per module and a four-module quiet zone.
    const int scale = 4, quiet = 4, side = (n + 2 * quiet) * scale;
    std::vector<unsigned char> px(std::size_t(side) * side, 255);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Pixels in the quiet zone map to module indices below 0 or at least n and stay white.
            int my = y / scale - quiet, mx = x / scale - quiet;
            if (my >= 0 && my < n && mx >= 0 && mx < n && bits[std::size_t(my) * n + mx] == '1')
                px[std::size_t(y) * side + x] = 0;
        }
    auto scan = take(qr_decode_gray(side, side, px.data(), side * side));
    EXPECT_EQ(scan["ok"], true);
    EXPECT_EQ(scan["addr"], addr);
}

}  // namespace
