// What scanning costs per camera frame (one arrives every 80 ms): a 640 × 480
// grayscale frame showing one code, tilted and noisy as a camera sees it,
// and a frame of the same kind without any code, which is what the scanner
// mostly gets. Also the encoding of an address for display.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "keys.h"
#include "qr.h"

namespace {

using namespace zol;

constexpr int kW = 640, kH = 480;

std::string address() {
    PublicKey pk{};
    for (std::size_t i = 0; i < pk.size(); ++i) pk[i] = static_cast<uint8_t>(i * 13 + 5);
    return encode_address(pk);
}

// A dim, unevenly lit scene with sensor noise; with a code (5.5 pixels per
// module, tilted by 10 degrees, dark modules on a light card) when asked.
std::vector<uint8_t> frame(bool with_code) {
    Result<QrMatrix> m = qr_matrix(address());
    std::vector<uint8_t> g(static_cast<std::size_t>(kW) * kH);
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 8.0);
    const double angle = 10.0 * M_PI / 180.0, ca = std::cos(angle), sa = std::sin(angle);
    const double module = 5.5, cx = 330, cy = 230;
    const int n = m ? m->n : 0;
    const double half = (n + 6) * module / 2;  // card with three modules of margin
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            double v = 70 + 40.0 * x / kW + 20.0 * y / kH;  // background, light from one side
            if ((x / 90 + y / 70) % 3 == 0) v += 25;      // some shapes in the room
            if (with_code) {
                const double u = ca * (x - cx) + sa * (y - cy) + half;
                const double w = -sa * (x - cx) + ca * (y - cy) + half;
                if (u >= 0 && w >= 0 && u < 2 * half && w < 2 * half) {
                    v = 190;
                    const int c = static_cast<int>(u / module) - 3, r = static_cast<int>(w / module) - 3;
                    if (c >= 0 && r >= 0 && c < n && r < n && m->bits[static_cast<std::size_t>(r) * n + c] == '1') v = 45;
                }
            }
            v += noise(rng);
            g[static_cast<std::size_t>(y) * kW + x] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
        }
    }
    return g;
}

void BM_DecodeGrayFrameWithCode(benchmark::State& state) {
    const std::vector<uint8_t> g = frame(true);
    const std::string want = "{\"addr\":\"" + address() + "\",\"ok\":true}";
    if (qr_decode_gray(kW, kH, g.data(), static_cast<int32_t>(g.size())) != want) {
        state.SkipWithError("the synthetic frame does not scan");
        return;
    }
    for (auto _ : state) {
        std::string reply = qr_decode_gray(kW, kH, g.data(), static_cast<int32_t>(g.size()));
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_DecodeGrayFrameWithCode)->Unit(benchmark::kMillisecond);

void BM_DecodeGrayFrameWithoutCode(benchmark::State& state) {
    const std::vector<uint8_t> g = frame(false);
    for (auto _ : state) {
        std::string reply = qr_decode_gray(kW, kH, g.data(), static_cast<int32_t>(g.size()));
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_DecodeGrayFrameWithoutCode)->Unit(benchmark::kMillisecond);

void BM_EncodeAddress(benchmark::State& state) {
    const std::string a = address();
    for (auto _ : state) {
        std::string reply = qr_encode_text(a);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_EncodeAddress)->Unit(benchmark::kMicrosecond);

}  // namespace
