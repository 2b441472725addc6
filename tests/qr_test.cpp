// QR codes: the matrix shown for an address, and addresses read back from
// pictures: drawn in memory, crafted bit by bit to provoke each decoding
// failure, and real-world pictures made by another encoder and by ours,
// distorted with ImageMagick (tests/data/make_qr_fixtures.sh, cached in the
// build directory).
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <qrcodegen.hpp>

#include <ReadBarcode.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec.h"
#include "keys.h"
#include "qr.h"
#include "test_util.h"

namespace zol {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qrcodegen::QrCode;
using qrcodegen::QrSegment;

PublicKey test_key() {
    PublicKey pk{};
    for (std::size_t i = 0; i < pk.size(); ++i) pk[i] = static_cast<uint8_t>(i * 7 + 1);
    return pk;
}

const std::string kAddress = encode_address(test_key());

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

/*---- Pictures drawn in memory ----*/

struct Gray {
    int width = 0;
    int height = 0;
    std::string pixels;  // width × height bytes, 255 = white

    explicit Gray(int w = 0, int h = 0, uint8_t fill = 255)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, static_cast<char>(fill)) {}
    void set(int x, int y, uint8_t v) { pixels[static_cast<std::size_t>(y) * width + x] = static_cast<char>(v); }
};

// A module matrix as a function of (column, row).
template <class Dark>
Gray draw(int n, Dark dark, int scale = 4, int quiet = 4) {
    const int side = (n + 2 * quiet) * scale;
    Gray g(side, side);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            if (!dark(c, r)) continue;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) g.set((c + quiet) * scale + dx, (r + quiet) * scale + dy, 0);
            }
        }
    }
    return g;
}

Gray draw_matrix(const QrMatrix& m, int scale = 4) {
    return draw(m.n, [&](int c, int r) { return m.bits[static_cast<std::size_t>(r) * m.n + c] == '1'; }, scale);
}

Gray draw_code(const QrCode& code, int scale = 4) {
    return draw(code.getSize(), [&](int c, int r) { return code.getModule(c, r); }, scale);
}

Gray draw_text(std::string_view text) {
    Result<QrMatrix> m = qr_matrix(text);
    if (!m) ADD_FAILURE() << m.error_text();
    return draw_matrix(*m);
}

// Pictures side by side on one white canvas, 40 pixels apart.
Gray side_by_side(const std::vector<Gray>& parts) {
    int w = 40, h = 0;
    for (const Gray& p : parts) {
        w += p.width + 40;
        h = std::max(h, p.height);
    }
    Gray out(w, h + 80);
    int x0 = 40;
    for (const Gray& p : parts) {
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) out.set(x0 + x, 40 + y, static_cast<uint8_t>(p.pixels[y * p.width + x]));
        }
        x0 += p.width + 40;
    }
    return out;
}

// The same, one above the other.
Gray stacked(const std::vector<Gray>& parts) {
    int w = 0, h = 40;
    for (const Gray& p : parts) {
        w = std::max(w, p.width);
        h += p.height + 40;
    }
    Gray out(w + 80, h);
    int y0 = 40;
    for (const Gray& p : parts) {
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) out.set(40 + x, y0 + y, static_cast<uint8_t>(p.pixels[y * p.width + x]));
        }
        y0 += p.height + 40;
    }
    return out;
}

json scan(const Gray& g) {
    return json::parse(qr_decode_gray(g.width, g.height, reinterpret_cast<const uint8_t*>(g.pixels.data()),
                                      static_cast<int32_t>(g.pixels.size())));
}

json scan_file_bytes(const std::string& bytes) {
    return json::parse(
        qr_decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())));
}

json ok_reply(const std::string& addr) { return json{{"addr", addr}, {"ok", true}}; }
json error_reply(const std::string& text) { return json{{"error", text}, {"ok", false}}; }
json request_reply(const std::string& addr, const std::string& amount, const std::string& memo, int64_t units) {
    return json{{"addr", addr}, {"amount", amount}, {"memo", memo}, {"ok", true}, {"units", units}};
}

// A grayscale PNG file of the picture, its image data in stored (not
// compressed) deflate blocks: enough for the image decoder, no encoder
// needed.
std::string png_of(const Gray& g) {
    auto crc32 = [](const std::string& data) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
    };
    std::string raw;
    for (int y = 0; y < g.height; ++y) {
        raw.push_back('\0');  // no filter
        raw.append(g.pixels, static_cast<std::size_t>(y) * g.width, g.width);
    }
    std::string z = "\x78\x01";
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? '\x01' : '\x00');
        z.push_back(char(n & 0xFF));
        z.push_back(char(n >> 8));
        z.push_back(char(~n & 0xFF));
        z.push_back(char((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        if (n == 0) break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    z += be32((b << 16) | a);
    const std::string ihdr = be32(g.width) + be32(g.height) + std::string{8, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// A version 1-M symbol whose 16 data codewords carry exactly the given bit
// fields (value, width) followed by the usual pad bytes. Error correction
// is computed over them, so the symbol reads cleanly and only its content
// is wrong.
QrCode crafted_v1(const std::vector<std::pair<int, int>>& fields) {
    std::vector<bool> bits;
    for (auto [value, width] : fields) {
        for (int k = width - 1; k >= 0; --k) bits.push_back(((value >> k) & 1) != 0);
    }
    while (bits.size() % 8 != 0) bits.push_back(false);
    std::vector<uint8_t> data;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int b = 0;
        for (int k = 0; k < 8; ++k) b = b * 2 + (bits[i + k] ? 1 : 0);
        data.push_back(static_cast<uint8_t>(b));
    }
    for (uint8_t pad = 0xEC; data.size() < 16; pad ^= 0xEC ^ 0x11) data.push_back(pad);
    data.resize(16);
    return QrCode(1, QrCode::Ecc::MEDIUM, data, 0);
}

/*---- Encoding ----*/

TEST(QrEncode, AddressGivesVersion4MatrixReply) {
    const std::string reply = qr_encode_text(kAddress);
    const json j = json::parse(reply);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), 2u);
    // 59 lower-case characters go into one byte segment: version 4 at level M.
    ASSERT_EQ(j["n"], 33);
    const std::string bits = j["bits"];
    ASSERT_EQ(bits.size(), 33u * 33u);
    EXPECT_EQ(bits.find_first_not_of("01"), std::string::npos);
    // Compact, keys in byte order.
    EXPECT_EQ(reply, "{\"bits\":\"" + bits + "\",\"n\":33}");
    // The top-left finder pattern's first row: seven dark modules, a light one.
    EXPECT_EQ(bits.substr(0, 8), "11111110");
}

// The matrix is read back by an independent decoder with the same content
// and error correction level M: never raised, even where the data would
// leave room for a stronger level.
TEST(QrEncode, LevelMSmallestVersionEncoderChoosesModes) {
    struct Case {
        std::string text;
        int n;
    } cases[] = {
        {"hello", 21},                               // v1-M would also hold it at level H
        {std::string(14, 'a'), 21},                  // byte capacity of v1-M
        {std::string(15, 'a'), 25},                  // one more: v2
        {"0123456789012345678901234567890123", 21},  // 34 digits: numeric mode fits v1-M
        {"ZOL:" + upper(kAddress), 33},              // alphanumeric mode: v4 (bytes need v5)
        {kAddress, 33},
        {"", 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<QrMatrix> m = qr_matrix(c.text);
        ASSERT_TRUE(m) << m.error_text();
        EXPECT_EQ(m->n, c.n);
        Gray g = draw_matrix(*m);
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        ZXing::Result r = ZXing::ReadBarcode(
            ZXing::ImageView(reinterpret_cast<const uint8_t*>(g.pixels.data()), g.width, g.height,
                             ZXing::ImageFormat::Lum),
            hints);
        ASSERT_TRUE(r.isValid());
        EXPECT_EQ(r.text(), c.text);
        EXPECT_EQ(r.ecLevel(), "M");
    }
}

TEST(QrEncode, TextTooLongGivesEncoderMessage) {
    // Version 40-M holds 2331 bytes.
    const json j = json::parse(qr_encode_text(std::string(2332, 'a')));
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "Data length = 18676 bits, Max capacity = 18672 bits");
    EXPECT_TRUE(json::parse(qr_encode_text(std::string(2331, 'a'))).contains("n"));
}

TEST(QrEncode, NulBytesAreEncodedNotCut) {
    const std::string text("zol\0tail", 8);
    Result<QrMatrix> m = qr_matrix(text);
    ASSERT_TRUE(m);
    Gray g = draw_matrix(*m);
    ZXing::Result r = ZXing::ReadBarcode(ZXing::ImageView(reinterpret_cast<const uint8_t*>(g.pixels.data()),
                                                          g.width, g.height, ZXing::ImageFormat::Lum));
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(std::string(r.bytes().begin(), r.bytes().end()), text);
}

/*---- Decoding: input checks ----*/

TEST(QrDecodeGray, InvalidInputAnswersEmpty) {
    const Gray g = draw_text(kAddress);
    const auto* px = reinterpret_cast<const uint8_t*>(g.pixels.data());
    const int32_t n = static_cast<int32_t>(g.pixels.size());
    struct Case {
        const char* what;
        int32_t w, h;
        const uint8_t* p;
        int32_t count;
    } cases[] = {
        {"byte count one short", g.width, g.height, px, n - 1},
        {"zero width", 0, g.height, px, n},
        {"zero height", g.width, 0, px, n},
        {"negative width", -g.width, g.height, px, n},
        {"negative count", g.width, g.height, px, -1},
        {"null pixels", g.width, g.height, nullptr, n},
        {"width × height beyond 32 bits", 65536, 65536, px, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qr_decode_gray(c.w, c.h, c.p, c.count), R"({"error":"empty","ok":false})");
    }
    // Exactly width × height bytes are read; more may be handed over.
    std::string longer = g.pixels + std::string(1000, '\0');
    EXPECT_EQ(qr_decode_gray(g.width, g.height, reinterpret_cast<const uint8_t*>(longer.data()),
                             static_cast<int32_t>(longer.size())),
              "{\"addr\":\"" + kAddress + "\",\"ok\":true}");
}

TEST(QrDecodeImage, InvalidInputAnswersEmpty) {
    const uint8_t byte = 0x89;
    EXPECT_EQ(qr_decode_image(nullptr, 10), R"({"error":"empty","ok":false})");
    EXPECT_EQ(qr_decode_image(&byte, 0), R"({"error":"empty","ok":false})");
    EXPECT_EQ(qr_decode_image(&byte, -5), R"({"error":"empty","ok":false})");
}

/*---- Decoding: what a code holds ----*/

TEST(ScanAddress, ContentTable) {
    const std::string web = "https://example.org/pay?to=" + kAddress.substr(0, 20);
    std::string broken = kAddress;
    broken.back() = broken.back() == 'q' ? 'p' : 'q';  // checksum no longer matches
    struct Case {
        const char* what;
        std::string content;
        json want;
    } cases[] = {
        {"bare address", kAddress, ok_reply(kAddress)},
        {"zol: and upper case", "zol:" + upper(kAddress), ok_reply(kAddress)},
        {"ZOL: and upper case", "ZOL:" + upper(kAddress), ok_reply(kAddress)},
        {"query after the address", kAddress + "?amount=1.5&memo=tea", ok_reply(kAddress)},
        {"zol: and query", "zol:" + kAddress + "?amount=12", request_reply(kAddress, "12,00000 ZOL", "", 1200000)},
        {"request with memo only", "zol:" + kAddress + "?memo=tea%20time", request_reply(kAddress, "", "tea time", 0)},
        {"request with unknown parameters only", "zol:" + kAddress + "?label=x", ok_reply(kAddress)},
        {"unreadable request", "zol:" + kAddress + "?amount=1,5", error_reply("Request amount not understood.")},
        {"request of a bad address", "zol:" + broken + "?amount=1", error_reply("Invalid ZOL address.")},
        {"web address", web, error_reply("Not a ZOL address.")},
        {"address with a wrong checksum", broken, error_reply("Not a ZOL address.")},
        {"plain words", "hello neighbour", error_reply("Not a ZOL address.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan(draw_text(c.content)), c.want);
    }
}

TEST(ScanAddress, RequestInAnImageFileGivesItsFields) {
    struct Case {
        std::optional<int64_t> amount;
        std::string memo;
    } cases[] = {
        {150000, "Leiter f\xC3\xBCr Anna, 1,5 h & \"Kaffee\" ?#%+"},
        {1, ""},
        {std::nullopt, "\xE6\x97\xB6\xE9\x97\xB4 \xF0\x9F\xAA\x9C"},
    };
    for (const Case& c : cases) {
        const std::string uri = payment_request_uri(PaymentRequest{kAddress, c.amount, c.memo});
        SCOPED_TRACE(uri);
        const json reply = scan_file_bytes(png_of(draw_text(uri)));
        EXPECT_EQ(reply, request_reply(kAddress, c.amount ? format_amount(*c.amount) : "", c.memo,
                                       c.amount.value_or(0)));
    }
}

// The terminal drawing, painted as a dark terminal shows it (drawn cells
// light, the rest and the screen around it dark), reads back.
TEST(QrHalfBlocks, TerminalDrawingScansBack) {
    const std::string uri = payment_request_uri(PaymentRequest{kAddress, 150000, "ladder"});
    Result<QrMatrix> m = qr_matrix(uri);
    ASSERT_TRUE(m);
    const std::string text = qr_half_blocks(*m);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos) << "every line ends with a line break";
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    const int side = m->n + 4;
    ASSERT_EQ(static_cast<int>(lines.size()), (side + 1) / 2);
    const int scale = 3, margin = 12;
    Gray g(side * scale + 2 * margin, static_cast<int>(lines.size()) * 2 * scale + 2 * margin);
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) g.set(x, y, 20);
    }
    for (std::size_t row = 0; row < lines.size(); ++row) {
        std::string_view line = lines[row];
        int col = 0;
        while (!line.empty()) {
            bool top = false, bottom = false;
            if (line.starts_with("\xE2\x96\x88")) {
                top = bottom = true;
            } else if (line.starts_with("\xE2\x96\x80")) {
                top = true;
            } else if (line.starts_with("\xE2\x96\x84")) {
                bottom = true;
            } else {
                ASSERT_EQ(line.front(), ' ');
            }
            line.remove_prefix(line.front() == ' ' ? 1 : 3);
            for (int dy = 0; dy < 2 * scale; ++dy) {
                const bool lit = dy < scale ? top : bottom;
                for (int dx = 0; dx < scale; ++dx) {
                    g.set(margin + col * scale + dx, margin + (static_cast<int>(row) * 2) * scale + dy, lit ? 235 : 20);
                }
            }
            ++col;
        }
        EXPECT_EQ(col, side);
    }
    EXPECT_EQ(scan(g), request_reply(kAddress, "1,50000 ZOL", "ladder", 150000));
}

TEST(ScanAddress, ContentMustBeUtf8UnlessItDeclaresItsCharacterSet) {
    const std::string text = "caf\xE9 " + kAddress;  // "café" in ISO-8859-1
    const std::vector<uint8_t> latin1(text.begin(), text.end());

    QrCode undeclared =
        QrCode::encodeSegments({QrSegment::makeBytes(latin1)}, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    EXPECT_EQ(scan(draw_code(undeclared)), error_reply("Encoding(Not UTF8)"));

    // ECI 3 declares ISO-8859-1: the content is converted and the address found.
    QrCode declared = QrCode::encodeSegments({QrSegment::makeEci(3), QrSegment::makeBytes(latin1)},
                                             QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    EXPECT_EQ(scan(draw_code(declared)), ok_reply(kAddress));
}

TEST(ScanAddress, EverySymbolIsTriedUntilOneHoldsAnAddress) {
    const Gray web = draw_text("https://example.org/");
    const Gray other = draw_text("just text");
    const Gray addr = draw_text(kAddress);
    EXPECT_EQ(scan(side_by_side({web, addr})), ok_reply(kAddress));
    EXPECT_EQ(scan(side_by_side({addr, web})), ok_reply(kAddress));
    EXPECT_EQ(scan(side_by_side({web, other})), error_reply("Not a ZOL address."));
}

TEST(ScanAddress, PicturesWithoutACode) {
    Gray white(320, 240, 255), black(320, 240, 0), noise(640, 480), stripes(640, 480);
    std::mt19937 rng(5);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            noise.set(x, y, static_cast<uint8_t>(rng() & 0xFF));
            stripes.set(x, y, ((x / 7 + y / 11) % 2) ? 30 : 220);
        }
    }
    for (const Gray* g : {&white, &black, &noise, &stripes}) {
        EXPECT_EQ(scan(*g), error_reply("No QR code found."));
    }
    // Only the finder patterns of a code: found nowhere as a symbol.
    Gray finders = draw(21, [](int c, int r) {
        auto ring = [](int c0, int r0, int c, int r) {
            int dc = c - c0, dr = r - r0;
            if (dc < 0 || dr < 0 || dc > 6 || dr > 6) return false;
            return dc == 0 || dr == 0 || dc == 6 || dr == 6 || (dc >= 2 && dc <= 4 && dr >= 2 && dr <= 4);
        };
        return ring(0, 0, c, r) || ring(14, 0, c, r) || ring(0, 14, c, r);
    });
    EXPECT_EQ(scan(finders)["ok"], false);
}

/*---- Decoding: symbols that are found but cannot be read ----*/

// Each symbol below is geometrically perfect; only its content or its
// correction is broken, so the failure text comes from decoding.
TEST(ScanAddress, DecodingFailureTexts) {
    // Byte mode (0100) announcing 200 bytes where two follow.
    const QrCode underflow = crafted_v1({{4, 4}, {200, 8}, {'a', 8}, {'b', 8}, {0, 4}});
    // Mode indicator 1111 does not exist.
    const QrCode unknown_mode = crafted_v1({{0xF, 4}, {10, 8}});
    // Hanzi mode (1101) with subset 2, which has no definition.
    const QrCode hanzi_subset = crafted_v1({{0xD, 4}, {2, 4}, {2, 8}});

    // An address code with a 12 × 12 block of its data modules inverted:
    // more damage than level M corrects.
    Result<QrMatrix> m = qr_matrix(kAddress);
    ASSERT_TRUE(m);
    QrMatrix damaged = *m;
    for (int r = 10; r < 22; ++r) {
        for (int c = 10; c < 22; ++c) {
            char& b = damaged.bits[static_cast<std::size_t>(r) * damaged.n + c];
            b = b == '1' ? '0' : '1';
        }
    }

    // A version 8 code whose two copies of the version information are
    // both garbled beyond repair.
    const QrCode v8 = QrCode::encodeText(std::string(150, 'x').c_str(), QrCode::Ecc::MEDIUM);
    ASSERT_EQ(v8.getVersion(), 8);
    const int n8 = v8.getSize();
    auto garbled = [&](int c, int r) {
        bool in_block = (c >= n8 - 11 && c < n8 - 8 && r < 6) || (r >= n8 - 11 && r < n8 - 8 && c < 6);
        bool d = v8.getModule(c, r);
        if (in_block && ((c + r) % 2 == 0)) d = !d;
        return d;
    };

    struct Case {
        const char* what;
        Gray picture;
        const char* want;
    } cases[] = {
        {"bit stream ends early", draw_code(underflow), "DataUnderflow(Expected more bits to decode)"},
        {"unknown mode", draw_code(unknown_mode), "UnknownDataType(DataType not known or not implemented)"},
        {"unsupported Hanzi subset", draw_code(hanzi_subset),
         "UnknownDataType(DataType not known or not implemented)"},
        {"data beyond correction", draw_matrix(damaged), "Ecc(Too many errors to correct)"},
        {"version information garbled", draw(n8, garbled), "InvalidVersion(Invalid version or corrupt)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan(c.picture), error_reply(c.want));
    }

    // The decoder throws out of its whole read on the first two; a good
    // address beside such a symbol, on either side, must still be read.
    const Gray addr = draw_text(kAddress);
    for (const Gray& broken : {draw_code(underflow), draw_code(unknown_mode)}) {
        EXPECT_EQ(scan(side_by_side({broken, addr})), ok_reply(kAddress));
        EXPECT_EQ(scan(side_by_side({addr, broken})), ok_reply(kAddress));
        EXPECT_EQ(scan(stacked({broken, addr})), ok_reply(kAddress));
        EXPECT_EQ(scan(stacked({addr, broken})), ok_reply(kAddress));
    }
    // Without an address the broken symbol's failure stands.
    EXPECT_EQ(scan(side_by_side({draw_code(underflow), draw_text("just text")})),
              error_reply("DataUnderflow(Expected more bits to decode)"));
}

/*---- Real-world pictures ----*/

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << p;
}

// Our matrix as the wallet window paints it: the gold card's diagonal
// gradient, three modules of quiet zone, dark modules, 196 × 196 pixels.
std::string gold_card_ppm(const QrMatrix& m) {
    const int side = 196;
    const double s = side / static_cast<double>(m.n + 6);
    const double stops[3][3] = {{0xf6, 0xe3, 0xb0}, {0xe6, 0xc2, 0x7a}, {0xb8, 0x89, 0x3a}};
    std::string out = "P6\n196 196\n255\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double t = (x + y + 1.0) / (2.0 * side);
            const int seg = t < 0.45 ? 0 : 1;
            const double f = seg == 0 ? t / 0.45 : (t - 0.45) / 0.55;
            double rgb[3];
            for (int k = 0; k < 3; ++k) rgb[k] = stops[seg][k] + (stops[seg + 1][k] - stops[seg][k]) * f;
            const int c = static_cast<int>(std::floor((x + 0.5) / s)) - 3;
            const int r = static_cast<int>(std::floor((y + 0.5) / s)) - 3;
            if (r >= 0 && r < m.n && c >= 0 && c < m.n && m.bits[static_cast<std::size_t>(r) * m.n + c] == '1') {
                rgb[0] = 0x14, rgb[1] = 0x12, rgb[2] = 0x10;
            }
            for (double v : rgb) out.push_back(static_cast<char>(std::lround(v)));
        }
    }
    return out;
}

std::string black_on_white_pgm(const QrMatrix& m) {
    const Gray g = draw_matrix(m, 10);
    return "P5\n" + std::to_string(g.width) + " " + std::to_string(g.height) + "\n255\n" + g.pixels;
}

// The fixture pictures, made once per version of the script, address and
// matrix, in a directory of the build tree named after them. Test processes
// running side by side each build in a directory of their own and the first
// to finish moves its directory into place.
fs::path fixture_dir() {
    static const fs::path dir = [] {
        const fs::path script = fs::path(ZOL_TEST_DATA) / "make_qr_fixtures.sh";
        const std::string script_text = read_file(script);
        Result<QrMatrix> m = qr_matrix(kAddress);
        if (script_text.empty() || !m) return fs::path();
        const std::string key_input = script_text + '\n' + kAddress + '\n' + m->bits;
        const std::string key = test::hex(blake2b_128(ByteView(
            reinterpret_cast<const uint8_t*>(key_input.data()), key_input.size())));
        const fs::path final_dir = fs::path(ZOL_BINARY_DIR) / "qr_fixtures" / key.substr(0, 16);
        if (fs::exists(final_dir / "done")) return final_dir;

        const fs::path work = final_dir.string() + ".tmp" + std::to_string(getpid());
        fs::remove_all(work);
        fs::create_directories(work);
        write_file(work / "ours.pgm", black_on_white_pgm(*m));
        write_file(work / "ours-card.ppm", gold_card_ppm(*m));
        const std::string cmd = "sh '" + script.string() + "' '" + work.string() + "' '" + kAddress + "'";
        if (std::system(cmd.c_str()) != 0) return fs::path();
        std::error_code ec;
        fs::rename(work, final_dir, ec);
        if (ec) fs::remove_all(work, ec);  // another process was first
        return fs::exists(final_dir / "done") ? final_dir : fs::path();
    }();
    return dir;
}

TEST(ScanPictures, EveryDistortedPictureDecodesToTheAddress) {
    const fs::path dir = fixture_dir();
    ASSERT_FALSE(dir.empty()) << "making the pictures with qrencode and ImageMagick failed";
    std::vector<std::string> names = {"card-photo.png", "card-perspective.png", "qrencode-transparent.png"};
    for (const char* src : {"qrencode", "ours"}) {
        for (const char* kind : {"plain", "rot10", "rot45", "3ppm", "blur", "noise", "speckle", "perspective"}) {
            names.push_back(std::string(src) + "-" + kind + ".png");
        }
        names.push_back(std::string(src) + "-photo.png");
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(dir / name);
        ASSERT_FALSE(bytes.empty()) << "missing picture";
        EXPECT_EQ(scan_file_bytes(bytes), ok_reply(kAddress));
    }
}

TEST(ScanPictures, ImageDecoderMessages) {
    const fs::path dir = fixture_dir();
    ASSERT_FALSE(dir.empty());
    const std::string png = read_file(dir / "qrencode-plain.png");
    ASSERT_GT(png.size(), 100u);

    std::string truncated = png.substr(0, png.size() / 2);
    std::string bad_header = png;
    bad_header[16] = '\x7f';  // IHDR width: 2 GiB pixels wide
    std::string not_png = png;
    not_png[1] = 'X';  // signature broken

    struct Case {
        const char* what;
        std::string bytes;
        const char* want;
    } cases[] = {
        {"truncated PNG", truncated, "Corrupt PNG"},
        {"impossible size", bad_header, "Very large image (corrupt?)"},
        {"text", "hello, this is no picture", "Image not of any known type, or corrupt"},
        {"broken signature", not_png, "Image not of any known type, or corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan_file_bytes(c.bytes), error_reply(c.want));
    }
}

TEST(ScanPictures, TransparencyIsLaidOverWhite) {
    const fs::path dir = fixture_dir();
    ASSERT_FALSE(dir.empty());
    const std::string png = read_file(dir / "qrencode-transparent.png");
    Result<GrayImage> g = decode_image_gray(reinterpret_cast<const uint8_t*>(png.data()), png.size());
    ASSERT_TRUE(g);
    // The corner is quiet zone: transparent black in the file, white here.
    EXPECT_EQ(static_cast<uint8_t>(g->pixels[0]), 255);
    // The finder pattern's corner module stays black.
    EXPECT_EQ(static_cast<uint8_t>(g->pixels[static_cast<std::size_t>(45) * g->width + 45]), 0);
}

}  // namespace
}  // namespace zol
